#pragma once

#include "Frame.h"
#include "RawConsumer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace sim {

class Device;

// One host connection to the device: the host's byte stream in, the
// device's answers out, each answer a chunk due at a time of the device's
// clock. A session belongs to one generation of the device: once the device
// has dropped off the bus, the session is dead.
class Session {
public:
    explicit Session(Device& device);

    // Bytes from the host.
    void Receive(const uint8_t* data, size_t size);
    void Receive(const Bytes& data) { Receive(data.data(), data.size()); }

    // Bytes due now, in order, up to max.
    Bytes Take(size_t max = SIZE_MAX);
    // The next whole chunk due now (one reply frame; one datagram over UDP).
    std::optional<Bytes> TakeChunk();
    size_t Available() const;
    std::optional<uint64_t> NextDue() const;

    bool Alive() const;
    bool InRawMode() const;

    // For a front end that carries the bytes on: whether the host can read
    // (has the link open) and whether bytes taken are still on their way
    // to it, unread. Without a report the host reads what it is given.
    void ReportHost(bool reading, bool unreadInTransit);
    // Bytes due that the host has yet to read.
    bool HostHasUnread() const;

    // Lets time-driven work run (the raw consumer's idle answers).
    void Poll();

    // Used by the device and its handlers (lock held). A chunk due at
    // kHeld waits, with all behind it, until ReleaseHeld.
    static constexpr uint64_t kHeld = UINT64_MAX;
    void Queue(Bytes bytes, uint64_t due);
    void ReleaseHeld(uint64_t now);
    void EnterRawMode(std::shared_ptr<RawConsumer> consumer);
    Device& GetDevice() { return device_; }
    // Bytes received since the last call (the raw view of the host stream).
    Bytes TakeReceived();

private:
    struct Chunk {
        Bytes bytes;
        uint64_t due;
    };

    void FeedFrames();
    void FeedRaw(const uint8_t* data, size_t size);
    void FinishRaw();
    void DropIncompleteFrame();

    Device& device_;
    unsigned generation_;
    FrameParser parser_;
    std::deque<Chunk> out_;
    std::shared_ptr<RawConsumer> raw_;
    uint64_t lastHostByte_ = 0;
    bool dispatching_ = false;
    bool startPending_ = false;
    bool hostReading_ = true;
    bool unreadInTransit_ = false;
    Bytes received_;
};

} // namespace sim
