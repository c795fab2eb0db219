/*
 * Drives full application start-up on a desktop with no tray host. It checks that the tray icon is
 * skipped and the main frame is shown instead. It then checks that closing that frame ends the
 * app, and that the log file records that path.
 */
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"

#include <gtest/gtest.h>
#include <wx/taskbar.h>

namespace {

TEST(NoTrayHostTest, StartUpSkipsTheIconAndShowsTheMainWindow)
{
    QV_SKIP_IF_APP_ALREADY_DRIVEN();
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "this test runs without a tray host";
    ASSERT_TRUE(wxGetApp().OnInit());
    CTrayIcon* tray = wxGetApp().TrayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->IsIconInstalled());
    ASSERT_NE(tray->Frame(), nullptr);
    EXPECT_TRUE(tray->Frame()->IsShown());

    // The close box stays the way out.
    tray->Frame()->Close();
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon() && wxTopLevelWindows.empty(); }));
    // Flushes the active log target so lines it still holds are emitted before the log file is
    // read.
    wxLog::FlushActive();
    const std::string log = ReadWholeFile(wxGetApp().LogFilePath());
    EXPECT_EQ(log.find("Icon installed."), std::string::npos) << log;
    EXPECT_NE(log.find("(M): Showing frame.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
}

} // namespace
