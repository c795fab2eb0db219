#pragma once

#include "Frame.h"

namespace sim {

class Device;

// Takes the whole byte stream of a session once the device has left framing
// (the firmware receiver after the device entered firmware-receive mode).
class RawConsumer {
public:
    virtual ~RawConsumer() = default;
    // Bytes to send when the mode starts.
    virtual Bytes Start() { return {}; }
    virtual Bytes Feed(const uint8_t* data, size_t size) = 0;
    // The host has sent nothing for IdleMs().
    virtual Bytes OnIdle() { return {}; }
    virtual unsigned IdleMs() const { return 1000; }
    virtual bool Finished() const { return false; }
    // Called once, with the device locked, after Finished turned true.
    virtual void OnFinished(Device&) {}
};

} // namespace sim
