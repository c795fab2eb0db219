#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Task.h"
#include "TaskRunner.h"
#include "ThreadEnd.h"
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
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

// Starts a worker on the runner; Stop ends it the way the application does
// (stop marker, wait for the loop to end while completions are delivered),
// then joins the thread, so the runner may go away once it returns.
class CWorker {
public:
    explicit CWorker(CTaskRunner& runner) : m_runner(runner), m_thread(new CWorkerThread(&runner)) {}
    ~CWorker() { Stop(); }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    bool Start() { return m_thread->Run() == wxTHREAD_NO_ERROR; }
    bool Stop()
    {
        if (!m_thread)
            return true;
        if (!m_runner.IsCancelled())
            m_runner.queue.Post(nullptr);
        const bool ended = PumpEventsUntil([this] { return m_runner.IsCancelled(); });
        if (ended) {
            m_thread->Wait();
            delete m_thread;
            m_thread = nullptr;
        }
        // Completions queued just before the end run now.
        wxTheApp->ProcessPendingEvents();
        return ended;
    }

private:
    CTaskRunner& m_runner;
    CWorkerThread* m_thread;
};

// The tasks a test creates belong to the fixture, which outlives the worker
// and every completion the tear-down delivers.
class TaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(worker.Start()); }
    void TearDown() override { ASSERT_TRUE(worker.Stop()); }
    bool Drained(size_t entries)
    {
        return PumpEventsUntil([&] { return journal.Get().size() >= entries; });
    }
    template <class T, class... Args>
    T& Make(Args&&... args)
    {
        tasks.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return static_cast<T&>(*tasks.back());
    }
    RecordingTask& Recording(std::string name, RecordingTask::Outcome outcome = RecordingTask::Outcome::Succeed)
    {
        return Make<RecordingTask>(journal, std::move(name), outcome);
    }

    Journal journal;
    std::vector<std::unique_ptr<CTask>> tasks;
    CTaskRunner runner;
    CWorker worker{runner};
};

} // namespace

TEST_F(TaskRunnerTest, RunsAndCompletesInPostingOrder)
{
    RecordingTask& a = Recording("a");
    RecordingTask& b = Recording("b", RecordingTask::Outcome::Fail);
    RecordingTask& c = Recording("c");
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
    RecordingTask& first = Recording("first");
    RecordingTask& second = Recording("second");
    RecordingTask& late = Recording("late");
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
    RecordingTask& busy = Recording("busy");
    RecordingTask& other = Recording("other");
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
        int completed = 0;
        bool Run() override
        {
            finished++;
            return true;
        }
        void OnSuccess() override { completed++; }
    };
    CountingTask& task = Make<CountingTask>();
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
    ASSERT_TRUE(PumpEventsUntil([&] { return task.finished.load() == queued && task.completed == queued; }));
}

TEST_F(TaskRunnerTest, ThrowingRunIsLoggedWithoutCompletion)
{
    CCapturedLog log;
    RecordingTask& bad = Recording("bad", RecordingTask::Outcome::Throw);
    RecordingTask& next = Recording("next");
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
    RecordingTask& bad = Recording("bad", RecordingTask::Outcome::ThrowInCompletion);
    RecordingTask& next = Recording("next");
    runner.queue.Post(&bad);
    runner.queue.Post(&next);
    ASSERT_TRUE(Drained(6));
    EXPECT_TRUE(log.Contains("Result call caused an uncaught exception in task!"));
    EXPECT_EQ(journal.Get().back(), "success next");
}

TEST_F(TaskRunnerTest, SameTaskTwiceRunsAndCompletesTwice)
{
    RecordingTask& t = Recording("t");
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
    RecordingTask& t = Recording("t");
    wxThreadEvent empty(wxEVT_TASK_RESULT, CTaskRunner::kTaskResultId);
    empty.SetInt(1);
    empty.SetPayload<CTask*>(nullptr);
    runner.AddPendingEvent(empty);
    runner.queue.Post(&t);
    ASSERT_TRUE(Drained(3));
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"run t", "worker-success t", "success t"}));
}

// Starts and stops a runner's worker again and again, each time with a task
// still running when the stop marker arrives, and lets the runner go as soon
// as the stop returns: the worker thread must have ended by then.
TEST(TaskRunnerLifetime, ManyStartsAndStopsWithATaskInFlight)
{
    struct WatchedTask : RecordingTask {
        WatchedTask(Journal& journal, CThreadEnd& end) : RecordingTask(journal, "t"), threadEnd(end) {}
        bool Run() override
        {
            threadEnd.Watch();
            return RecordingTask::Run();
        }
        CThreadEnd& threadEnd;
    };
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE(cycle);
        Journal journal;
        CThreadEnd threadEnd;
        WatchedTask task(journal, threadEnd);
        task.Gate();
        auto runner = std::make_unique<CTaskRunner>();
        {
            CWorker worker(*runner);
            ASSERT_TRUE(worker.Start());
            runner->queue.Post(&task);
            ASSERT_TRUE(task.WaitRunning());
            runner->queue.Post(nullptr);
            task.Open();
            ASSERT_TRUE(worker.Stop());
            EXPECT_TRUE(threadEnd.Ended());
        }
        runner.reset();
        EXPECT_EQ(journal.Get(), (std::vector<std::string>{"run t", "worker-success t", "success t"}));
    }
}

// A completion is the end of its task: from it, the runner must look idle
// unless another task is waiting (a start refused as "busy" there is lost).
TEST_F(TaskRunnerTest, RunnerIsIdleInTheCompletionOfItsLastTask)
{
    struct IdleCheckingTask : CTask {
        explicit IdleCheckingTask(CTaskRunner& r) : runner(r) {}
        bool Run() override { return true; }
        void OnSuccess() override
        {
            ++completions;
            busySeen += runner.IsBusy();
        }
        CTaskRunner& runner;
        int completions = 0;
        int busySeen = 0;
    };
    IdleCheckingTask& task = Make<IdleCheckingTask>(runner);
    constexpr int kRounds = 10000;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_EQ(runner.queue.Post(&task), 0);
        // Delivering pending events in a tight loop meets the completion as soon as it is posted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (task.completions < round && std::chrono::steady_clock::now() < deadline)
            wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(task.completions, round);
    }
    EXPECT_EQ(task.busySeen, 0);
}
