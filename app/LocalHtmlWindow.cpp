#include "LocalHtmlWindow.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kMinimumScrolledHeight = 100;

} // namespace

CLocalHtmlWindow::CLocalHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name)
{
}

bool CLocalHtmlWindow::IsOwnResource(const wxString& url)
{
    return url.StartsWith("memory:");
}

bool CLocalHtmlWindow::SetPage(const wxString& source)
{
    RetireTagWindows();
    return wxHtmlWindow::SetPage(source);
}

void CLocalHtmlWindow::RetireTagWindows()
{
    // A page button may be the one whose click replaces the page, so its
    // window is hidden now and destroyed once that click has been handled.
    // Weak references: a retired window that is gone by then may have left
    // its address to a window of a later page, which must stay.
    std::vector<wxWeakRef<wxWindow>> retired;
    for (wxWindow* child : GetChildren()) {
        child->Hide();
        retired.emplace_back(child);
    }
    if (retired.empty())
        return;
    // Pending calls die with this window, and its children with it.
    CallAfter([retired] {
        for (const wxWeakRef<wxWindow>& child : retired)
            if (child)
                child->Destroy();
    });
}

wxHtmlOpeningStatus CLocalHtmlWindow::OnOpeningURL(wxHtmlURLType, const wxString& url, wxString* redirect) const
{
    if (!IsOwnResource(url)) {
        wxLogWarning("Refused to load \"%s\" into a page.", url);
        return wxHTML_BLOCK;
    }
    // The toolkit shows this hook a resolved and unescaped form of the address
    // but opens the address as the page wrote it: have it open the form
    // checked here instead.
    if (url == m_checkedUrl) {
        m_checkedUrl.clear();
        return wxHTML_OPEN;
    }
    m_checkedUrl = url;
    *redirect = url;
    return wxHTML_REDIRECT;
}

void CLocalHtmlWindow::OnLinkClicked(const wxHtmlLinkInfo& link)
{
    wxHtmlLinkEvent event(GetId(), link);
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

void CLocalHtmlWindow::SetScrolling(bool scroll)
{
    if (scroll == !HasFlag(wxHW_SCROLLBAR_NEVER))
        return;
    if (scroll)
        SetWindowStyleFlag(GetWindowStyleFlag() & ~wxHW_SCROLLBAR_NEVER);
    else
        SetWindowStyleFlag(GetWindowStyleFlag() | wxHW_SCROLLBAR_NEVER);
    ShowScrollbars(wxSHOW_SB_NEVER, scroll ? wxSHOW_SB_DEFAULT : wxSHOW_SB_NEVER);
    SetScrollRate(scroll ? wxHTML_SCROLL_STEP : 0, scroll ? wxHTML_SCROLL_STEP : 0);
    Scroll(0, 0);
}

void CLocalHtmlWindow::FitDialogToPage(wxDialog& dialog, int width)
{
    wxHtmlContainerCell* page = GetInternalRepresentation();
    page->Layout(width);
    const int height = page->GetHeight();
    SetScrolling(false);
    SetMinSize(wxSize(width, height));
    // The previous page's minimum would keep the dialog from shrinking.
    dialog.SetMinSize(wxDefaultSize);
    dialog.GetSizer()->Layout();
    dialog.Fit();

    const wxRect area = wxDisplay(&dialog).GetClientArea();
    const int excess = dialog.GetSize().y - area.height;
    if (excess > 0) {
        SetScrolling(true);
        const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
        SetMinSize(wxSize(width + std::max(scrollBar, 0), std::max(height - excess, kMinimumScrolledHeight)));
        dialog.GetSizer()->Layout();
        dialog.Fit();
    }
    dialog.SetMinSize(dialog.GetSize());
    dialog.Layout();
    CreateLayout(); // for the window's final width, with or without the scroll bar
    Refresh();
}
