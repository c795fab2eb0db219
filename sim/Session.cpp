/*
 * Carries one host connection. Receive records the host's bytes and either parses them into frames
 * for Device::Dispatch or, after a handler has switched to raw mode, hands them to the raw
 * consumer. Answers wait in out_ as chunks stamped with a due time on the device clock, and Take
 * or TakeChunk drains them in order once due. Poll drives the time-based work: the receive timeout
 * in framing mode and the consumer's idle answers in raw mode. The host-facing methods lock the
 * device's recursive mutex, so nested calls such as Alive inside Receive do not deadlock.
 */
#include "Session.h"

#include "Device.h"

#include <algorithm>

namespace sim {

using Lock = std::lock_guard<std::recursive_mutex>;

Session::Session(Device& device) : device_(device), generation_(device.generation_)
{
}

bool Session::Alive() const
{
    Lock lock(device_.mutex_);
    // The generation is captured at construction, so a session stays dead after the device drops
    // off, even once the device is present again.
    return device_.present_ && device_.generation_ == generation_;
}

bool Session::InRawMode() const
{
    Lock lock(device_.mutex_);
    return raw_ != nullptr;
}

void Session::ReportHost(bool reading, bool unreadInTransit)
{
    Lock lock(device_.mutex_);
    hostReading_ = reading;
    unreadInTransit_ = unreadInTransit;
}

bool Session::HostHasUnread() const
{
    Lock lock(device_.mutex_);
    if (!hostReading_)
        return false;
    // While the host reads, either bytes in transit or a front chunk already due count as unread.
    return unreadInTransit_ || (!out_.empty() && out_.front().due <= device_.now_);
}

void Session::Receive(const uint8_t* data, size_t size)
{
    Lock lock(device_.mutex_);
    if (!Alive() || size == 0)
        return;
    received_.insert(received_.end(), data, data + size);
    lastHostByte_ = device_.now_;
    if (raw_) {
        FeedRaw(data, size);
        return;
    }
    parser_.Push(data, size);
    FeedFrames();
}

void Session::FeedFrames()
{
    // raw_ is checked on every pass because a dispatched handler may enter raw mode, and bytes
    // after that frame must not be parsed as frames.
    while (!raw_) {
        std::optional<Frame> frame = parser_.Next();
        // Stray bytes are collected on every pass, including the last one, where no complete frame
        // is left.
        const Bytes stray = parser_.TakeStray();
        device_.record_.stray.insert(device_.record_.stray.end(), stray.begin(), stray.end());
        if (!frame)
            return;
        // While this flag is set, EnterRawMode defers the consumer's Start bytes, so they are
        // queued behind the handler's reply instead of ahead of it.
        dispatching_ = true;
        device_.Dispatch(*this, *frame);
        dispatching_ = false;
        if (startPending_) {
            // The consumer speaks after the reply that switched to it.
            startPending_ = false;
            Queue(raw_->Start(), device_.now_);
        }
    }
    // A handler switched to raw mode: what followed its frame belongs to the consumer.
    const Bytes rest = parser_.TakeAll();
    if (!rest.empty())
        FeedRaw(rest.data(), rest.size());
}

void Session::FeedRaw(const uint8_t* data, size_t size)
{
    Queue(raw_->Feed(data, size), device_.now_);
    FinishRaw();
}

void Session::FinishRaw()
{
    if (raw_ && raw_->Finished()) {
        // raw_ is cleared before OnFinished runs, so the session is back in framing mode during
        // the call; the local copy keeps the consumer alive until the call returns.
        auto consumer = raw_;
        raw_.reset();
        consumer->OnFinished(device_);
    }
}

void Session::EnterRawMode(std::shared_ptr<RawConsumer> consumer)
{
    raw_ = std::move(consumer);
    // Restarting the idle clock makes the consumer's idle time count from the switch, not from the
    // last framed byte.
    lastHostByte_ = device_.now_;
    if (dispatching_)
        startPending_ = true;
    else
        Queue(raw_->Start(), device_.now_);
}

void Session::Poll()
{
    Lock lock(device_.mutex_);
    if (!Alive())
        return;
    if (!raw_) {
        // In framing mode, polling only enforces the receive timeout on a half-received frame.
        DropIncompleteFrame();
        return;
    }
    // The consumer's idle time starts once the host has read its last answer.
    if (HostHasUnread())
        lastHostByte_ = device_.now_;
    // With IdleMs 1000 and the last host byte at 5000, OnIdle runs at now 6000 and the clock
    // restarts at 6000.
    if (device_.now_ >= lastHostByte_ + raw_->IdleMs()) {
        lastHostByte_ = device_.now_;
        Queue(raw_->OnIdle(), device_.now_);
        FinishRaw();
    }
}

void Session::DropIncompleteFrame()
{
    const unsigned timeout = device_.data_.receiveTimeoutMs;
    const std::optional<uint8_t> channel = parser_.PendingChannel();
    // Nothing happens without a started frame, with a timeout of 0, or before timeout ms have
    // passed since the last host byte.
    if (!channel || timeout == 0 || device_.now_ < lastHostByte_ + timeout)
        return;
    parser_.Clear();
    // Device-channel requests are answered on the device reply channel. File and stream requests
    // get their error there too, carrying the request channel as the first byte. Any other channel
    // gets the error on itself, with 0 as the first byte.
    const uint8_t replyChannel = *channel == kChDevice ? kChDeviceReply : *channel;
    if (replyChannel == kChFile || replyChannel == kChStream)
        Queue(EncodeFrame(kChDeviceReply, kReplyError, {*channel, 4}), device_.now_);
    else
        Queue(EncodeFrame(replyChannel, kReplyError, {0, 4}), device_.now_);
}

void Session::Queue(Bytes bytes, uint64_t due)
{
    if (bytes.empty())
        return;
    // Nothing overtakes what was queued before it.
    if (!out_.empty())
        due = std::max(due, out_.back().due);
    // Because the due time is raised to the last chunk's, due times never decrease along the
    // queue; a chunk queued due 100 behind one due 300 becomes due 300, and anything behind a
    // kHeld chunk is held too.
    out_.push_back({std::move(bytes), due});
}

void Session::ReleaseHeld(uint64_t now)
{
    // Chunks behind a held one carry kHeld as well, so all of them become due now together.
    for (auto& chunk : out_)
        if (chunk.due == kHeld)
            chunk.due = now;
}

size_t Session::Available() const
{
    Lock lock(device_.mutex_);
    size_t n = 0;
    for (const auto& chunk : out_) {
        // Stopping at the first chunk not yet due is enough, because later chunks are never due
        // earlier.
        if (chunk.due > device_.now_)
            break;
        n += chunk.bytes.size();
    }
    return n;
}

std::optional<uint64_t> Session::NextDue() const
{
    Lock lock(device_.mutex_);
    // A held front releases nothing until ReleaseHeld, so there is no time to report.
    if (out_.empty() || out_.front().due == kHeld)
        return std::nullopt;
    return out_.front().due;
}

Bytes Session::Take(size_t max)
{
    Lock lock(device_.mutex_);
    Bytes out;
    // A chunk larger than what is left of max is split, and its rest stays at the front; with max
    // 10 and chunks of 6 and 8, the call returns 6 plus 4, and 4 bytes remain.
    while (!out_.empty() && out_.front().due <= device_.now_ && out.size() < max) {
        Chunk& chunk = out_.front();
        const size_t n = std::min(max - out.size(), chunk.bytes.size());
        out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.begin() + n);
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
        if (chunk.bytes.empty())
            out_.pop_front();
    }
    return out;
}

std::optional<Bytes> Session::TakeChunk()
{
    Lock lock(device_.mutex_);
    if (out_.empty() || out_.front().due > device_.now_)
        return std::nullopt;
    // Unlike Take, this returns the chunk whole regardless of its size, which keeps frame or
    // datagram boundaries.
    Bytes bytes = std::move(out_.front().bytes);
    out_.pop_front();
    return bytes;
}

Bytes Session::TakeReceived()
{
    Lock lock(device_.mutex_);
    Bytes out;
    // Swapping hands over the buffer and leaves received_ empty for the next call.
    out.swap(received_);
    return out;
}

} // namespace sim
