#pragma once

#include "UpdateServerTask.h"

// The firmware update the server offered: the server drives it (image by
// XMODEM, data pack and files written to the device, restarts).
class CFirmwareUpdateTask : public CUpdateServerTask {
public:
    static constexpr int kReadTimeoutMs = 5000;

    const char* getClassName() const override { return "CFirmwareUpdateTask"; }

    bool Run() override;
    void OnSuccess() override;
    void OnFailure() override;

private:
    // The main window it kept disabled while it ran.
    void ReleaseWindow();
};
