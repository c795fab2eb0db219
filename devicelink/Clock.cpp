/*
 * Keeps one process-wide atomic clock pointer, where null means the platform's local clock.
 * CVirtualClock advances only when slept on or advanced, and it records each sleep under a mutex.
 */
#include "Clock.h"

#include "platform/LocalClock.h"

#include <numeric>

namespace {
std::atomic<IClock*> g_clock{nullptr};
}

IClock& Clock()
{
    IClock* clock = g_clock.load();
    // When no clock is installed, calls go to platform::LocalClock().
    return clock ? *clock : platform::LocalClock();
}

void SetClock(IClock* clock)
{
    g_clock.store(clock);
}

bool IsRealClock()
{
    return g_clock.load() == nullptr;
}

void CVirtualClock::SleepMillis(unsigned ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(ms);
    }
    // m_now is atomic, so it is advanced outside the lock that guards the sleep list.
    m_now += ms;
}

std::vector<unsigned> CVirtualClock::Sleeps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

uint64_t CVirtualClock::TotalSlept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::accumulate(m_sleeps.begin(), m_sleeps.end(), uint64_t{0});
}
