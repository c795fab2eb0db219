// The commands whose answers come in several replies over time.
#include "CommandSet.h"
#include "Device.h"
#include "Exchange.h"

namespace sim {

namespace {

constexpr size_t kScanNameSize = 33;
constexpr size_t kPingRequestSize = 77;

// Lays out 37 bytes: total and index as single bytes (only their low byte is kept), up to 33 name
// bytes zero-padded from byte 2, then security at 35 and key at 36.
Bytes ScanRecord(size_t total, size_t index, const ScanNetwork& network)
{
    Bytes record(37, 0);
    record[0] = uint8_t(total);
    record[1] = uint8_t(index);
    std::copy(network.name.begin(), network.name.begin() + std::min(network.name.size(), kScanNameSize),
              record.begin() + 2);
    record[35] = network.security;
    record[36] = network.key;
    return record;
}

void Scan(Exchange& ex)
{
    const DeviceData& d = ex.Data();
    ex.Pause(d.scanDelayMs);
    // With no networks, one record with total 0 and an empty name still goes out, so the host gets
    // an answer.
    if (d.networks.empty()) {
        ex.ReplyOwnCode(ScanRecord(0, 0, ScanNetwork{}));
        return;
    }
    for (size_t i = 0; i < d.networks.size(); ++i) {
        // The gap falls only between records; the first record follows the scan delay alone.
        if (i > 0)
            ex.Pause(d.scanGapMs);
        ex.ReplyOwnCode(ScanRecord(d.networks.size(), i, d.networks[i]));
    }
}

uint16_t Le16(const Bytes& b, size_t at)
{
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return uint16_t(b[at] | (b[at + 1] << 8));
}

// Builds a 14-byte reply: the ping address from byte 0, then status, time and second time as
// little-endian 16-bit values at 6, 8 and 10. The second time repeats the first unless one is
// given.
Bytes PingReply(const DeviceData& d, uint16_t status, uint16_t time, int secondTime = -1)
{
    const uint16_t second = secondTime < 0 ? time : uint16_t(secondTime);
    Bytes reply(14, 0);
    std::copy(d.pingAddress.begin(), d.pingAddress.end(), reply.begin());
    reply[6] = uint8_t(status);
    reply[7] = uint8_t(status >> 8);
    reply[8] = uint8_t(time);
    reply[9] = uint8_t(time >> 8);
    reply[10] = uint8_t(second);
    reply[11] = uint8_t(second >> 8);
    return reply;
}

void Ping(Exchange& ex)
{
    const Bytes& request = ex.Request().payload;
    // A payload of any other length gets an error reply and is neither recorded nor acknowledged.
    if (request.size() != kPingRequestSize) {
        ex.Error(19);
        return;
    }
    ex.Record().pingRequests.push_back(request);
    ex.Ack();
    DeviceData& d = ex.Data();
    // The repeat count comes from little-endian bytes 72 and 73; a count of zero still yields one
    // attempt.
    const unsigned count = std::max<unsigned>(1, Le16(request, 72));
    for (unsigned i = 0; i < count; ++i) {
        PingOutcome outcome;
        // Scripted outcomes are consumed one per attempt; once the queue runs dry, a
        // default-constructed outcome is used.
        if (!d.pingOutcomes.empty()) {
            outcome = d.pingOutcomes.front();
            d.pingOutcomes.pop_front();
        }
        // Every attempt, silent ones included, first waits pingDelayMs, so a silence still takes
        // time.
        ex.Pause(d.pingDelayMs);
        switch (outcome.kind) {
        case PingOutcome::Kind::Answer: ex.Reply(0x58, PingReply(d, 1, outcome.timeMs, outcome.secondTimeMs)); break;
        // A timeout reports status 0 and 0xFFFF in both time fields.
        case PingOutcome::Kind::TimedOut: ex.Reply(0x58, PingReply(d, 0, 0xFFFF)); break;
        case PingOutcome::Kind::Lost: ex.Reply(0x58, PingReply(d, 2, outcome.timeMs)); break;
        // Foreign answers go out under reply code 0x59 instead of 0x58.
        case PingOutcome::Kind::Foreign: ex.Reply(0x59, PingReply(d, 1, outcome.timeMs)); break;
        case PingOutcome::Kind::Silent: break;
        }
    }
}

} // namespace

void RegisterScanAndPing(Device& device)
{
    device.Handle(kChDevice, 0xE3, Scan);
    device.Handle(kChDevice, 0x58, Ping);
}

} // namespace sim
