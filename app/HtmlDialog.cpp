/*
 * Implements a resizable dialog that shows an HTML page above an OK button and a hidden Cancel
 * button. It fits itself to the page and can place itself beside another window. OK and Cancel
 * both go through Finish, which ends a modal run or destroys a modeless dialog. Destroy first ends
 * any mouse capture the page holds. Show turns frame-extent listening off while the dialog is
 * hidden and back on when it is shown, tracked by m_ignoringFrame.
 */
#include "HtmlDialog.h"

#include "LocalHtmlWindow.h"
#include "MainFrame.h"
#include "platform/FrameExtents.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/event.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

constexpr int kPageBorders = 5;

// The start that puts length inside [low, low + room); low itself when it
// cannot fit.
int ClampInto(int start, int length, int low, int room)
{
    // For example, start 900, length 300, low 0 and room 1000 give min(900, 700) = 700. When
    // length exceeds room, the max returns low.
    return std::max(low, std::min(start, low + room - length));
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CHtmlDialog, wxDialog);

wxBEGIN_EVENT_TABLE(CHtmlDialog, wxDialog)
    EVT_BUTTON(wxID_OK, CHtmlDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, CHtmlDialog::OnCancel)
    EVT_HTML_LINK_CLICKED(CHtmlDialog::ID_HTML_WINDOW, CHtmlDialog::OnLinkClicked)
wxEND_EVENT_TABLE()

CHtmlDialog::CHtmlDialog()
{
    Init();
}

CHtmlDialog::CHtmlDialog(wxWindow* parent, const wxString& title, const wxSize& size)
{
    Init();
    Create(parent, title, size);
}

void CHtmlDialog::Init()
{
    m_mainSizer = nullptr;
    m_okButton = nullptr;
    m_cancelButton = nullptr;
    m_htmlWindow = nullptr;
    m_ignoringFrame = false;
}

bool CHtmlDialog::Create(wxWindow* parent, const wxString& title, const wxSize& size)
{
    // Set before creation so it applies; command events then stop at this dialog.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, wxID_ANY, title, wxDefaultPosition, size,
                          wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL))
        return false;
    SetBackgroundColour(*wxWHITE);
    CreateControls();
    Centre(wxBOTH);
    return true;
}

bool CHtmlDialog::Destroy()
{
    // A window deleted while it holds the mouse stays on the toolkit's
    // capture stack, and a later window's release of the mouse would hand
    // it back to the dead one. The page forgets its drag on the loss.
    if (m_htmlWindow && m_htmlWindow->HasCapture()) {
        m_htmlWindow->ReleaseMouse();
        // Sent by hand because ReleaseMouse does not deliver the loss event that the page needs to
        // drop its drag.
        wxMouseCaptureLostEvent lost(m_htmlWindow->GetId());
        lost.SetEventObject(m_htmlWindow);
        m_htmlWindow->GetEventHandler()->ProcessEvent(lost);
    }
    return wxDialog::Destroy();
}

bool CHtmlDialog::Show(bool show)
{
    // Hidden, by its close box or on its way out, the window is let go by
    // the window manager, whose word on its frame then misleads.
    if (m_ignoringFrame == show) {
        ListenToFrameExtents(*this, show);
        m_ignoringFrame = !show;
    }
    return wxDialog::Show(show);
}

void CHtmlDialog::CreateControls()
{
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_mainSizer);

    m_htmlWindow = new CLocalHtmlWindow(this, ID_HTML_WINDOW, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_NEVER,
                                        "htmlWindow");
    m_htmlWindow->SetBorders(kPageBorders);
    m_htmlWindow->SetPage(wxEmptyString);
    m_htmlWindow->SetMinSize(wxSize(200, 100));
    m_mainSizer->Add(m_htmlWindow, 1, wxEXPAND | wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_mainSizer->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_okButton = new wxButton(this, wxID_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button");
    // OK answers the Enter key.
    m_okButton->SetDefault();
    row->Add(m_okButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    m_cancelButton->Hide();
    row->Add(m_cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

wxHtmlWindow* CHtmlDialog::HtmlWindow() const
{
    return m_htmlWindow;
}

void CHtmlDialog::SetHtml(const wxString& html)
{
    m_htmlWindow->SetPage(html);
    m_htmlWindow->FitDialogToPage(*this, kPageWidth);
}

void CHtmlDialog::PlaceBeside(const wxWindow* owner)
{
    // Uses the work area of the display that holds owner, so the dialog stays on the owner's
    // monitor.
    Move(PositionBeside(owner->GetRect(), GetSize(), wxDisplay(owner).GetClientArea()));
}

wxPoint CHtmlDialog::PositionBeside(const wxRect& owner, const wxSize& size, const wxRect& workArea)
{
    // GetRight is inclusive, hence the +1: an owner at x 100 with width 400 has right edge 499, so
    // the dialog starts at 500.
    const int right = owner.GetRight() + 1;
    const int left = owner.x - size.x;
    const auto fits = [&](int x) { return x >= workArea.x && x + size.x <= workArea.GetRight() + 1; };
    // For example, take a work area at x 0 with width 1920, a dialog 400 wide and an owner
    // spanning 1600 to 1899. Right is 1900, which would end at 2300 and does not fit. Left is
    // 1200, which fits and is used.
    const int x = fits(right) ? right : fits(left) ? left : ClampInto(right, size.x, workArea.x, workArea.width);
    // The top edges stay level unless the owner sits too low; the dialog is then pushed up to end
    // at the bottom of the work area.
    return wxPoint(x, ClampInto(owner.y, size.y, workArea.y, workArea.height));
}

void CHtmlDialog::Finish(int result)
{
    // A modal run must end with EndModal so that ShowModal returns; a modeless dialog is destroyed
    // instead.
    if (IsModal())
        EndModal(result);
    else
        Destroy();
}

void CHtmlDialog::OnOK(wxCommandEvent&)
{
    Finish(wxID_OK);
}

void CHtmlDialog::OnCancel(wxCommandEvent&)
{
    Finish(wxID_CANCEL);
}

void CHtmlDialog::OnLinkClicked(wxHtmlLinkEvent& event)
{
    const wxString url = event.GetLinkInfo().GetHref();
    // Links with any other scheme, such as file:, are ignored.
    if (url.StartsWith("http:") || url.StartsWith("https:"))
        OpenUrlInBrowser(url);
}
