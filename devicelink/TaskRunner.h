#pragma once

#include "MessageQueue.h"
#include "Runnable.h"

#include <wx/event.h>
#include <wx/thread.h>

class CTask;

// The completion of a task: id kTaskResultId, int 0 after success and 1 after
// failure, the task pointer as payload. wxThreadEvent rather than a command
// event because this library links wxBase only.
wxDECLARE_EVENT(wxEVT_TASK_RESULT, wxThreadEvent);

// The single background worker and its queue. Locks: the task lock guards
// cancelled, the busy lock guards busy, the queue's mutex guards the queue.
// The only nesting is queue lock, then busy lock (taking a task marks the
// runner busy under the queue lock, and the unforced enqueue reads busy under
// it), so a task that was just taken is never mistaken for an idle runner.
class CTaskRunner : public wxEvtHandler, public CRunnable {
public:
    static constexpr int kTaskResultId = 10000;

    CTaskRunner() = default;

    bool IsBusy() const;
    // Without force, queues only when the runner is idle and its queue empty.
    bool Enqueue(CTask* task, bool force);
    // The worker loop; runs on the worker thread until the stop marker.
    void Run() override;

    CMessageQueue queue;

private:
    void OnTaskResult(wxThreadEvent& event);
    void SetBusy(bool busy);
    void EndTask();
    void PostCompletion(CTask* task, bool failed);

    bool m_busy = false;
    // Tasks the worker is done with; a completion is delivered only once its
    // task counts here, so the runner no longer looks busy with it.
    unsigned long m_finished = 0;
    mutable wxMutex m_busyLock;
    wxCondition m_taskEnded{m_busyLock};

    wxDECLARE_EVENT_TABLE();
};
