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

// The exit reaches the device's signal at once, unless device work holds
// it; then at the last release, and the wait of a held signal runs on.
TEST(CancelSignal, TheExitReachesTheDeviceSignalAtOnceOrAtTheLastRelease)
{
    struct Case {
        const char* name;
        int holds;
        bool holdAfterExit;
    };
    for (const Case& c : {Case{"no hold", 0, false}, Case{"one hold", 1, false}, Case{"two holds", 2, false},
                          Case{"held after the exit", 1, true}}) {
        SCOPED_TRACE(c.name);
        CCancelSignal device;
        CCancelSignal exit(&device);
        if (!c.holdAfterExit)
            for (int i = 0; i < c.holds; ++i)
                device.Hold();
        exit.Cancel();
        if (c.holdAfterExit)
            device.Hold();
        EXPECT_TRUE(exit.IsCancelled());
        EXPECT_FALSE(exit.Wait(1));
        const bool held = c.holds > 0 && !c.holdAfterExit;
        EXPECT_EQ(device.IsCancelled(), !held);
        EXPECT_EQ(device.Wait(1), held);
        for (int i = 0; i < c.holds; ++i) {
            EXPECT_EQ(device.IsCancelled(), held ? false : true) << "before release " << i;
            device.Release();
        }
        EXPECT_TRUE(device.IsCancelled());
        device.Release(); // one release too many changes nothing
        exit.Reset();
        EXPECT_FALSE(exit.IsCancelled());
        EXPECT_FALSE(device.IsCancelled());
    }
}

TEST(CancelSignal, TheLastReleaseEndsAHeldWait)
{
    CCancelSignal device;
    CCancelSignal exit(&device);
    device.Hold();
    exit.Cancel();
    std::thread releaser([&device] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.Release();
    });
    EXPECT_FALSE(device.Wait(14u * 24 * 3600 * 1000)); // two weeks
    releaser.join();
}

TEST(CancelSignal, AHeldExitLetsTheReconnectionWaitFindTheDevice)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CExitingPort port;
    DeviceExitSignal().Hold();
    EXPECT_TRUE(port.WaitForReconnection());
    EXPECT_TRUE(ExitSignal().IsCancelled());
    EXPECT_FALSE(DeviceExitSignal().IsCancelled());
    DeviceExitSignal().Release();
    EXPECT_TRUE(DeviceExitSignal().IsCancelled());
    EXPECT_FALSE(port.WaitForReconnection());
    ExitSignal().Reset();
    EXPECT_FALSE(DeviceExitSignal().IsCancelled());
}
