/*
 * Lets the user have the USB-connected device ping an address and shows the outcome.
 * CreateControls builds the output, address and spin-control rows, then binds the shared task
 * runner's reply events to OnPingEvent. OnStartStop either stops a running run or fills the task's
 * ping request from the fields and queues the task. Each reply adds one line to the output, and
 * OnPingFinished ends the run with either the error text or a summary. m_runPending covers the
 * span in which the runner holds m_task; while it is set, Destroy only hides the window, and
 * OnPingFinished destroys it afterwards.
 */
#include "WiFiDiagnostics.h"

#include "AppInfo.h"
#include "QV734WiFiApp.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Written into every request's interval field; the timeout field, by contrast, comes from the Ping
// Timeout control.
constexpr int kPingInterval = 1000;
constexpr int kRepliesPerRequest = 1;
constexpr int kPacketSize = 64;
constexpr unsigned char kReplyCountLimited = 1;
// OnStartStop ignores an address shorter than this once trailing blanks are trimmed: "ab " trims
// to "ab", length 2, and is ignored, while "a.b" passes.
constexpr size_t kShortestAddress = 3;

// Adds a label and a spin control as one row of the two-column grid, and returns the spin control
// so the caller can read its value later. The spin control's initial text is built from the same
// value it is set to.
wxSpinCtrl* AddSpinRow(wxWindow* parent, wxSizer* grid, const wxString& label, int id, int min, int max,
                       int value)
{
    grid->Add(new wxStaticText(parent, wxID_STATIC, label, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* spin = new wxSpinCtrl(parent, id, wxString::Format("%d", value), wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, min, max, value, "wxSpinCtrl");
    grid->Add(spin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return spin;
}

} // namespace

wxIMPLEMENT_CLASS(CWiFiDiagnostics, wxFrame);

wxBEGIN_EVENT_TABLE(CWiFiDiagnostics, wxFrame)
    EVT_BUTTON(CWiFiDiagnostics::ID_START_STOP, CWiFiDiagnostics::OnStartStop)
    EVT_BUTTON(wxID_CLOSE, CWiFiDiagnostics::OnClose)
wxEND_EVENT_TABLE()

CWiFiDiagnostics::CWiFiDiagnostics(const wxString& title)
{
    Create(title);
}

bool CWiFiDiagnostics::Create(const wxString& title)
{
    if (!wxFrame::Create(nullptr, ID_FRAME, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX,
                         "frame"))
        return false;
    SetIcon(ResourceIcon(kIconResource));
    CreateControls();
    // Sizes the frame to fit its controls and makes that size the minimum; this needs the sizer
    // that CreateControls set, so the order of these calls matters.
    GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CWiFiDiagnostics::CreateControls()
{
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);
    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER | wxTAB_TRAVERSAL,
                              "panel");
    frameSizer->Add(panel, 1, wxEXPAND, 0);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    m_outputField = new wxTextCtrl(panel, ID_OUTPUT, wxEmptyString, wxDefaultPosition, wxSize(380, 150),
                                   wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    panelSizer->Add(m_outputField, 1, wxEXPAND | wxALL, 5);

    // Two columns, label then control, so the address row and the two spin rows line up.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    panelSizer->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Address"), wxDefaultPosition, wxDefaultSize, 0, "staticText"),
              0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_addressField = new wxTextCtrl(panel, ID_ADDRESS, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0,
                                    wxDefaultValidator, "text");
    grid->Add(m_addressField, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pingCountControl = AddSpinRow(panel, grid, _("Ping Count"), ID_PING_COUNT, 1, 100, 10);
    m_pingTimeoutControl = AddSpinRow(panel, grid, _("Ping Timeout"), ID_PING_TIMEOUT, 50, 2000, 1000);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_startStopButton = new wxButton(panel, ID_START_STOP, _("Start"), wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, "button");
    row->Add(m_startStopButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_closeButton = new wxButton(panel, wxID_CLOSE, _("&Close"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    row->Add(m_closeButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // The task reports to this window but posts its events to the runner, so replies reach this
    // window only through the Bind below, keyed by the task's reply id.
    CTaskRunner& runner = wxGetApp().TaskRunner();
    m_task.SetOwner(this);
    m_task.SetEventTarget(&runner);
    runner.Bind(wxEVT_BUTTON, &CWiFiDiagnostics::OnPingEvent, this, CPingTask::kReplyEventId);
}

void CWiFiDiagnostics::OnStartStop(wxCommandEvent&)
{
    // The button's label holds the state: "Stop" means a run is under way. Stopping does not clear
    // m_runPending; that happens only in OnPingFinished.
    if (m_startStopButton->GetLabel() == _("Stop")) {
        m_task.Stop();
        m_startStopButton->SetLabel(_("Start"));
        return;
    }
    // A stopped run may still be finishing its last ping with the request.
    if (m_runPending)
        return;
    const wxString address = m_addressField->GetValue();
    // The trim is done on a copy, so the host is set from the address exactly as typed.
    if (wxString(address).Trim(true).length() < kShortestAddress)
        return;
    m_task.ClearStop();
    m_outputField->Clear();

    CPingRequest& request = m_task.Request();
    // Resets the whole request first so no field from the previous run survives, then sets each
    // field in turn.
    request = CPingRequest{};
    request.SetHost(address.utf8_string());
    request.SetU16(CPingRequest::kTimeoutOffset, static_cast<uint16_t>(m_pingTimeoutControl->GetValue()));
    request.SetU16(CPingRequest::kIntervalOffset, kPingInterval);
    request.SetU16(CPingRequest::kReplyCountOffset, kRepliesPerRequest);
    request.SetU16(CPingRequest::kPacketSizeOffset, kPacketSize);
    request.bytes[CPingRequest::kCountLimitedOffset] = kReplyCountLimited;
    // The count comes from the Ping Count control, whose range is 1 to 100.
    m_task.SetCount(static_cast<uint32_t>(m_pingCountControl->GetValue()));

    // If queuing fails, the label stays "Start" and m_runPending stays false, so the user can try
    // again.
    if (!wxGetApp().TaskRunner().Enqueue(&m_task, true))
        return;
    // Set only after queuing succeeds; until OnPingFinished, no new run starts and Destroy only
    // hides the window.
    m_runPending = true;
    m_startStopButton->SetLabel(_("Stop"));
}

void CWiFiDiagnostics::OnClose(wxCommandEvent&)
{
    // Close(false) lets a close handler refuse; otherwise the close ends in Destroy, which copes
    // with a run that is still pending.
    Close(false);
}

void CWiFiDiagnostics::OnPingEvent(wxCommandEvent& event)
{
    // Every open window hears every reply; each shows only its own run's.
    if (event.GetClientData() != &m_task) {
        event.Skip();
        return;
    }
    // The event's int carries the sequence number and its extra long the time; a time equal to
    // CPingReply::kTimedOut marks a lost reply.
    const unsigned seq = static_cast<unsigned>(event.GetInt());
    const unsigned time = static_cast<unsigned>(event.GetExtraLong());
    if (time == CPingReply::kTimedOut)
        m_outputField->AppendText(wxString::Format(_("Request timeout for seq %u\n"), seq));
    else
        m_outputField->AppendText(wxString::Format(_("%u bytes from %s: seq=%u time=%u\n"),
                                                   unsigned(m_task.Request().U16(CPingRequest::kPacketSizeOffset)),
                                                   event.GetString(), seq, time));
}

// The run is over, so m_task is no longer in use; if Destroy was called during the run, the window
// is destroyed now instead of being updated.
void CWiFiDiagnostics::OnPingFinished(bool ok)
{
    m_runPending = false;
    if (m_closing) {
        wxFrame::Destroy();
        return;
    }
    m_startStopButton->SetLabel(_("Start"));
    if (!ok) {
        m_outputField->AppendText(m_task.ErrorText());
        return;
    }
    const uint32_t sent = m_task.Sent();
    // Loss as a percentage of pings sent, for example 3 lost out of 10 gives 30.0%; when nothing
    // was sent, loss counts as 100% rather than dividing by zero.
    const float loss = sent == 0 ? 100.0f : static_cast<float>(m_task.Lost()) * 100.0f / static_cast<float>(sent);
    m_outputField->AppendText(
        wxString::Format(_("ping summary for %s with timeout %ums\navg=%u, min=%u, max=%u, %.1f%% packet loss\n"),
                         m_addressField->GetValue(), unsigned(m_pingTimeoutControl->GetValue()), m_task.Average(),
                         m_task.Minimum(), m_task.Maximum(), static_cast<double>(loss)));
}

// Asks the run to stop first. While the run is still pending, the window returns true, is hidden
// and marked as closing, and OnPingFinished destroys it afterwards.
bool CWiFiDiagnostics::Destroy()
{
    m_task.Stop();
    if (m_runPending) {
        // Waiting here would hold the event loop for as long as the runner
        // is busy (a firmware update, say): go out of sight instead.
        m_closing = true;
        Hide();
        return true;
    }
    return wxFrame::Destroy();
}
