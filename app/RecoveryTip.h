#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/popupwin.h>

class wxMouseEvent;
class wxPaintEvent;

// A tip with a warning icon, a title and a message that points out a control
// without taking the pointer: clicks reach the windows beneath as usual, and
// a click on the tip itself hides it. Drawn in the theme's tooltip colours.
class CRecoveryTip : public wxPopupWindow {
public:
    CRecoveryTip(wxWindow* anchor, const wxString& title, const wxString& message);

    // Shows it just below its anchor, clear of it.
    void ShowBelowAnchor();
    // The colours it draws in: readable whatever the theme says.
    wxColour TextColour() const { return m_text; }
    wxColour FillColour() const { return m_fill; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnClick(wxMouseEvent& event);
    void ChooseColours();

    wxWindow* m_anchor;
    wxString m_title;
    wxString m_message;
    wxBitmap m_icon;
    wxFont m_titleFont;
    wxColour m_text;
    wxColour m_fill;
};
