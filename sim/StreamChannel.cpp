// Channel 10: server commands relayed by the host; the device echoes them.
#include "CommandSet.h"
#include "Device.h"
#include "Exchange.h"

namespace sim {

namespace {

constexpr uint8_t kStreamRestart = 5;

void StreamRequest(Exchange& ex)
{
    const Bytes data = ex.Request().Data();
    ex.Record().streamData.push_back(data);
    if (ex.Data().streamEcho)
        ex.SendStream(kChStream, data);
    if (ex.Request().code == kStreamRestart)
        ex.RestartAfterReply();
}

} // namespace

void RegisterStreamChannel(Device& device)
{
    device.Handle(kChStream, -1, StreamRequest);
}

} // namespace sim
