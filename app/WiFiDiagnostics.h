#pragma once

#include "PingTask.h"

#include <wx/frame.h>

class wxButton;
class wxSpinCtrl;
class wxTextCtrl;

// The "WiFi tests" window: the USB-connected device pings a host a chosen
// number of times; the output lists every reply and a summary.
class CWiFiDiagnostics : public wxFrame {
public:
    enum {
        ID_FRAME = 10016,
        ID_PANEL = 10022,
        ID_OUTPUT = 10023,
        ID_START_STOP = 10024,
        ID_ADDRESS = 10026,
        ID_PING_COUNT = 10027,
        ID_PING_TIMEOUT = 10028,
    };

    explicit CWiFiDiagnostics(const wxString& title);

    bool Create(const wxString& title);
    void CreateControls();

    // Stops a run in progress; while its last ping finishes the window is
    // only hidden, and the run's completion destroys it.
    bool Destroy() override;

    void OnPingFinished(bool ok);

private:
    void OnStartStop(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnPingEvent(wxCommandEvent& event);

    wxTextCtrl* m_outputField = nullptr;
    wxTextCtrl* m_addressField = nullptr;
    wxSpinCtrl* m_pingCountControl = nullptr;
    wxSpinCtrl* m_pingTimeoutControl = nullptr;
    wxButton* m_startStopButton = nullptr;
    wxButton* m_closeButton = nullptr;
    CPingTask m_task;
    // From queuing the task until its completion: the task is the runner's.
    bool m_runPending = false;
    bool m_closing = false;

    wxDECLARE_CLASS(CWiFiDiagnostics);
    wxDECLARE_EVENT_TABLE();
};
