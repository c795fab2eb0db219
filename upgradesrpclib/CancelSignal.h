#pragma once

#include <condition_variable>
#include <mutex>

// Set once by the utility's exit, so that a server session ends at once
// instead of holding the worker through a pause or a quiet server.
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

// The one signal of the process: every server session watches it.
CCancelSignal& ServerSessionCancel();
