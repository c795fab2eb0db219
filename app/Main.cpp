#include "QV734WiFiApp.h"
#include "platform/EndOfSession.h"

// wxIMPLEMENT_APP without its wxGetApp, which the library defines so that
// tests can link it without this main.
namespace {

wxAppConsole* CreateApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "qv734wifi-utility");
    // Before the toolkit starts any thread, so that none of them takes these.
    BlockEndOfSessionSignals();
    return new QV734WiFiApp;
}

wxAppInitializer g_appInitializer(CreateApp);

} // namespace

wxIMPLEMENT_WXWIN_MAIN
