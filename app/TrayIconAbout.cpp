/*
 * Opens the About box from the tray menu, destroying any earlier one first, and destroys it again
 * when its OK button fires, clearing the pointer that Exit also checks.
 */
#include "TrayIcon.h"

#include "AboutDlg.h"

void CTrayIcon::OnMenuAbout(wxCommandEvent&)
{
    if (m_aboutDialog)
        m_aboutDialog->Destroy();
    m_aboutDialog = new CAboutDlg(_("About QV-734wifi Config Utility"), wxSize(400, 300));
    m_aboutDialog->Bind(wxEVT_BUTTON, &CTrayIcon::OnAboutClose, this, wxID_OK);
    m_aboutDialog->SetFocus();
    m_aboutDialog->Raise();
    m_aboutDialog->Show();
}

void CTrayIcon::OnAboutClose(wxCommandEvent&)
{
    if (m_aboutDialog)
        m_aboutDialog->Destroy();
    m_aboutDialog = nullptr;
}
