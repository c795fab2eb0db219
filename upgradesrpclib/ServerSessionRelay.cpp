// Device commands that the server sends, relayed one frame each.
#include "ServerSessionTask.h"

#include "Exceptions.h"
#include "Link.h"
#include "Port.h"
#include "upgradesrpc.pb.h"

#include <wx/log.h>

#include <string>
#include <vector>

namespace {

// Set on the port only for the stream channel, before the command is written.
constexpr int kStreamTimeoutMs = 2500;
// Larger than any stream frame's data.
constexpr unsigned kWholeFrame = 65536;

bool IsStreamChannel(uint8_t channel)
{
    return channel == CLink::EChFile || channel == CLink::EChStream;
}

unsigned FrameCapacity(uint8_t channel)
{
    return channel == CLink::EChStream ? CLink::kMaxStreamDataCh10 : CLink::kMaxStreamData;
}

// The channel and command-code pairs after which the relay waits for the port to reconnect.
bool RestartsDevice(uint8_t channel, uint8_t code)
{
    return (channel == CLink::EChDevice && (code == 1 || code == 6)) || (channel == CLink::EChStream && code == 5);
}

// The whole of one reply frame: nothing of it is left queued for the next
// command, and nothing queued before belongs to it.
CLinkPacket ReceiveWholeStreamReply(CLink& link, uint8_t channel)
{
    CLink::ByteQueue& queue = link.ReceiveQueue(channel);
    std::vector<unsigned char> buffer(kWholeFrame);
    const unsigned count = link.ReadStream(queue, channel, buffer.data(), kWholeFrame);
    if (count == 0)
        throw lumora::CLinkException(3);
    // The first byte read is the reply code, the rest its payload.
    return CLinkPacket(buffer[0], buffer.data() + 1, count - 1);
}

std::string ResultRecord(uint8_t channel, const CLinkPacket& reply)
{
    const CByteBuffer& payload = reply.Payload();
    std::string record;
    record.reserve(3 + payload.Size());
    record += static_cast<char>(channel);
    // Layout: channel, a length byte of payload size plus 4 modulo 256, the reply code, then the
    // payload. A 10-byte payload gives a length byte of 14 in a 13-byte record.
    record += static_cast<char>((payload.Size() + 4) & 0xFF);
    record += static_cast<char>(reply.Code());
    if (payload.Size())
        record.append(reinterpret_cast<const char*>(payload.Data()), payload.Size());
    return record;
}

lum::pbDataResponse& AddResult(lumorarpc::pbRequest& request)
{
    // Appends an empty response entry; callers that have a record set its data afterwards.
    return *request.mutable_results()->add_ifresponse();
}

} // namespace

void CServerSessionTask::RelayCommand(CLink& link, const lum::pbIFCommand& command, lumorarpc::pbRequest& request)
{
    // Empty command data adds no entry to the results at all, unlike the failures below.
    if (!command.has_data() || command.data().empty())
        return;
    const std::string& data = command.data();
    const int32_t channelValue = command.channel();
    // A channel outside 0 to 255 is not sent, but still adds an empty entry.
    if (channelValue < 0 || channelValue > 255) {
        wxLogMessage("Relayed command not sent: channel %d is out of range", channelValue);
        AddResult(request);
        return;
    }
    const auto channel = static_cast<uint8_t>(channelValue);
    if (data.size() > FrameCapacity(channel)) {
        wxLogMessage("Relayed command not sent: %lu bytes do not fit one frame on channel %u",
            static_cast<unsigned long>(data.size()), unsigned{channel});
        AddResult(request);
        return;
    }
    // The first data byte is the command code that RestartsDevice checks.
    const auto code = static_cast<uint8_t>(data[0]);
    // Without a port the write below fails like any other I/O.
    CPort* port = link.Port();
    if (port && channel == CLink::EChStream)
        port->SetTimeout(kStreamTimeoutMs);

    std::string record;
    try {
        // Bytes left queued from before would otherwise be read as this command's reply.
        if (IsStreamChannel(channel))
            link.ReceiveQueue(channel).clear();
        link.WriteStream(channel, reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<unsigned>(data.size()));
        const CLinkPacket reply =
            IsStreamChannel(channel) ? ReceiveWholeStreamReply(link, channel) : link.ReceiveReply(channel);
        record = ResultRecord(channel, reply);
    } catch (kzrutil::IOException& e) {
        wxLogMessage("%s", e.getMessage());
        AddResult(request);
        return;
    }
    // The reconnection wait comes after the reply is read and before the record is added.
    if (RestartsDevice(channel, code))
        port->WaitForReconnection();
    AddResult(request).set_data(record);
}
