#pragma once

#include "Task.h"
#include "WiFiScanRecord.h"

#include <wx/thread.h>

#include <vector>

class CTaskRunner;
class MainFrame;

// The wifi network scan of the USB-attached interface. Long-lived, reused for
// every scan.
class CWiFiScanTask : public CTask {
public:
    CWiFiScanTask() = default;
    ~CWiFiScanTask() override = default;
    const char* getClassName() const override { return "CWiFiScanTask"; }

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

    void SetOwner(MainFrame* owner) { m_owner = owner; }
    void SetRunner(CTaskRunner* runner) { m_runner = runner; }
    CTaskRunner* Runner() const { return m_runner; }

    // The networks of the last successful scan, largest sort key first. A
    // failed scan keeps the ones before it, which the list still shows.
    std::vector<CWiFiScanRecord> Records() const;

private:
    bool Scan(std::vector<CWiFiScanRecord>& records);

    MainFrame* m_owner = nullptr;
    CTaskRunner* m_runner = nullptr;
    // The worker hands a scan over whole, so the connect action on the GUI
    // thread never reads an array that a running scan is filling.
    mutable wxMutex m_recordsLock;
    std::vector<CWiFiScanRecord> m_records;
};
