#pragma once

#include "PingReply.h"
#include "PingRequest.h"
#include "Task.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>

class CLink;
class CWiFiDiagnostics;
class wxEvtHandler;

// A series of pings from the USB-connected device, one reply event per ping
// (a button-click command event of id kReplyEventId on the event target) and
// the summary in the completion.
class CPingTask : public CTask {
public:
    static constexpr int kReplyEventId = 10124;
    static constexpr uint32_t kNoMinimum = 100000;

    CPingTask() = default;

    void SetOwner(CWiFiDiagnostics* owner) { m_owner = owner; }
    void SetEventTarget(wxEvtHandler* target) { m_eventTarget = target; }

    // Written by the GUI thread only while no run is queued or running.
    CPingRequest& Request() { return m_request; }
    void SetCount(uint32_t count) { m_count = count; }

    // Ends the run before its next ping; safe from any thread.
    void Stop() { m_stop = true; }
    void ClearStop() { m_stop = false; }

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

    // Results, read by the completion.
    uint32_t Sent() const { return m_sent; }
    uint32_t Lost() const { return m_lost; }
    uint32_t Average() const { return m_sum; }
    uint32_t Minimum() const { return m_minimum; }
    uint32_t Maximum() const { return m_maximum; }
    const wxString& ErrorText() const { return m_errorText; }

    // Above the ping timeout, so that a reply the device sends at the end of
    // its own wait still arrives in time.
    static int PortTimeoutFor(unsigned pingTimeoutMs);

private:
    void RunPings(CLink& link);
    void PostReplyEvent();

    CWiFiDiagnostics* m_owner = nullptr;
    wxEvtHandler* m_eventTarget = nullptr;
    wxString m_errorText;
    std::atomic<bool> m_stop{false};
    uint32_t m_sent = 0;
    uint32_t m_count = 0;
    uint32_t m_maximum = 0;
    uint32_t m_minimum = kNoMinimum;
    uint32_t m_sum = 0; // the average once the run has ended
    uint32_t m_lost = 0;
    CPingRequest m_request;
    CPingReply m_reply;
};
