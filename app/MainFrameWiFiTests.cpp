/*
 * Forwards the WiFi tests command to the tray icon, when there is one.
 */
#include "MainFrame.h"

#include "TrayIcon.h"

void MainFrame::OnWiFiTests(wxCommandEvent& event)
{
    if (m_trayIcon)
        m_trayIcon->OnMenuWiFiTests(event);
}
