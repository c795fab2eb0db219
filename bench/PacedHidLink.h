// The product's USB HID port on the simulated interface's hidraw node, the
// node's reports paced as a full-speed link carries them.
#pragma once

#include "BenchSupport.h"
#include "HidPort.h"
#include "HidTestbed.h"

namespace bench {

struct PacedHidLink {
    explicit PacedHidLink(sim::Device& device) : bed(device, Options())
    {
        port.vendorId = 0x0483;
        port.productId = 0xA00F;
    }
    // Opens the port and waits until the simulated interface sees it open.
    bool Open(int timeoutMs)
    {
        port.Open();
        port.SetTimeout(timeoutMs);
        return bed.WaitForHostOpen(5000);
    }
    static sim::HidTestbed::Options Options()
    {
        sim::HidTestbed::Options options;
        options.reportsPerMs = unsigned(1 / kMsPerReport);
        return options;
    }

    sim::HidTestbed bed;
    CHidPort port;
};

static_assert(kReportPayload == sim::HidTestbed::kReportLength - 4, "one report's payload");

} // namespace bench
