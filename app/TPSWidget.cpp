/*
 * Draws a green bar gauge whose length scales the value against the high mark times a divisor,
 * with optional ticks at the low mark, the high mark and half-way. The setters store values and
 * repaint. Draw clamps each float-to-pixel conversion to the int range.
 */
#include "TPSWidget.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kMinimumBar = 5;
constexpr int kBarHeight = 30;
constexpr int kShortMarkHeight = 6;

// Truncates toward zero like a plain conversion, which is undefined for a
// value outside the int range.
int TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // 2147483648 is 2 to the 31st, the first float past INT32_MAX.
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(value);
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CTPSWidget, wxPanel);

wxBEGIN_EVENT_TABLE(CTPSWidget, wxPanel)
    EVT_SIZE(CTPSWidget::OnSize)
    EVT_PAINT(CTPSWidget::OnPaint)
wxEND_EVENT_TABLE()

CTPSWidget::CTPSWidget()
{
    Init();
}

CTPSWidget::CTPSWidget(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, pos, size, style);
}

void CTPSWidget::Init()
{
    m_value = 0;
    m_lowMark = 16;
    m_highMark = 20;
    m_divisor = 2.0f;
    m_marks = true;
}

bool CTPSWidget::Create(wxWindow* parent, wxWindowID id, const wxPoint&, const wxSize& size, long)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    // The position and style arguments are ignored: the panel always gets a simple border and is
    // centred on its parent.
    wxPanel::Create(parent, id, wxDefaultPosition, size, wxBORDER_SIMPLE, "panel");
    CentreOnParent(wxBOTH);
    return true;
}

void CTPSWidget::SetRange(int highMark)
{
    // The low mark drops to zero, so its tick sits at the left edge.
    m_lowMark = 0;
    m_highMark = highMark;
}

void CTPSWidget::SetValue(int value)
{
    m_value = value;
    Refresh(true);
}

void CTPSWidget::OnSize(wxSizeEvent&)
{
    Refresh(true);
}

void CTPSWidget::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Draw(dc, GetSize().GetWidth());
}

void CTPSWidget::Draw(wxDC& dc, int width) const
{
    // The defaults (high mark 20, divisor 2) on a 200-pixel width give a scale of 5: a value of 30
    // draws 150 pixels, with ticks at 80, 90 and 100.
    const float scale = static_cast<float>(width) / (static_cast<float>(m_highMark) * m_divisor);
    // A high mark or divisor of zero makes the scale infinite or NaN; then only the 5-pixel
    // minimum bar is drawn, without marks.
    const bool finite = std::isfinite(scale);
    int bar = finite ? TruncateToInt(static_cast<float>(m_value) * scale) : kMinimumBar;
    bar = std::max(bar, kMinimumBar);
    // Past the edge the bar is clipped anyway; a huge width would overflow
    // the drawing backend's fixed-point coordinates.
    bar = std::min(bar, std::max(width, kMinimumBar) + 1);

    const wxColour green(0, 255, 0);
    dc.SetPen(wxPen(green, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(green, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, bar, kBarHeight);

    if (!m_marks || !finite)
        return;
    const int lx = TruncateToInt(static_cast<float>(m_lowMark) * scale);
    const int hx = TruncateToInt(static_cast<float>(m_highMark) * scale);
    // The difference is taken in 64 bits because hx minus lx can pass the int range.
    const int mx = static_cast<int>(lx + (static_cast<int64_t>(hx) - lx) / 2);
    dc.SetPen(wxPen(wxColour(90, 80, 60), 1, wxPENSTYLE_SOLID));
    dc.DrawLine(lx, 0, lx, kBarHeight);
    dc.DrawLine(mx, 0, mx, kShortMarkHeight);
    dc.DrawLine(hx, 0, hx, kBarHeight);
}
