#pragma once

#include "Device.h"
#include "Session.h"

#include <Port.h>

#include <deque>
#include <memory>

class IClock;

namespace sim {

// The product's port interface straight onto the device model, for fast
// tests. The model's clock follows the product's clock (Clock()): under a
// CVirtualClock a read timeout or a restart wait passes at once, and the
// device sees exactly the time the product waited.
class InProcessPort : public CPort {
public:
    explicit InProcessPort(Device& device) : device_(device) {}
    ~InProcessPort() override = default;

    const char* getClassName() const override { return "InProcessPort"; }

    void SetTimeout(int milliseconds) override { timeout_ = milliseconds; }
    int Timeout() const override { return timeout_; }
    // Fails as the USB port does: "Device not detected" while the device is
    // off the bus, "Unable to connect to device: %s" (code 0x11223344) when
    // it refuses the open.
    void Open() override;
    void Close() override;
    // A device that dropped off the bus fails both with a text containing
    // "The device is not connected.".
    int Read(unsigned char* buffer, unsigned count) override;
    int Write(const unsigned char* data, int count) override;

    bool IsOpen() const { return session_ != nullptr; }

private:
    void SyncClock();
    void RequireOpen() const;
    void RequireConnected() const;

    Device& device_;
    std::shared_ptr<Session> session_;
    std::deque<unsigned char> buffer_;
    int timeout_ = 4000;
    IClock* clock_ = nullptr;
    uint64_t clockBase_ = 0;
    uint64_t modelBase_ = 0;
};

} // namespace sim
