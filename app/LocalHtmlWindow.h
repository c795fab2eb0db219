#pragma once

#include <wx/html/htmlwin.h>

class wxDialog;

// An html window that shows what it is given and loads nothing by itself:
// pages may come from the update server or carry device text, so images and
// other resources are refused unless they are the program's own ("memory:"),
// and a clicked link is only reported, never followed.
class CLocalHtmlWindow : public wxHtmlWindow {
public:
    CLocalHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name);

    // Windows that tags of the previous page placed go with it.
    bool SetPage(const wxString& source) override;
    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;
    void OnLinkClicked(const wxHtmlLinkInfo& link) override;

    // Lays the page out at width pixels and fits the dialog around it. A page
    // taller than the display's work area would push the dialog's buttons off
    // it: the dialog is then capped there and only then does the page scroll.
    void FitDialogToPage(wxDialog& dialog, int width);

    static bool IsOwnResource(const wxString& url);

private:
    void RetireTagWindows();
    void SetScrolling(bool scroll);

    mutable wxString m_checkedUrl;
};
