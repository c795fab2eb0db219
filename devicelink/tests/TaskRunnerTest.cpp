#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Task.h"
#include "TaskRunner.h"
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared journal of what ran where, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
    }
    std::vector<std::string> Only(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& e : Get())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class RecordingTask : public CTask {
public:
    enum class Outcome { Succeed, Fail, Throw, ThrowInCompletion };

    RecordingTask(Journal& journal, std::string name, Outcome outcome = Outcome::Succeed)
        : m_journal(journal), m_name(std::move(name)), m_outcome(outcome) {}

    bool Run() override
    {
        m_journal.Add("run " + m_name);
        if (m_gate) {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            m_running = true;
            m_gateCv.wait(lock, [this] { return m_open; });
        }
        if (m_outcome == Outcome::Throw)
            throw kzrutil::IOException("boom");
        return m_outcome != Outcome::Fail;
    }
    void OnSuccessInWorker() override { m_journal.Add("worker-success " + m_name); }
    void OnFailureInWorker() override { m_journal.Add("worker-failure " + m_name); }
    void OnSuccess() override
    {
        m_journal.Add("success " + m_name);
        if (m_outcome == Outcome::ThrowInCompletion)
            throw std::runtime_error("completion");
    }
    void OnFailure() override { m_journal.Add("failure " + m_name); }

    // Holds Run until Open is called.
    void Gate() { m_gate = true; }
    bool WaitRunning()
    {
        return PumpEventsUntil([this] {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            return m_running;
        });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_open = true;
        m_gateCv.notify_all();
    }

private:
    Journal& m_journal;
    std::string m_name;
    Outcome m_outcome;
    bool m_gate = false;
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_running = false;
    bool m_open = false;
};

class TaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* thread = new CWorkerThread(&runner);
        ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    void TearDown() override
    {
        if (!runner.IsCancelled())
            runner.queue.Post(nullptr);
        ASSERT_TRUE(PumpEventsUntil([this] { return runner.IsCancelled(); }));
        wxTheApp->ProcessPendingEvents();
    }
    bool Drained(size_t entries)
    {
        return PumpEventsUntil([&] { return journal.Get().size() >= entries; });
    }

    Journal journal;
    CTaskRunner runner;
};

} // namespace

TEST_F(TaskRunnerTest, RunsAndCompletesInPostingOrder)
{
    RecordingTask a(journal, "a"), b(journal, "b", RecordingTask::Outcome::Fail), c(journal, "c");
    for (CTask* t : {static_cast<CTask*>(&a), static_cast<CTask*>(&b), static_cast<CTask*>(&c)})
        ASSERT_EQ(runner.queue.Post(t), 0);
    ASSERT_TRUE(Drained(9));
    std::vector<std::string> runs, completions;
    for (const auto& e : journal.Get()) {
        if (e.rfind("run ", 0) == 0)
            runs.push_back(e);
        else if (e.rfind("success ", 0) == 0 || e.rfind("failure ", 0) == 0)
            completions.push_back(e);
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"run a", "run b", "run c"}));
    EXPECT_EQ(completions, (std::vector<std::string>{"success a", "failure b", "success c"}));
    // The worker hook comes right after the run, before the completion.
    const auto all = journal.Get();
    EXPECT_EQ(all[0], "run a");
    EXPECT_EQ(all[1], "worker-success a");
}

TEST_F(TaskRunnerTest, StopMarkerEndsTheWorkerAndDropsLaterTasks)
{
    RecordingTask first(journal, "first"), second(journal, "second"), late(journal, "late");
    first.Gate();
    runner.queue.Post(&first);
    ASSERT_TRUE(first.WaitRunning());
    runner.queue.Post(&second);
    runner.queue.Post(nullptr);
    runner.queue.Post(&late);
    first.Open();
    ASSERT_TRUE(PumpEventsUntil([this] { return runner.IsCancelled(); }));
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(journal.Only("run "), (std::vector<std::string>{"run first", "run second"}));
    EXPECT_EQ(journal.Only("success "), (std::vector<std::string>{"success first", "success second"}));
    EXPECT_EQ(journal.Get().size(), 6u);
    EXPECT_TRUE(runner.queue.IsEmpty());
    // Once ended, posted tasks stay queued and never run.
    runner.queue.Post(&late);
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(runner.queue.IsEmpty());
}

TEST_F(TaskRunnerTest, UnforcedEnqueueOnlyWhenIdleAndEmpty)
{
    RecordingTask busy(journal, "busy"), other(journal, "other");
    busy.Gate();
    ASSERT_TRUE(runner.Enqueue(&busy, false));
    ASSERT_TRUE(busy.WaitRunning());
    EXPECT_TRUE(runner.IsBusy());
    EXPECT_FALSE(runner.Enqueue(&other, false)); // running
    EXPECT_TRUE(runner.queue.IsEmpty());
    EXPECT_TRUE(runner.Enqueue(&other, true));
    EXPECT_FALSE(runner.Enqueue(&other, false)); // queue holds an entry
    busy.Open();
    ASSERT_TRUE(Drained(6));
    ASSERT_TRUE(PumpEventsUntil([this] { return !runner.IsBusy(); }));
    EXPECT_TRUE(runner.Enqueue(&other, false));
    ASSERT_TRUE(Drained(9));
}

TEST_F(TaskRunnerTest, UnforcedEnqueueNeverQueuesBehindATaskJustTaken)
{
    // Hammer the moment between the worker taking a task and marking itself
    // busy: an unforced enqueue that succeeds must find every earlier run
    // finished. A second thread polling IsBusy keeps the busy lock contended,
    // so a worker that marks itself busy only after taking the task stalls in
    // that gap often enough to be caught, on one core as on many.
    struct CountingTask : CTask {
        std::atomic<int> finished{0};
        bool Run() override
        {
            finished++;
            return true;
        }
    } task;
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop)
            (void)runner.IsBusy();
    });
    int queued = 0;
    bool early = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!early && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64 && !early; ++i) {
            if (runner.Enqueue(&task, false)) {
                early = task.finished.load() < queued;
                queued++;
            }
        }
    }
    stop = true;
    poller.join();
    EXPECT_FALSE(early) << "queued while an earlier run was pending, after " << queued << " tasks";
    ASSERT_TRUE(PumpEventsUntil([&] { return task.finished.load() == queued; }));
}

TEST_F(TaskRunnerTest, ThrowingRunIsLoggedWithoutCompletion)
{
    CCapturedLog log;
    RecordingTask bad(journal, "bad", RecordingTask::Outcome::Throw), next(journal, "next");
    runner.queue.Post(&bad);
    runner.queue.Post(&next);
    ASSERT_TRUE(Drained(4));
    wxLog::FlushActive();
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"run bad", "run next", "worker-success next", "success next"}));
    const auto records = log.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].text, "Call caused an uncaught exception in task!");
    EXPECT_EQ(records[0].level, wxLOG_Error);
    EXPECT_TRUE(PumpEventsUntil([this] { return !runner.IsBusy(); }));
}

TEST_F(TaskRunnerTest, ThrowingCompletionIsLoggedAndTheLoopGoesOn)
{
    CCapturedLog log;
    RecordingTask bad(journal, "bad", RecordingTask::Outcome::ThrowInCompletion), next(journal, "next");
    runner.queue.Post(&bad);
    runner.queue.Post(&next);
    ASSERT_TRUE(Drained(6));
    EXPECT_TRUE(log.Contains("Result call caused an uncaught exception in task!"));
    EXPECT_EQ(journal.Get().back(), "success next");
}

TEST_F(TaskRunnerTest, SameTaskTwiceRunsAndCompletesTwice)
{
    RecordingTask t(journal, "t");
    runner.queue.Post(&t);
    runner.queue.Post(&t);
    ASSERT_TRUE(Drained(6));
    int runs = 0, successes = 0;
    for (const auto& e : journal.Get()) {
        runs += e == "run t";
        successes += e == "success t";
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(successes, 2);
}

TEST_F(TaskRunnerTest, CompletionWithoutTaskDoesNothing)
{
    RecordingTask t(journal, "t");
    wxThreadEvent empty(wxEVT_TASK_RESULT, CTaskRunner::kTaskResultId);
    empty.SetInt(1);
    empty.SetPayload<CTask*>(nullptr);
    runner.AddPendingEvent(empty);
    runner.queue.Post(&t);
    ASSERT_TRUE(Drained(3));
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"run t", "worker-success t", "success t"}));
}
