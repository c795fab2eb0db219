/*
 * Handles the interface channel's reset, version and state commands, each reading or updating the
 * device data and record through the exchange. It also registers the three handlers with the
 * device under their command codes.
 */
#include "CommandSet.h"
#include "Device.h"
#include "Exchange.h"

namespace sim {

namespace {

void Reset(Exchange& ex)
{
    ++ex.Record().resets;
    ex.Ack();
    // A reset clears what only needed one; a corrupt firmware stays corrupt.
    if (ex.Data().firmware == Firmware::NeedsReset)
        ex.Data().firmware = Firmware::Healthy;
    ex.RestartAfterReply();
}

void Version(Exchange& ex)
{
    const auto& v = ex.Data().version;
    ex.ReplyOwnCode(Bytes(v.begin(), v.end()));
}

void State(Exchange& ex)
{
    const DeviceData& d = ex.Data();
    // Corrupt firmware reports corruptState; every other firmware state, NeedsReset included,
    // reports readyState.
    ex.ReplyOwnCode({d.firmware == Firmware::Corrupt ? d.corruptState : d.readyState});
}

} // namespace

void RegisterInterfaceCommands(Device& device)
{
    device.Handle(kChInterface, 0x01, Reset);
    device.Handle(kChInterface, 0x02, Version);
    device.Handle(kChInterface, 0x09, State);
}

} // namespace sim
