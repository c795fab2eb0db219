/*
 * Gives a command handler the device's data, record, clock and card through friendship, and
 * collects what it sends instead of sending it. Each outgoing frame is stored with the pause built
 * up so far, for the device to take through Frames.
 */
#include "Exchange.h"

#include "Device.h"

namespace sim {

Exchange::Exchange(Device& device, Session& session, const Frame& request)
    : device_(device), session_(session), request_(request)
{
}

DeviceData& Exchange::Data()
{
    return device_.data_;
}

DeviceRecord& Exchange::Record()
{
    return device_.record_;
}

uint64_t Exchange::Now() const
{
    return device_.now_;
}

// Replies to the device channel 'S' go out on 'M'; every other channel replies on itself.
void Exchange::Reply(uint8_t code, const Bytes& payload)
{
    Send(ReplyChannelFor(request_.channel), code, payload);
}

// The error frame's payload names the failed command, e.g. error 1 for code 0x14 goes out as code
// 0xFF with payload {0x14, 0x01}.
void Exchange::Error(uint8_t errorCode)
{
    Reply(kReplyError, Bytes{request_.code, errorCode});
}

void Exchange::Send(uint8_t channel, uint8_t code, const Bytes& payload)
{
    SendRaw(EncodeFrame(channel, code, payload));
}

void Exchange::SendStream(uint8_t channel, const Bytes& data)
{
    SendRaw(EncodeStream(channel, data));
}

void Exchange::SendRaw(const Bytes& bytes)
{
    // The delay is fixed at the time of sending: after Pause(20), frames already queued keep 0 and
    // later ones get 20.
    out_.push_back({bytes, pause_});
}

void Exchange::RestartAfterReply()
{
    device_.ScheduleRestart();
}

// The pending flag is set before the restart is scheduled, so the device comes back into firmware
// reception.
void Exchange::RestartIntoFirmwareReceive()
{
    device_.firmwareReceivePending_ = true;
    device_.ScheduleRestart();
}

SimCard& Exchange::Card()
{
    return device_.card_;
}

} // namespace sim
