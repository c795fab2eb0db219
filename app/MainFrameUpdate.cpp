// The main window's update button forwards to the tray icon.
#include "MainFrame.h"

#include "TrayIcon.h"

void MainFrame::OnCheckForUpdates(wxCommandEvent&)
{
    if (m_trayIcon)
        m_trayIcon->StartUpdateCheck();
}
