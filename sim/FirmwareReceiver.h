#pragma once

#include "RawConsumer.h"
#include "XmodemReceiver.h"

#include <memory>

namespace sim {

// The device's firmware reception: the raw byte stream of the USB link goes
// to an XMODEM receiver; when it ends, the device takes the image (or not)
// and restarts.
class FirmwareReceiver : public RawConsumer {
public:
    FirmwareReceiver(std::shared_ptr<XmodemReceiver> receiver, unsigned idleMs)
        : receiver_(std::move(receiver)), idleMs_(idleMs)
    {
    }

    Bytes Start() override { return receiver_->Start(); }
    Bytes Feed(const uint8_t* data, size_t size) override { return receiver_->Feed(data, size); }
    Bytes OnIdle() override { return receiver_->OnTimeout(); }
    unsigned IdleMs() const override { return idleMs_; }
    bool Finished() const override { return receiver_->IsFinished(); }
    void OnFinished(Device& device) override;

private:
    std::shared_ptr<XmodemReceiver> receiver_;
    unsigned idleMs_;
};

} // namespace sim
