// The update flows of the tray icon.
#include "TrayIcon.h"

#include <wx/log.h>

// The update check itself joins here; until then the request is only noted.
void CTrayIcon::StartSilentUpdateCheck()
{
    wxLogMessage("Weekly update check due.");
}
