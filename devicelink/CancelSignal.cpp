#include "CancelSignal.h"

#include "Clock.h"

#include <chrono>

void CCancelSignal::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isCancelled = true;
    }
    m_cancelled.notify_all();
}

bool CCancelSignal::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isCancelled;
}

void CCancelSignal::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isCancelled = false;
}

bool CCancelSignal::Wait(unsigned ms)
{
    // A test's virtual clock passes the time at once.
    if (!IsRealClock()) {
        if (IsCancelled())
            return false;
        Clock().SleepMillis(ms);
        return !IsCancelled();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cancelled.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_isCancelled; });
}

CCancelSignal& ExitSignal()
{
    static CCancelSignal signal;
    return signal;
}

CCancelSignal& DeviceExitSignal()
{
    return ExitSignal();
}
