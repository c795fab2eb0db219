#pragma once

#include "DeviceData.h"
#include "Frame.h"
#include "SimCard.h"

namespace sim {

class Device;
class Session;

// One command being answered: the request, and the frames its handler sends
// back. Faults are applied to those frames before they are queued.
class Exchange {
public:
    Exchange(Device& device, Session& session, const Frame& request);

    const Frame& Request() const { return request_; }
    Device& GetDevice() { return device_; }
    Session& GetSession() { return session_; }
    DeviceData& Data();
    DeviceRecord& Record();
    uint64_t Now() const;

    // Reply frames on the request's reply channel.
    void Reply(uint8_t code, const Bytes& payload = {});
    void ReplyOwnCode(const Bytes& payload) { Reply(request_.code, payload); }
    void Ack() { Reply(kReplyAck); }
    void Error(uint8_t errorCode);
    // A frame on any channel, or a stream frame.
    void Send(uint8_t channel, uint8_t code, const Bytes& payload);
    void SendStream(uint8_t channel, const Bytes& data);
    // Sent as they are.
    void SendRaw(const Bytes& bytes);
    // Later frames of this exchange go out this much later than the earlier ones.
    void Pause(unsigned ms) { pause_ += ms; }
    // The device drops off the bus shortly after this exchange and comes
    // back as its restart policy says.
    void RestartAfterReply();
    // Likewise, coming back in firmware reception.
    void RestartIntoFirmwareReceive();
    SimCard& Card();

    struct Out {
        Bytes bytes;
        unsigned delayMs;
    };
    std::vector<Out>& Frames() { return out_; }

private:
    Device& device_;
    Session& session_;
    const Frame& request_;
    std::vector<Out> out_;
    unsigned pause_ = 0;
};

} // namespace sim
