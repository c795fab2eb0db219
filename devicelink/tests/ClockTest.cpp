/*
 * Checks the virtual clock's wall and steady times, and the real clock against local time.
 */
#include "Clock.h"
#include "Utility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

TEST(Clock, VirtualClockMovesOnlyWhenSleptOnOrAdvanced)
{
    CVirtualClock clock(1000);
    CScopedClock scoped(clock);
    EXPECT_EQ(GetLocalTimeMillis(), 1000u);
    Clock().SleepMillis(250);
    clock.Advance(50);
    // 1000 + 250 slept + 50 advanced; Advance is not recorded as a sleep.
    EXPECT_EQ(GetLocalTimeMillis(), 1300u);
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>{250});
    EXPECT_EQ(clock.TotalSlept(), 250u);
}

TEST(Clock, TheVirtualClockKeepsSteadyTimeWhenItsWallClockIsSet)
{
    CVirtualClock clock(10'000'000);
    EXPECT_EQ(clock.SteadyMillis(), 10'000'000u);
    clock.SleepMillis(250);
    clock.Advance(50);
    EXPECT_EQ(clock.NowMillis(), 10'000'300u);
    EXPECT_EQ(clock.SteadyMillis(), 10'000'300u);
    // ShiftWall moves only wall time: 10,000,300 + 3,600,000, while steady time stays put.
    clock.ShiftWall(3'600'000);
    EXPECT_EQ(clock.NowMillis(), 13'600'300u);
    EXPECT_EQ(clock.SteadyMillis(), 10'000'300u);
    clock.ShiftWall(-7'200'000);
    clock.Advance(1);
    // 13,600,300 - 7,200,000 + 1; steady time gains only the 1.
    EXPECT_EQ(clock.NowMillis(), 6'400'301u);
    EXPECT_EQ(clock.SteadyMillis(), 10'000'301u);
}

TEST(Clock, RealClockIsLocalWallTime)
{
    SetClock(nullptr);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // UTC seconds plus the local offset, in ms; the 2000 ms bound covers time()'s whole seconds
    // and a tick between the reads.
    const int64_t expected = (static_cast<int64_t>(now) + local.tm_gmtoff) * 1000;
    const int64_t got = static_cast<int64_t>(GetLocalTimeMillis());
    EXPECT_LT(std::llabs(got - expected), 2000);
}
