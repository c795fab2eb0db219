#pragma once

#include <wx/panel.h>

class wxDC;

// A small bar gauge: a green bar for the value and, optionally, marks at the
// low mark, the high mark and half-way between them.
class CTPSWidget : public wxPanel {
public:
    CTPSWidget();
    CTPSWidget(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0);

    void SetRange(int highMark);
    void SetValue(int value);
    void SetDivisor(float divisor) { m_divisor = divisor; }
    void SetMarks(bool marks) { m_marks = marks; }

    int GetValue() const { return m_value; }
    int GetLowMark() const { return m_lowMark; }
    int GetHighMark() const { return m_highMark; }
    float GetDivisor() const { return m_divisor; }
    bool HasMarks() const { return m_marks; }

    // What a paint draws, for a widget width pixels wide.
    void Draw(wxDC& dc, int width) const;

private:
    void Init();
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);

    int32_t m_value;
    int32_t m_lowMark;
    int32_t m_highMark;
    float m_divisor;
    bool m_marks;

    wxDECLARE_DYNAMIC_CLASS(CTPSWidget);
    wxDECLARE_EVENT_TABLE();
};
