/*
 * Connects the product's port calls directly to a device session and keeps model time tied to
 * Clock(). Each call syncs the clock first. Write passes bytes straight to the session. Read
 * gathers session output in a buffer kept across calls, sleeping on Clock() until enough has
 * arrived or the timeout passes.
 */
#include "InProcessPort.h"

#include <Clock.h>
#include <Exceptions.h>

#include <wx/intl.h>
#include <wx/string.h>

#include <algorithm>

namespace sim {

namespace {
const int kUnableToConnectCode = 0x11223344;
}

void InProcessPort::SyncClock()
{
    IClock& clock = Clock();
    // A different clock instance restarts the pairing, so later clock time maps onto model time
    // from this point.
    if (&clock != clock_) {
        clock_ = &clock;
        clockBase_ = clock.NowMillis();
        modelBase_ = device_.Now();
    }
    const uint64_t now = clock.NowMillis();
    // Example: clock base 1000, model base 200 and clock now 1500 give model time 700; a clock
    // behind its base advances nothing.
    device_.AdvanceTo(modelBase_ + (now > clockBase_ ? now - clockBase_ : 0));
}

void InProcessPort::Open()
{
    Close();
    SyncClock();
    switch (device_.TryOpen()) {
    case Device::OpenResult::Absent:
        throw kzrutil::IOException(_("Device not detected"));
    case Device::OpenResult::Refused:
        throw kzrutil::IOException(
            wxString::Format(_("Unable to connect to device: %s"), "Permission denied"), kUnableToConnectCode);
    case Device::OpenResult::Ok:
        break;
    }
    session_ = device_.Connect();
}

void InProcessPort::Close()
{
    session_.reset();
}

void InProcessPort::RequireOpen() const
{
    if (!session_)
        throw kzrutil::IOException("Null handle");
}

void InProcessPort::RequireConnected() const
{
    if (!session_->Alive())
        throw kzrutil::IOException("The device is not connected.");
}

int InProcessPort::Write(const unsigned char* data, int count)
{
    RequireOpen();
    SyncClock();
    RequireConnected();
    if (count <= 0)
        return 0;
    session_->Receive(data, size_t(count));
    return count;
}

int InProcessPort::Read(unsigned char* buffer, unsigned count)
{
    RequireOpen();
    SyncClock();
    // A negative timeout counts as zero.
    const uint64_t deadline = device_.Now() + unsigned(std::max(timeout_, 0));
    for (;;) {
        const Bytes got = session_->Take();
        buffer_.insert(buffer_.end(), got.begin(), got.end());
        if (buffer_.size() >= count)
            break;
        RequireConnected();
        const uint64_t now = device_.Now();
        if (now >= deadline)
            return 0;
        const std::optional<uint64_t> next = device_.NextEvent();
        // Sleeps until the device's next event or the deadline, whichever is first: now 100, event
        // 150 and deadline 4100 give a sleep of 50.
        const uint64_t until = next && *next > now ? std::min(*next, deadline) : deadline;
        Clock().SleepMillis(unsigned(until - now));
        SyncClock();
    }
    std::copy(buffer_.begin(), buffer_.begin() + count, buffer);
    // Only count bytes leave; the rest stay for the next Read, as do the bytes a timed-out Read
    // gathered.
    buffer_.erase(buffer_.begin(), buffer_.begin() + count);
    return int(count);
}

} // namespace sim
