#include "CancelSignal.h"
#include "Clock.h"
#include "Port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A device that comes back at once, opened while the utility exits.
class CExitingPort : public CPort {
public:
    const char* getClassName() const override { return "CExitingPort"; }
    void SetTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int Timeout() const override { return m_timeout; }
    void Open() override
    {
        ++opens;
        ExitSignal().Cancel();
    }
    void Close() override {}
    int Read(unsigned char*, unsigned) override { return 0; }
    int Write(const unsigned char*, int count) override { return count; }

    int opens = 0;

private:
    int m_timeout = 0;
};

// A device that is always there; the exit comes with the nth sleep.
class CPresentPort : public CPort {
public:
    const char* getClassName() const override { return "CPresentPort"; }
    void SetTimeout(int) override {}
    int Timeout() const override { return 0; }
    void Open() override { open = true; }
    void Close() override { open = false; }
    int Read(unsigned char*, unsigned) override { return 0; }
    int Write(const unsigned char*, int count) override { return count; }

    bool open = true;
};

class CExitAtSleepClock : public CVirtualClock {
public:
    explicit CExitAtSleepClock(size_t n) : m_n(n) {}
    void SleepMillis(unsigned ms) override
    {
        CVirtualClock::SleepMillis(ms);
        if (Sleeps().size() == m_n)
            DeviceExitSignal().Cancel();
    }

private:
    size_t m_n;
};

} // namespace

TEST(CancelSignal, AWaitEndsWhenCancelledAndFailsAtOnceAfterwards)
{
    CCancelSignal signal;
    EXPECT_TRUE(signal.Wait(1));
    std::thread canceller([&signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal.Cancel();
    });
    EXPECT_FALSE(signal.Wait(14u * 24 * 3600 * 1000)); // two weeks
    canceller.join();
    EXPECT_TRUE(signal.IsCancelled());
    EXPECT_FALSE(signal.Wait(14u * 24 * 3600 * 1000));
    signal.Reset();
    EXPECT_TRUE(signal.Wait(1));
}

TEST(CancelSignal, OnAVirtualClockTheWaitPassesThereAtOnce)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CCancelSignal signal;
    EXPECT_TRUE(signal.Wait(90000));
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>{90000});
    signal.Cancel();
    EXPECT_FALSE(signal.Wait(90000));
    EXPECT_EQ(clock.Sleeps().size(), 1u);
}

TEST(CancelSignal, TheExitCutsTheReconnectionWaitShort)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CExitingPort port;
    EXPECT_FALSE(port.WaitForReconnection());
    // Found at the first attempt, but the exit came with it: no second open,
    // no more waiting.
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{3000, 2000}));
    // Once the exit has begun, a wait for the device ends before it starts.
    EXPECT_FALSE(port.WaitForReconnection());
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(clock.Sleeps().size(), 2u);
    ExitSignal().Reset();
}

// False means the port is closed, whichever of the reconnection's waits the
// exit cuts short: 3000, 2000 before the attempt, 1000 inside it, 1000 after.
TEST(CancelSignal, AReconnectionWaitThatTheExitEndsLeavesThePortClosed)
{
    for (size_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        CExitAtSleepClock clock(n);
        CScopedClock scoped(clock);
        CPresentPort port;
        EXPECT_FALSE(port.WaitForReconnection());
        EXPECT_EQ(clock.Sleeps().size(), n);
        EXPECT_FALSE(port.open);
        DeviceExitSignal().Reset();
    }
}
