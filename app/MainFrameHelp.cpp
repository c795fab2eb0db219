/*
 * Shows the help page in a non-modal HTML dialog placed beside the main window, and destroys it
 * when its OK or Cancel button is clicked. The frame's pointer is the only record of the dialog
 * and is cleared whenever the dialog is destroyed. The info dialog's button handler here follows
 * the same rule.
 */
#include "MainFrame.h"

#include "HtmlDialog.h"

void MainFrame::OnHelp(wxCommandEvent&)
{
    // A second click replaces the open dialog instead of stacking another one beside it.
    if (m_helpDialog) {
        m_helpDialog->Destroy();
        m_helpDialog = nullptr;
    }
    m_helpDialog = new CHtmlDialog(this, _("Help"), wxSize(400, 300));
    // Both buttons lead to the same handler, which destroys the dialog and clears the pointer.
    m_helpDialog->Bind(wxEVT_BUTTON, &MainFrame::OnHelpDialogButton, this, wxID_CANCEL);
    m_helpDialog->Bind(wxEVT_BUTTON, &MainFrame::OnHelpDialogButton, this, wxID_OK);
    m_helpDialog->SetHtml(HelpPage());
    m_helpDialog->PlaceBeside(this);
    m_helpDialog->SetFocus();
    m_helpDialog->Raise();
    m_helpDialog->Show();
}

wxString MainFrame::HelpPage()
{
    wxString page = "<html><head></head><body><p align='left'><b>";
    page << _("How to use this application:") << "</b></p><p><ol><li>"
         << _("Power your QV-734wifi device (either with USB or by connecting it to the motorcycle diagnostic "
              "port).")
         << "</li><li>"
         << _("Make sure your computer is connected to the same wifi network that your QV-734wifi device is "
              "connected to.")
         << "</li><li>" << _("Click 'Refresh device list' to search the network again.")
         << "</li></ol><br></p></body></html>";
    return page;
}

void MainFrame::OnHelpDialogButton(wxCommandEvent&)
{
    if (m_helpDialog) {
        m_helpDialog->Destroy();
        m_helpDialog = nullptr;
    }
}

void MainFrame::OnInfoDialogButton(wxCommandEvent&)
{
    if (m_infoDialog) {
        m_infoDialog->Destroy();
        m_infoDialog = nullptr;
    }
}
