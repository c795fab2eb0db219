/*
 * Brings a focused child into view only when FocusFollowsPointerOrActivation reports false, and
 * otherwise leaves the scroll position as it is.
 */
#include "ScrolledPanel.h"

#include "platform/FocusCause.h"

CScrolledPanel::CScrolledPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                               const wxString& name)
    : wxScrolledWindow(parent, id, pos, size, style, name)
{
}

bool CScrolledPanel::ShouldScrollToChildOnFocus(wxWindow* child)
{
    return !FocusFollowsPointerOrActivation() && wxScrolledWindow::ShouldScrollToChildOnFocus(child);
}
