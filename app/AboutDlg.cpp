/*
 * Builds the About dialog: an HTML page with the program version, what the utility needs and a
 * product link, above a single OK button, with no parent window. Create makes the window, then
 * CreateControls, then SetPage. SetPage must come after CreateControls because it writes into the
 * HTML window that CreateControls creates. The page is then fitted to kPageWidth and the dialog is
 * centred on the screen.
 */
#include "AboutDlg.h"

#include "AppInfo.h"
#include "LocalHtmlWindow.h"
#include "MainFrame.h"

#include <wx/button.h>
#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(CAboutDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CAboutDlg, wxDialog)
    EVT_HTML_LINK_CLICKED(CAboutDlg::ID_HTML_WINDOW, CAboutDlg::OnLinkClicked)
wxEND_EVENT_TABLE()

CAboutDlg::CAboutDlg() : m_htmlWindow(nullptr)
{
}

CAboutDlg::CAboutDlg(const wxString& title, const wxSize& size) : m_htmlWindow(nullptr)
{
    Create(title, size);
}

bool CAboutDlg::Create(const wxString& title, const wxSize& size)
{
    // The extra style has to be set before the window is created to take effect. With it, command
    // events from the dialog's controls stop at the dialog and do not propagate past it.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(nullptr, ID_DIALOG, title, wxDefaultPosition, size,
                          wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxTAB_TRAVERSAL))
        return false;
    CreateControls();
    // The order matters: m_htmlWindow stays null until CreateControls has run, and SetPage
    // dereferences it.
    SetPage(Page());
    Centre(wxBOTH);
    return true;
}

void CAboutDlg::CreateControls()
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    m_htmlWindow = new CLocalHtmlWindow(this, ID_HTML_WINDOW, wxDefaultPosition, wxSize(310, 150),
                                        wxHW_SCROLLBAR_NEVER | wxBORDER_SUNKEN, "htmlWindow");
    sizer->Add(m_htmlWindow, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button"));
    buttons->Realize();
}

wxString CAboutDlg::Page()
{
    // Only the version goes through the format string. The translated texts are appended with <<
    // so that a % inside a translation is never read as a format directive.
    wxString page = wxString::Format("<html><body><p align='left'>QV-734wifi Config Utility Version: <b>%s</b><br>",
                                     kProgramVersion);
    page << "</p>";
    page << "<p align='left'><b>" << _("Prerequisites:") << "</b><br>"
         << _("This application requires a QV-734wifi device.") << "<br>"
         << _("The QV-734wifi is a wifi-enabled diagnostic tool for motorcycles.") << " <a href='"
         << kProductPageUrl << "'>" << _("Read more") << "</a>...</p><br></body></html>";
    return page;
}

void CAboutDlg::SetPage(const wxString& html)
{
    m_htmlWindow->SetPage(html);
    // Resizes the dialog to the laid-out page at kPageWidth, which is 300 here.
    m_htmlWindow->FitDialogToPage(*this, kPageWidth);
}

wxHtmlWindow* CAboutDlg::HtmlWindow() const
{
    return m_htmlWindow;
}

void CAboutDlg::OnLinkClicked(wxHtmlLinkEvent& event)
{
    OpenUrlInBrowser(event.GetLinkInfo().GetHref());
}
