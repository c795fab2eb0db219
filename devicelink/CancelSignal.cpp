/*
 * Keeps a cancel flag under a mutex, and a condition variable wakes Wait as soon as the flag is
 * set. A hold count defers a cancel until the last Release. Cancel and Reset are passed on to the
 * follower. ExitSignal follows DeviceExitSignal.
 */
#include "CancelSignal.h"

#include "Clock.h"

#include <chrono>

CCancelSignal::CCancelSignal(CCancelSignal* follower)
    : m_follower(follower)
{
}

void CCancelSignal::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Holding this signal does not hold back the follower: Cancel still calls it at once
        // below, and only the follower's own holds can defer it.
        if (m_holds > 0)
            m_cancelPending = true;
        else
            m_isCancelled = true;
    }
    m_cancelled.notify_all();
    if (m_follower)
        m_follower->Cancel();
}

bool CCancelSignal::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isCancelled;
}

void CCancelSignal::Hold()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_holds;
}

void CCancelSignal::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A Release without a matching Hold is ignored. Only the release that brings the count to
        // zero turns a pending cancel into a real one.
        if (m_holds == 0 || --m_holds > 0 || !m_cancelPending)
            return;
        m_cancelPending = false;
        m_isCancelled = true;
    }
    m_cancelled.notify_all();
}

void CCancelSignal::Reset()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isCancelled = false;
        m_cancelPending = false;
    }
    // The hold count is left as it is, so a test that leaves a hold open affects the next test.
    if (m_follower)
        m_follower->Reset();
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
    // wait_for returns the predicate, which is true when cancelled; the negation gives false on a
    // cancel.
    return !m_cancelled.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_isCancelled; });
}

CCancelSignal& ExitSignal()
{
    // Cancelling the exit signal therefore also cancels the device signal, unless a Hold on the
    // device signal defers it.
    static CCancelSignal signal(&DeviceExitSignal());
    return signal;
}

CCancelSignal& DeviceExitSignal()
{
    static CCancelSignal signal;
    return signal;
}
