/*
 * Runs queued tasks on the worker thread and delivers their completions back through this
 * handler's events. Run takes each task under the queue lock and marks the runner busy, then runs
 * it and posts a completion that carries a sequence number. Only after that does EndTask count the
 * task as finished. On the GUI side, OnTaskResult waits for that count before calling OnSuccess or
 * OnFailure. A null task stops the loop and drops everything queued behind it.
 */
#include "TaskRunner.h"

#include "Task.h"

#include <wx/log.h>

wxDEFINE_EVENT(wxEVT_TASK_RESULT, wxThreadEvent);

wxBEGIN_EVENT_TABLE(CTaskRunner, wxEvtHandler)
    wx__DECLARE_EVT1(wxEVT_TASK_RESULT, CTaskRunner::kTaskResultId, wxThreadEventHandler(CTaskRunner::OnTaskResult))
wxEND_EVENT_TABLE()

bool CTaskRunner::IsBusy() const
{
    wxMutexLocker lock(m_busyLock);
    return m_busy;
}

void CTaskRunner::SetBusy(bool busy)
{
    wxMutexLocker lock(m_busyLock);
    m_busy = busy;
}

bool CTaskRunner::Enqueue(CTask* task, bool force)
{
    if (force)
        return queue.Post(task) == CMessageQueue::kDone;
    // Unforced, the task is queued only if the queue is empty and the runner is not busy, both
    // checked under the queue lock.
    return queue.PostIfEmpty(task, [this] { return !IsBusy(); }) == CMessageQueue::kDone;
}

void CTaskRunner::Run()
{
    while (!IsCancelled()) {
        CTask* task = nullptr;
        const auto markBusy = [this](CTask* taken) {
            // The null stop marker does not mark the runner busy.
            if (taken)
                SetBusy(true);
        };
        // A failed receive goes back to the cancel check.
        if (queue.Receive(task, markBusy) != CMessageQueue::kDone)
            continue;
        if (!task) {
            queue.Clear(); // tasks behind the stop marker never run
            Cancel();
            continue;
        }
        try {
            if (task->Run()) {
                task->OnSuccessInWorker();
                PostCompletion(task, false);
            } else {
                task->OnFailureInWorker();
                PostCompletion(task, true);
            }
        } catch (...) {
            wxLogError("Call caused an uncaught exception in task!");
        }
        // Reached after an exception too, so busy is always cleared and the count raised.
        EndTask();
    }
    Cancel();
}

void CTaskRunner::EndTask()
{
    wxMutexLocker lock(m_busyLock);
    m_busy = false;
    ++m_finished;
    m_taskEnded.Broadcast();
}

// Posted before the worker counts the task as ended, so that a GUI thread
// that waits for the runner to be idle finds the completion already queued.
void CTaskRunner::PostCompletion(CTask* task, bool failed)
{
    wxThreadEvent event(wxEVT_TASK_RESULT, kTaskResultId);
    event.SetInt(failed ? 1 : 0);
    event.SetPayload(task);
    {
        wxMutexLocker lock(m_busyLock);
        // The number this task will have once ended. Example: m_finished 4 gives 5, and
        // OnTaskResult waits until EndTask raises m_finished to 5.
        event.SetExtraLong(static_cast<long>(m_finished + 1));
    }
    AddPendingEvent(event);
}

void CTaskRunner::OnTaskResult(wxThreadEvent& event)
{
    CTask* task = event.GetPayload<CTask*>();
    if (!task)
        return;
    {
        // The worker marks the task ended right after posting this.
        wxMutexLocker lock(m_busyLock);
        // Waits in a loop because a wake may come before the count is reached.
        while (m_finished < static_cast<unsigned long>(event.GetExtraLong()))
            m_taskEnded.Wait();
    }
    try {
        if (event.GetInt() == 1)
            task->OnFailure();
        else
            task->OnSuccess();
    } catch (...) {
        wxLogError("Result call caused an uncaught exception in task!");
    }
}
