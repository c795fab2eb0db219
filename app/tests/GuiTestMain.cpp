// Main of the GUI tests: the real application object on the display the
// launcher (run-gui-test) prepared; each test drives start-up and exit itself.
#include "QV734WiFiApp.h"

#include <gtest/gtest.h>
#include <wx/taskbar.h>
#include <wx/translation.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

wxAppConsole* CreateApp()
{
    return new QV734WiFiApp;
}

wxAppInitializer g_appInitializer(CreateApp);

// An assertion would otherwise open a modal dialog and stall the run.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func << ": " << cond << " " << msg;
}

void WaitForTrayHost()
{
    const char* noTray = std::getenv("QV_NO_TRAY");
    if (noTray && std::string(noTray) == "1")
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!wxTaskBarIcon::IsAvailable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    wxSetAssertHandler(FailOnAssert);
    if (!wxEntryStart(argc, argv))
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // The catalogs sit beside the utility, not beside this test.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(QV_CATALOG_DIR);
    WaitForTrayHost();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
