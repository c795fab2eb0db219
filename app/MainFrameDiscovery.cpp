// LAN discovery of the main window.
#include "MainFrame.h"

#include <wx/log.h>

// A discovery round; the probes join it with the discovery socket.
void MainFrame::StartLanScan()
{
    wxLogMessage("Starting scan.");
}
