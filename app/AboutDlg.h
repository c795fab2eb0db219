#pragma once

#include <wx/dialog.h>

class CLocalHtmlWindow;
class wxHtmlLinkEvent;
class wxHtmlWindow;

// The About dialog: version, what the utility needs and a link to the
// product page. It never has a parent.
class CAboutDlg : public wxDialog {
public:
    enum { ID_DIALOG = 10003, ID_HTML_WINDOW = 10004 };
    static constexpr int kPageWidth = 300;

    CAboutDlg();
    CAboutDlg(const wxString& title, const wxSize& size);

    bool Create(const wxString& title, const wxSize& size);
    void SetPage(const wxString& html);
    wxHtmlWindow* HtmlWindow() const;

    // Every link of this page is the program's own: it opens whatever its scheme.
    void OnLinkClicked(wxHtmlLinkEvent& event);

    static wxString Page();

private:
    void CreateControls();

    CLocalHtmlWindow* m_htmlWindow;

    wxDECLARE_DYNAMIC_CLASS(CAboutDlg);
    wxDECLARE_EVENT_TABLE();
};
