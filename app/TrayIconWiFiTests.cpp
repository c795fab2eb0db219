/*
 * Swaps the main window for the WiFi tests window: opening it hides the frame and replaces any
 * earlier tests window, and closing it destroys that window and brings the frame back.
 */
#include "TrayIcon.h"

#include "MainFrame.h"
#include "WiFiDiagnostics.h"

void CTrayIcon::OnMenuWiFiTests(wxCommandEvent&)
{
    if (m_frame)
        m_frame->Hide();
    if (m_wifiTestsWindow)
        m_wifiTestsWindow->Destroy();
    m_wifiTestsWindow = new CWiFiDiagnostics(_("WiFi tests"));
    // This handler destroys the window itself and does not skip the event, so the default close
    // does not run as well.
    m_wifiTestsWindow->Bind(wxEVT_CLOSE_WINDOW, &CTrayIcon::OnWiFiTestsClose, this);
    m_wifiTestsWindow->SetFocus();
    m_wifiTestsWindow->Raise();
    m_wifiTestsWindow->Show();
}

void CTrayIcon::OnWiFiTestsClose(wxCloseEvent&)
{
    if (m_wifiTestsWindow) {
        m_wifiTestsWindow->Destroy();
        m_wifiTestsWindow = nullptr;
    }
    ShowFrame();
}
