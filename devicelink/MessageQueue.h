#pragma once

#include <wx/thread.h>

#include <deque>
#include <functional>

class CTask;

// Thread-safe FIFO of task pointers; a null pointer is the stop marker.
// Results: 0 done, 2 failure, 3 not done because the queue is not empty.
class CMessageQueue {
public:
    enum { kDone = 0, kFailed = 2, kNotEmpty = 3 };

    CMessageQueue();

    int Post(CTask* task);
    // Pushes only into an empty queue, and only when mayPost (called under the
    // queue lock) agrees.
    int PostIfEmpty(CTask* task, const std::function<bool()>& mayPost = nullptr);
    int Clear();
    // Waits for an entry; onTaken runs under the queue lock as the entry is
    // popped, so the taker can mark itself busy before anyone sees the queue empty.
    int Receive(CTask*& task, const std::function<void(CTask*)>& onTaken = nullptr);
    bool IsEmpty();

private:
    wxMutex m_mutex;
    wxCondition m_condition;
    std::deque<CTask*> m_queue;
};
