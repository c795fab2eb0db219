/*
 * Guards a deque of task pointers with one mutex, and a condition bound to that same mutex wakes
 * Receive after Post or PostIfEmpty. Every call returns kDone, or kFailed when the lock or the
 * condition is not usable.
 */
#include "MessageQueue.h"

CMessageQueue::CMessageQueue()
    : m_condition(m_mutex)
{
}

int CMessageQueue::Post(CTask* task)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return kFailed;
    m_queue.push_back(task);
    m_condition.Signal();
    return kDone;
}

int CMessageQueue::PostIfEmpty(CTask* task, const std::function<bool()>& mayPost)
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return kFailed;
    // mayPost is called only when the queue is empty, and while the lock is held.
    if (!m_queue.empty() || (mayPost && !mayPost()))
        return kNotEmpty;
    m_queue.push_back(task);
    m_condition.Signal();
    return kDone;
}

int CMessageQueue::Clear()
{
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk() || !m_condition.IsOk())
        return kFailed;
    m_queue.clear();
    return kDone;
}

int CMessageQueue::Receive(CTask*& task, const std::function<void(CTask*)>& onTaken)
{
    if (!m_condition.IsOk())
        return kFailed;
    wxMutexLocker lock(m_mutex);
    if (!lock.IsOk())
        return kFailed;
    // Rechecked after each wake, since a wake does not prove an entry is there.
    while (m_queue.empty()) {
        if (m_condition.Wait() != wxCOND_NO_ERROR)
            return kFailed;
    }
    task = m_queue.front();
    m_queue.pop_front();
    if (onTaken)
        onTaken(task);
    return kDone;
}

bool CMessageQueue::IsEmpty()
{
    // A broken condition reports the queue as not empty.
    if (!m_condition.IsOk())
        return false;
    wxMutexLocker lock(m_mutex);
    return lock.IsOk() && m_queue.empty();
}
