#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// Every wait and every reading of the time in the library goes through this
// seam, so tests can run reconnection waits, timeouts and progress cadence on
// a virtual clock, instantly and exactly.
class IClock {
public:
    virtual ~IClock() = default;
    // Local wall time, milliseconds since 1970-01-01 00:00 local time. It
    // jumps when the clock is set: only for showing and pacing, never for
    // deadlines.
    virtual uint64_t NowMillis() = 0;
    // Milliseconds from an arbitrary origin, moving only forward: deadlines.
    virtual uint64_t SteadyMillis() = 0;
    virtual void SleepMillis(unsigned ms) = 0;
};

// The process clock: the real one unless a test installed another.
IClock& Clock();
// Installs a clock (not owned); null restores the real clock.
void SetClock(IClock* clock);
// True unless a test installed a clock of its own.
bool IsRealClock();

// Time moves only when someone sleeps on it or a test advances it.
class CVirtualClock : public IClock {
public:
    explicit CVirtualClock(uint64_t start = 1'700'000'000'000ULL) : m_now(start) {}

    uint64_t NowMillis() override { return m_now.load() + m_wallShift.load(); }
    uint64_t SteadyMillis() override { return m_now.load(); }
    void SleepMillis(unsigned ms) override;
    void Advance(uint64_t ms) { m_now += ms; }
    // Sets the wall clock forward (or back, when negative), as a daylight
    // saving change or a manual setting does; steady time goes on as it was.
    void ShiftWall(int64_t ms) { m_wallShift += static_cast<uint64_t>(ms); }

    // The sleeps taken so far, in order.
    std::vector<unsigned> Sleeps() const;
    uint64_t TotalSlept() const;

private:
    std::atomic<uint64_t> m_now;
    std::atomic<uint64_t> m_wallShift{0};
    mutable std::mutex m_mutex;
    std::vector<unsigned> m_sleeps;
};

// Installs a clock for the lifetime of a scope.
class CScopedClock {
public:
    explicit CScopedClock(IClock& clock) { SetClock(&clock); }
    ~CScopedClock() { SetClock(nullptr); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;
};
