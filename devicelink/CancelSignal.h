#pragma once

#include <condition_variable>
#include <mutex>

// Set once by the utility's exit, so that the worker's long waits (a server's
// pause, a quiet server, the device's reconnection) end at once instead of
// holding up the exit.
class CCancelSignal {
public:
    // A cancel of this signal is passed on to follower, when there is one.
    explicit CCancelSignal(CCancelSignal* follower = nullptr);

    // While the signal is held, a cancel takes effect only at the last release.
    void Cancel();
    bool IsCancelled() const;
    void Hold();
    void Release();
    // Not cancelled again, nor the follower; for tests, which reuse the
    // process's signal.
    void Reset();
    // Waits ms milliseconds on the process clock, or until the signal is
    // cancelled; false when it was cancelled, before or during the wait.
    bool Wait(unsigned ms);

private:
    CCancelSignal* const m_follower;
    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    bool m_isCancelled = false;
    bool m_cancelPending = false;
    int m_holds = 0;
};

// The one signal of the process, which the utility's exit sets.
CCancelSignal& ExitSignal();

// The signal that the device layer's waits end on (reads, the reconnection
// wait). The exit cancels it at once, unless a firmware update holds it: a
// transfer cut in half can leave the interface without firmware, so its
// device work runs to its end and the signal follows when the hold ends.
CCancelSignal& DeviceExitSignal();
