#pragma once

#include <condition_variable>
#include <mutex>

// Set once by the utility's exit, so that the worker's long waits (a server's
// pause, a quiet server, the device's reconnection) end at once instead of
// holding up the exit.
class CCancelSignal {
public:
    void Cancel();
    bool IsCancelled() const;
    // Not cancelled again; for tests, which reuse the process's signal.
    void Reset();
    // Waits ms milliseconds on the process clock, or until the signal is
    // cancelled; false when it was cancelled, before or during the wait.
    bool Wait(unsigned ms);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    bool m_isCancelled = false;
};

// The one signal of the process, which the utility's exit sets.
CCancelSignal& ExitSignal();

// The signal that the device layer's waits end on (reads, the reconnection
// wait). For now the exit's own signal.
CCancelSignal& DeviceExitSignal();
