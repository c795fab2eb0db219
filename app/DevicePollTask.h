#pragma once

#include "DeviceSnapshot.h"
#include "Task.h"
#include "WiFiConfigRecord.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <deque>

class CLink;
class CTaskRunner;
class MainFrame;

// The USB device poll: reads the attached interface's identity and details
// (poll mode) or sends it a wifi configuration (set-wifi mode). Long-lived;
// run by the task runner again and again.
//
// A run can start while the completion of the one before it is still to
// come (the background timer posts without waiting), so each run hands its
// results over whole: the completion reads its own run's copy, never the
// fields a later run is writing.
class CDevicePollTask : public CTask {
public:
    enum Mode { EModePoll = 0, EModeSetWiFi = 1 };

    // What one run found.
    struct Result {
        int mode = EModePoll;
        bool ok = false;
        wxString serial;
        bool recoveryNeeded = false;
        bool networkTested = false; // false when the PC application held the device
        bool networkAlive = true;
        CDeviceSnapshot device;
        unsigned char extraInfo[11] = {};
    };

    CDevicePollTask() = default;
    ~CDevicePollTask() override = default;
    const char* getClassName() const override { return "CDevicePollTask"; }

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

    void SetOwner(MainFrame* owner) { m_owner = owner; }
    void SetRunner(CTaskRunner* runner) { m_runner = runner; }
    CTaskRunner* Runner() const { return m_runner; }

    // Written by the GUI thread; 1 while a wifi change is pending.
    int Mode() const { return m_mode; }
    void SetMode(int mode) { m_mode = mode; }
    // Set-wifi mode with this record (GUI thread). The record travels with
    // the request: the next run to start sends it, once, whichever post
    // queued that run, and then forgets it.
    void RequestWiFiChange(const CWiFiConfigRecord& record);

    // The results of the run whose completion is being delivered (GUI thread).
    const Result& Completed() const { return m_completed; }

private:
    bool TakeWiFiChange(CWiFiConfigRecord& record);
    bool Exchange(Result& result, const CWiFiConfigRecord& record);
    void Poll(CLink& link, Result& result);
    void ReadVersions(CLink& link, Result& result);
    void Deliver(bool ok);

    MainFrame* m_owner = nullptr;
    CTaskRunner* m_runner = nullptr;
    std::atomic<int> m_mode{EModePoll};
    // Worker side: the memory-card details are read once and kept until a
    // poll fails.
    bool m_sdValid = false;
    unsigned char m_sdDetails[31] = {};

    wxMutex m_wifiLock;
    bool m_wifiPending = false;
    CWiFiConfigRecord m_wifiToSend; // holds the network password while pending

    wxMutex m_resultsLock;
    std::deque<Result> m_results; // finished runs whose completion is pending
    Result m_completed;
};
