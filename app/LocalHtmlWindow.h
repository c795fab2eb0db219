#pragma once

#include <wx/html/htmlwin.h>

#include <memory>
#include <vector>

class wxDialog;

// An html window that shows what it is given and loads nothing by itself:
// pages may come from the update server or carry device text, so images and
// other resources are refused unless they are the program's own ("memory:"),
// and a clicked link is only reported, never followed.
class CLocalHtmlWindow : public wxHtmlWindow {
public:
    CLocalHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name);
    ~CLocalHtmlWindow() override;

    // The previous page goes once the current event has been handled: a page
    // button's click may replace the page, and its cell destroys the button.
    bool SetPage(const wxString& source) override;
    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;
    void OnLinkClicked(const wxHtmlLinkInfo& link) override;

    // Lays the page out at width pixels, or wider where a word or table of it
    // cannot be broken, and fits the dialog around it. A page larger than the
    // display's work area would push the dialog's edges and buttons off it:
    // the dialog is then capped there and only then does the page scroll.
    void FitDialogToPage(wxDialog& dialog, int width);

    static bool IsOwnResource(const wxString& url);

private:
    void SetScrolling(bool scroll);
    // Lays the page out at width, or as much wider as it comes out, and fits
    // the dialog to it; returns the page's size.
    wxSize FitDialogAround(wxDialog& dialog, int width);
    // The window size that shows a page of size page within room, with the
    // scroll bars that it then needs.
    wxSize ScrolledSize(const wxSize& page, const wxSize& room) const;
    void PlaceTagWindows();
    void OnSize(wxSizeEvent& event);

    std::vector<std::unique_ptr<wxHtmlContainerCell>> m_retiredPages;
    mutable wxString m_checkedUrl;
};
