#include "LocalHtmlWindow.h"

#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

constexpr int kMinimumScrolledWidth = 200;
constexpr int kMinimumScrolledHeight = 100;

} // namespace

CLocalHtmlWindow::CLocalHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name)
{
    Bind(wxEVT_SIZE, &CLocalHtmlWindow::OnSize, this);
}

bool CLocalHtmlWindow::IsOwnResource(const wxString& url)
{
    return url.StartsWith("memory:");
}

CLocalHtmlWindow::~CLocalHtmlWindow()
{
    m_retiredPages.clear(); // their windows are still children here
}

bool CLocalHtmlWindow::SetPage(const wxString& source)
{
    if (m_Cell) {
        for (wxWindow* child : GetChildren())
            child->Hide();
        m_retiredPages.emplace_back(m_Cell);
        m_Cell = nullptr;
        // Pending calls go with this window, whose destructor then deletes them.
        CallAfter([this] { m_retiredPages.clear(); });
    }
    return wxHtmlWindow::SetPage(source);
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

void CLocalHtmlWindow::OnSize(wxSizeEvent& event)
{
    event.Skip(); // the toolkit lays the page out for the new size first
    CallAfter(&CLocalHtmlWindow::PlaceTagWindows);
}

void CLocalHtmlWindow::PlaceTagWindows()
{
    // Widget cells move their windows when the page is drawn, and GTK
    // ignores a move asked for while it draws: move them now instead.
    if (!m_Cell)
        return;
    wxClientDC dc(this);
    wxHtmlRenderingInfo info;
    m_Cell->DrawInvisible(dc, 0, 0, info);
}

void CLocalHtmlWindow::SetScrolling(bool scroll)
{
    if (scroll == !HasFlag(wxHW_SCROLLBAR_NEVER))
        return;
    if (scroll)
        SetWindowStyleFlag(GetWindowStyleFlag() & ~wxHW_SCROLLBAR_NEVER);
    else
        SetWindowStyleFlag(GetWindowStyleFlag() | wxHW_SCROLLBAR_NEVER);
    const wxScrollbarVisibility bars = scroll ? wxSHOW_SB_DEFAULT : wxSHOW_SB_NEVER;
    ShowScrollbars(bars, bars);
    SetScrollRate(scroll ? wxHTML_SCROLL_STEP : 0, scroll ? wxHTML_SCROLL_STEP : 0);
    Scroll(0, 0);
}

void CLocalHtmlWindow::FitDialogToPage(wxDialog& dialog, int width)
{
    wxHtmlContainerCell* page = GetInternalRepresentation();
    SetScrolling(false);
    wxSize size = FitDialogAround(dialog, width);
    const wxRect area = wxDisplay(&dialog).GetClientArea();
    if (size.x > width) {
        // A word or table that cannot be broken came out wider than asked
        // for, and what stands beside it was squeezed (a table's other
        // columns wrap): where the work area has room, nothing need wrap.
        const int unwrapped = page->GetMaxTotalWidth() + page->GetIndent(wxHTML_INDENT_LEFT) +
                              page->GetIndent(wxHTML_INDENT_RIGHT); // without the page's borders
        if (unwrapped > size.x && dialog.GetSize().x + unwrapped - size.x <= area.width)
            size = FitDialogAround(dialog, unwrapped);
    }

    const wxSize excess = dialog.GetSize() - area.GetSize();
    if (excess.x > 0 || excess.y > 0) {
        SetScrolling(true);
        SetMinSize(ScrolledSize(size, size - excess));
        dialog.GetSizer()->Layout();
        dialog.Fit();
    }
    dialog.SetMinSize(dialog.GetSize());
    dialog.Layout();
    CreateLayout(); // for the window's final width, with or without the scroll bars
    PlaceTagWindows();
    Refresh();
}

wxSize CLocalHtmlWindow::FitDialogAround(wxDialog& dialog, int width)
{
    wxHtmlContainerCell* page = GetInternalRepresentation();
    page->Layout(width);
    // Never narrower than the page came out, or its right would be cut off.
    const int laidOut = std::max(width, page->GetWidth());
    if (laidOut > width)
        page->Layout(laidOut);
    const wxSize size(laidOut, page->GetHeight());
    SetMinSize(size);
    // The previous page's minimum would keep the dialog from shrinking.
    dialog.SetMinSize(wxDefaultSize);
    dialog.GetSizer()->Layout();
    dialog.Fit();
    return size;
}

wxSize CLocalHtmlWindow::ScrolledSize(const wxSize& page, const wxSize& room) const
{
    // A scroll bar takes room from the other direction, which may then need one too.
    const int vertical = std::max(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), 0);
    const int horizontal = std::max(wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this), 0);
    bool across = page.x > room.x;
    bool down = page.y > room.y;
    for (int i = 0; i < 2; ++i) {
        across = page.x + (down ? vertical : 0) > room.x;
        down = page.y + (across ? horizontal : 0) > room.y;
    }
    const int w = std::min(page.x + (down ? vertical : 0), room.x);
    const int h = std::min(page.y + (across ? horizontal : 0), room.y);
    return wxSize(std::max(w, kMinimumScrolledWidth), std::max(h, kMinimumScrolledHeight));
}
