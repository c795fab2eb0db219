/*
 * Builds a warning popup whose size is measured once in the constructor from the bold title, the
 * plain message and a fixed icon cell. The paint handler lays out the same rows again with the
 * same constants. Colours are chosen before the background is set, so the fill and the painted
 * frame agree; a click only hides the popup.
 */
#include "RecoveryTip.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>

namespace {

// Padding between the client edge and the content on every side.
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kIconSize = 32;
constexpr int kAnchorGap = 2;
// Below this difference of luminance (0 to 255) text is hard to read.
constexpr double kLeastContrast = 100;

double Luminance(const wxColour& c)
{
    return 0.299 * c.Red() + 0.587 * c.Green() + 0.114 * c.Blue();
}

} // namespace

CRecoveryTip::CRecoveryTip(wxWindow* anchor, const wxString& title, const wxString& message)
    : wxPopupWindow(anchor, wxBORDER_NONE), m_anchor(anchor), m_title(title), m_message(message)
{
    m_icon = wxArtProvider::GetBitmap(wxART_WARNING, wxART_OTHER, wxSize(kIconSize, kIconSize));
    m_titleFont = GetFont().Bold();
    ChooseColours();
    SetBackgroundColour(m_fill);

    wxClientDC dc(this);
    dc.SetFont(m_titleFont);
    const wxSize titleSize = dc.GetMultiLineTextExtent(m_title);
    dc.SetFont(GetFont());
    const wxSize messageSize = dc.GetMultiLineTextExtent(m_message);
    // The first row is as tall as the taller of the icon and the title, and the message goes under
    // it. With a 100x16 title and a 200x40 message the client size is 216 by 94.
    const int top = std::max(kIconSize, titleSize.y);
    const int width = std::max(kIconSize + kGap + titleSize.x, messageSize.x);
    SetClientSize(width + 2 * kMargin, top + kGap + messageSize.y + 2 * kMargin);

    Bind(wxEVT_PAINT, &CRecoveryTip::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CRecoveryTip::OnClick, this);
}

// The theme's tooltip colours when they differ enough; some themes pair a
// dark tooltip fill with the dark text of ordinary labels.
void CRecoveryTip::ChooseColours()
{
    m_fill = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK);
    m_text = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT);
    // A fill of luminance 40 with text of 30 differs by only 10, so the text becomes white.
    if (std::fabs(Luminance(m_fill) - Luminance(m_text)) >= kLeastContrast)
        return;
    m_text = Luminance(m_fill) < 128 ? *wxWHITE : *wxBLACK;
}

void CRecoveryTip::ShowBelowAnchor()
{
    const wxRect anchor = m_anchor->GetScreenRect();
    // With a zero size, the point itself is where the popup's corner goes.
    Position(wxPoint(anchor.x, anchor.GetBottom() + kAnchorGap), wxSize(0, 0));
    Show();
    Raise();
}

void CRecoveryTip::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBrush(wxBrush(m_fill));
    dc.SetPen(wxPen(m_text));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetTextForeground(m_text);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    if (m_icon.IsOk())
        dc.DrawBitmap(m_icon, kMargin, kMargin, true);
    dc.SetFont(m_titleFont);
    const wxSize titleSize = dc.GetMultiLineTextExtent(m_title);
    // This must match the constructor's layout, or text would fall outside the measured size; a
    // 16-pixel title in the 32-pixel row is drawn 8 pixels lower.
    const int top = std::max(kIconSize, titleSize.y);
    dc.DrawText(m_title, kMargin + kIconSize + kGap, kMargin + (top - titleSize.y) / 2);
    dc.SetFont(GetFont());
    dc.DrawText(m_message, kMargin, kMargin + top + kGap);
}

void CRecoveryTip::OnClick(wxMouseEvent&)
{
    Hide();
}
