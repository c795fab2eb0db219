#pragma once

#include <Clock.h>

#include <atomic>
#include <cstdint>

// Time moves only by sleeping, and no sleep is kept: a fuzz run sleeps
// millions of times.
class CFuzzClock : public IClock {
public:
    uint64_t NowMillis() override { return m_now.load(); }
    uint64_t SteadyMillis() override { return m_now.load(); }
    void SleepMillis(unsigned ms) override { m_now += ms; }

private:
    std::atomic<uint64_t> m_now{1'700'000'000'000ULL};
};

// What every fuzz target needs once per process: the toolkit's base
// library, a log target that formats every message and shows none, and a
// virtual clock, so that timeouts and waits cost nothing.
class CFuzzEnvironment {
public:
    // Set up on first use; lives until the process ends.
    static CFuzzEnvironment& Get();

    CFuzzClock& Clock() { return m_clock; }

private:
    CFuzzEnvironment();

    CFuzzClock m_clock;
};
