/*
 * Encodes and parses link frames: channel, a length counting the whole frame (two bytes, low
 * first, on channel 10), code, payload and an XOR checksum. FrameParser buffers pushed bytes, and
 * each Next call takes out at most one complete frame. Bytes that cannot start a frame are moved
 * aside as stray bytes.
 */
#include "Frame.h"

#include <algorithm>

namespace sim {

// e.g. code 0x02 with payload {0xAA} gives {0x02, 0xAA}.
Bytes Frame::Data() const
{
    Bytes data(payload.size() + 1);
    data[0] = code;
    std::copy(payload.begin(), payload.end(), data.begin() + 1);
    return data;
}

// The closing byte is the XOR of all the others, so the XOR over a whole frame is zero, which is
// what the parser checks.
uint8_t XorOf(const uint8_t* data, size_t size)
{
    uint8_t x = 0;
    for (size_t i = 0; i < size; ++i)
        x ^= data[i];
    return x;
}

// The length counts channel, length, code and checksum: a 3-byte payload gives length 7.
Bytes EncodeFrame(uint8_t channel, uint8_t code, const Bytes& payload)
{
    Bytes frame{channel, static_cast<uint8_t>(payload.size() + 4), code};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(XorOf(frame.data(), frame.size()));
    return frame;
}

// e.g. 5 data bytes on channel 10 give length 5+3+1 = 9, sent as 9, 0; on other channels a single
// length byte.
Bytes EncodeStream(uint8_t channel, const Bytes& data)
{
    const size_t length = data.size() + HeaderSize(channel) + 1;
    Bytes frame{channel, static_cast<uint8_t>(length & 0xFF)};
    if (channel == kChStream)
        frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(XorOf(frame.data(), frame.size()));
    return frame;
}

uint8_t ReplyChannelFor(uint8_t channel)
{
    return channel == kChDevice ? kChDeviceReply : channel;
}

size_t HeaderSize(uint8_t channel)
{
    return channel == kChStream ? 3 : 2;
}

namespace {

bool KnownChannel(uint8_t c)
{
    return c == kChInterface || c == kChDevice || c == kChFile || c == kChStream;
}

} // namespace

void FrameParser::Push(const uint8_t* data, size_t size)
{
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<Frame> FrameParser::Next()
{
    while (!buffer_.empty()) {
        const uint8_t channel = buffer_[0];
        const size_t header = HeaderSize(channel);
        // An unknown channel byte is dropped alone and the scan goes on with the next byte,
        // resynchronising on the stream.
        if (!KnownChannel(channel)) {
            stray_.push_back(channel);
            buffer_.pop_front();
            continue;
        }
        // The header is not complete yet, so this waits for more bytes.
        if (buffer_.size() < header)
            return std::nullopt;
        size_t length = buffer_[1];
        if (channel == kChStream)
            length |= size_t(buffer_[2]) << 8;
        // Command channels need channel, length, code and checksum; stream channels only the
        // header and checksum, so an empty stream frame is allowed.
        const size_t minimum = (channel == kChInterface || channel == kChDevice) ? 4 : header + 1;
        if (length < minimum) {
            stray_.push_back(channel);
            buffer_.pop_front();
            continue;
        }
        if (buffer_.size() < length)
            return std::nullopt;
        Frame frame;
        frame.channel = channel;
        frame.length = static_cast<unsigned>(length);
        frame.raw.assign(buffer_.begin(), buffer_.begin() + length);
        buffer_.erase(buffer_.begin(), buffer_.begin() + length);
        // A bad checksum does not drop the frame; it is returned with the flag cleared.
        frame.checksumOk = XorOf(frame.raw.data(), frame.raw.size()) == 0;
        // A frame of length header+1 leaves code 0 and the payload empty; e.g. 'S', 5, 0x04, x,
        // checksum gives code 0x04 and payload {x}.
        if (length > header + 1) {
            frame.code = frame.raw[header];
            frame.payload.assign(frame.raw.begin() + header + 1, frame.raw.end() - 1);
        }
        return frame;
    }
    return std::nullopt;
}

// After Next has returned empty, the front byte is always a known channel, since unknown ones were
// dropped.
std::optional<uint8_t> FrameParser::PendingChannel() const
{
    if (buffer_.empty())
        return std::nullopt;
    return buffer_.front();
}

Bytes FrameParser::TakeAll()
{
    Bytes out(buffer_.begin(), buffer_.end());
    buffer_.clear();
    return out;
}

// The swap hands over the stray bytes and leaves none behind.
Bytes FrameParser::TakeStray()
{
    Bytes out;
    out.swap(stray_);
    return out;
}

} // namespace sim
