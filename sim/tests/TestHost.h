#pragma once

#include "Device.h"
#include "Exchange.h"
#include "Session.h"

#include <memory>

namespace sim {

// A host talking to the model on its virtual clock, one frame at a time.
struct Host {
    Device device;
    std::shared_ptr<Session> session = device.Connect();

    Bytes Ask(uint8_t channel, uint8_t code, const Bytes& payload = {})
    {
        session->Receive(EncodeFrame(channel, code, payload));
        return session->Take();
    }
    Bytes AskStream(uint8_t channel, const Bytes& data)
    {
        session->Receive(EncodeStream(channel, data));
        return session->Take();
    }
};

} // namespace sim
