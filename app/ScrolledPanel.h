#pragma once

#include <wx/scrolwin.h>

// The main window's scrolled panel. A control the keyboard moves to is
// brought into view; a click moves nothing: a control the pointer reaches is
// in view already, and a scroll between the press and the release would take
// the control from under the pointer and lose the click. Nor does the
// window's activation scroll, as it gives the focus back to the control that
// had it, often on the very click that activates the window.
class CScrolledPanel : public wxScrolledWindow {
public:
    CScrolledPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   const wxString& name);

protected:
    bool ShouldScrollToChildOnFocus(wxWindow* child) override;
};
