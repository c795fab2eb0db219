#pragma once

#include "UpdateServerTask.h"

#include <atomic>

// The firmware update the server offered: the server drives it (image by
// XMODEM, data pack and files written to the device, restarts).
class CFirmwareUpdateTask : public CUpdateServerTask {
public:
    static constexpr int kReadTimeoutMs = 5000;

    const char* getClassName() const override { return "CFirmwareUpdateTask"; }

    ~CFirmwareUpdateTask() override;

    // From the user's start until the run ends, the exit lets the device work
    // run to its end. Called on the GUI thread before the task is queued.
    void HoldOffExit();

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

private:
    void EndExitHold();

    std::atomic<bool> m_holdingExit{false};
};
