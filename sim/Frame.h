#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Channel bytes of the link.
constexpr uint8_t kChInterface = 'T';
constexpr uint8_t kChDevice = 'S';
constexpr uint8_t kChDeviceReply = 'M';
constexpr uint8_t kChFile = 4;
constexpr uint8_t kChStream = 10;

constexpr uint8_t kReplyAck = 0xFE;
constexpr uint8_t kReplyError = 0xFF;

// One frame from the host, as the device's receiver took it apart.
struct Frame {
    uint8_t channel = 0;
    unsigned length = 0;  // the frame's own length field
    uint8_t code = 0;     // the byte after the header (command or operation code)
    Bytes payload;        // after the code, before the checksum
    bool checksumOk = true;
    Bytes raw;            // the whole frame as received

    // Data of a stream frame: the code followed by the payload.
    Bytes Data() const;
};

uint8_t XorOf(const uint8_t* data, size_t size);

// A frame with a one-byte length: channel, length, code, payload, checksum.
Bytes EncodeFrame(uint8_t channel, uint8_t code, const Bytes& payload);
// A stream frame; channel 10 carries a two-byte length, low byte first.
Bytes EncodeStream(uint8_t channel, const Bytes& data);
// The channel replies to frames of this channel come on.
uint8_t ReplyChannelFor(uint8_t channel);
// Header size of frames of this channel (3 on channel 10, else 2).
size_t HeaderSize(uint8_t channel);

// Splits the host's byte stream into frames. Bytes that cannot start a frame
// (an unknown channel byte, a length too short for its header) are dropped
// one at a time and kept as stray bytes.
class FrameParser {
public:
    void Push(const uint8_t* data, size_t size);
    std::optional<Frame> Next();
    Bytes TakeStray();
    size_t Pending() const { return buffer_.size(); }
    // The channel byte of the incomplete frame, if one is waiting.
    std::optional<uint8_t> PendingChannel() const;
    void Clear() { buffer_.clear(); }
    // The bytes not yet taken into frames.
    Bytes TakeAll();

private:
    std::deque<uint8_t> buffer_;
    Bytes stray_;
};

} // namespace sim
