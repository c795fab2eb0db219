/*
 * Runs the utility's real start-up inside the test process and checks what it leaves behind,
 * mostly through the log file. The checks cover the log file's place and name, the tray icon, the
 * shown main window and the chosen locale. They cover how a second start and a real tray click
 * bring back a hidden window, and how exit, session end and late events wind down. Every test
 * calls Start, which runs OnInit directly; the fixture's teardown exits through the tray icon and
 * waits until both icon and window are gone. Some tests drive the X display through xdotool,
 * xwininfo and awk in a shell.
 */
#include "AppDrivingTest.h"
#include "AppInfo.h"
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "Task.h"
#include "ThreadEnd.h"
#include "TrayIcon.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/taskbar.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so the second start gets this process's environment, including the
// XDG_DATA_HOME the tests read.
extern char** environ;

namespace {

// Must match the title in MainWindowOnScreen's xdotool pattern, because both identify the same
// window.
const wxString kTitle = "QV-734wifi Config Utility V2606.1";

// True only when LOCPATH is set and holds a folder with this locale's name; tests that need a
// locale skip otherwise.
bool LocaleCompiled(const char* name)
{
    const char* path = std::getenv("LOCPATH");
    return path && wxFileName::DirExists(wxString(path) + "/" + name);
}

// The real start-up in this process, ended through the tray icon's exit.
class AppStartupTest : public AppDrivingTest {
protected:
    // OnInit is called directly, with no wx entry point. The flush puts start-up messages in the
    // file before any Log call reads it.
    bool Start()
    {
        const bool ok = wxGetApp().OnInit();
        wxLog::FlushActive();
        return ok;
    }
    // The flush comes first so buffered messages reach the file; the whole file is read on each
    // call, so counts include every line so far.
    std::string Log() const
    {
        wxLog::FlushActive();
        return ReadWholeFile(wxGetApp().LogFilePath());
    }
    // Null once the tray icon is gone, so a call after exit does not touch a deleted tray.
    MainFrame* Frame() const { return wxGetApp().TrayIcon() ? wxGetApp().TrayIcon()->Frame() : nullptr; }
};

TEST_F(AppStartupTest, StartsWithLogFileTrayIconAndShownMainWindow)
{
    ASSERT_TRUE(Start());
    const wxString dir = wxString::FromUTF8(std::getenv("XDG_DATA_HOME")) + "/QV-734wifi Utility";
    EXPECT_EQ(wxFileName(wxGetApp().LogFilePath()).GetPath(), dir);
    // The file name carries today's date as YYYY-MM-DD.
    EXPECT_EQ(wxFileName(wxGetApp().LogFilePath()).GetFullName(),
              "qv734wifiUtility-" + wxDateTime::Now().Format("%Y-%m-%d") + ".log");
    EXPECT_EQ(wxGetApp().GetAppName(), "QV-734wifi Utility");

    ASSERT_NE(Frame(), nullptr);
    EXPECT_TRUE(Frame()->IsShown());
    EXPECT_EQ(Frame()->GetTitle(), kTitle);
    EXPECT_TRUE(wxGetApp().TrayIcon()->IsIconInstalled());

    const std::string log = Log();
    const size_t start = Find(log, "(M): QV-734wifi Utility V2606.1 starting...\r\n");
    const size_t language = Find(log, "(M): System language:en_GB\r\n");
    const size_t icon = Find(log, "(M): Icon installed.\r\n");
    const size_t shown = Find(log, "(M): Showing frame.\r\n");
    // Find gives npos for a missing line, and npos is the largest size_t; a missing later line
    // therefore also fails the EXPECT_LT checks below.
    ASSERT_NE(start, std::string::npos) << log;
    // Only the first line end is checked: its LF must directly follow a CR.
    EXPECT_EQ(log.find("\r\n"), log.find('\n') - 1) << "CR LF line ends";
    EXPECT_LT(start, language) << log;
    EXPECT_LT(language, icon) << log;
    EXPECT_LT(icon, shown) << log;
    EXPECT_EQ(Find(log, "Catalog failed to load."), std::string::npos) << log;
    EXPECT_EQ(Find(log, "Locale init failed"), std::string::npos) << log;
}

// Asks the X server rather than the toolkit's flags; the pattern is anchored at both ends, so a
// window whose title merely contains this one does not match.
bool MainWindowOnScreen()
{
    return std::system("xdotool search --onlyvisible --name '^QV-734wifi Config Utility V2606.1$' >/dev/null") == 0;
}

// Hides the frame the way the utility does. The toolkit takes a late map
// notification of the first show for a show again, so the frame is hidden
// once it is really on the screen, and again if that notification came after.
bool HideShownFrame(MainFrame* frame)
{
    if (!RunEventLoopUntil(MainWindowOnScreen))
        return false;
    frame->Hide();
    // Hide is called again on each poll, because a late map notice can mark the frame shown again;
    // the loop ends only when the toolkit and X both have it hidden.
    return RunEventLoopUntil([frame] {
        if (frame->IsShown())
            frame->Hide();
        return !frame->IsShown() && !MainWindowOnScreen();
    });
}

// The id of the tray host's window that holds our icon, or empty.
std::string TrayIconSocket()
{
    // Lists the children of the first window named exactly "panel" and prints the id of the first
    // child whose size is 10 to 99 pixels on each side.
    FILE* out = popen("xwininfo -children -id $(xdotool search --name '^panel$' | head -n1) 2>/dev/null | "
                      "awk '$1 ~ /^0x/ && / [1-9][0-9]x[1-9][0-9]\\+/ { print $1; exit }'",
                      "r");
    if (!out)
        return "";
    char id[64] = "";
    const bool read = fgets(id, sizeof id, out) != nullptr;
    pclose(out);
    std::string text = read ? id : "";
    // Trims the newline and spaces that fgets leaves at the end.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

TEST_F(AppStartupTest, RealLeftClickOnTheTrayIconShowsTheHiddenFrame)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(HideShownFrame(Frame()));
    // The icon is the only one in the tray host's panel: once it is embedded
    // (a socket window of icon size in the panel), click its middle.
    ASSERT_TRUE(RunEventLoopUntil([] { return !TrayIconSocket().empty(); })) << "icon not embedded";
    // The eval sets X, Y, WIDTH and HEIGHT from the shell output; for example, X=100 and WIDTH=24
    // puts the click at x=112.
    const std::string click = "eval $(xdotool getwindowgeometry --shell " + TrayIconSocket() +
                              ") && xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    // The click's own show is the second "Showing frame.": the toolkit may mark
    // the frame shown by itself when a late map notice of the first show arrives.
    EXPECT_TRUE(RunEventLoopUntil([this] { return CountOf(Log(), "(M): Showing frame.\r\n") == 2u; })) << Log();
    EXPECT_TRUE(Frame()->IsShown());
}

// The built utility started again beside this instance; its exit status, or -1.
int RunSecondStart()
{
    char* argv[] = {const_cast<char*>(QV_UTILITY_PATH), nullptr};
    pid_t pid;
    // QV_UTILITY_PATH is the built executable's path, given to the test at build time.
    if (posix_spawn(&pid, QV_UTILITY_PATH, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    bool ended = false;
    // This instance answers the second start from its event loop.
    if (!RunEventLoopUntil([&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); }, 60000)) {
        // After 60 s the child is killed and reaped, so no zombie is left.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AppStartupTest, SecondStartShowsTheFrameThatTheUtilityHid)
{
    ASSERT_TRUE(Start());
    // Hidden the way the WiFi tests window and the firmware update hide it.
    ASSERT_TRUE(HideShownFrame(Frame()));

    EXPECT_EQ(RunSecondStart(), 255) << "start-up refused, without a box to wait on";
    EXPECT_TRUE(Frame()->IsShown());
    EXPECT_TRUE(RunEventLoopUntil(MainWindowOnScreen));
    // Two shows: the first start's own show and the one the second start asked for.
    EXPECT_EQ(CountOf(Log(), "(M): Showing frame.\r\n"), 2u) << Log();

    // Once more while it is shown: the same answer, nothing else changes.
    EXPECT_EQ(RunSecondStart(), 255);
    EXPECT_TRUE(Frame()->IsShown());
    // A request while the frame is shown still reaches the show call, which logs a third time.
    EXPECT_EQ(CountOf(Log(), "(M): Showing frame.\r\n"), 3u) << Log();
}

// Checks that a start under de_DE leaves C-style number formatting in snprintf, wxString::Format
// and strtod.
TEST_F(AppStartupTest, NumbersKeepTheDecimalPointUnderACommaLocale)
{
    if (!LocaleCompiled("de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE locale not available";
    // Set before Start so that locale detection sees it; each test runs in its own process, so the
    // setting goes no further.
    setenv("LANG", "de_DE.UTF-8", 1);
    ASSERT_TRUE(Start());
    EXPECT_NE(Find(Log(), "(M): System language:de_DE\r\n"), std::string::npos) << Log();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.25);
    EXPECT_STREQ(text, "1.25");
    EXPECT_EQ(wxString::Format("%.1f", 2.5), "2.5");
    EXPECT_EQ(std::strtod("3.75", nullptr), 3.75);
}

TEST_F(AppStartupTest, RightToLeftLanguageFallsBackToEnglish)
{
    if (!LocaleCompiled("ar_EG.UTF-8"))
        GTEST_SKIP() << "ar_EG locale not available";
    setenv("LANG", "ar_EG.UTF-8", 1);
    ASSERT_TRUE(Start());
    const std::string log = Log();
    const size_t rtl = Find(log, "(M): No rtl locale support for ar_EG, using ENGLISH...\r\n");
    ASSERT_NE(rtl, std::string::npos) << log;
    EXPECT_GT(Find(log, "(M): System language:en_GB\r\n"), rtl) << log;
    EXPECT_EQ(Frame()->GetTitle(), kTitle);
}

TEST_F(AppStartupTest, UnknownLanguageFallsBackToEnglish)
{
    setenv("LANG", "qq_QQ.UTF-8", 1);
    ASSERT_TRUE(Start());
    // qq_QQ is no known language, so the locale falls back to en_GB.
    EXPECT_EQ(wxGetApp().Locale().GetCanonicalName(), "en_GB");
    const std::string log = Log();
    const size_t none = Find(log, "(M): No system locale info, using ENGLISH...\r\n");
    ASSERT_NE(none, std::string::npos) << log;
    EXPECT_GT(Find(log, "(M): System language:en_GB\r\n"), none) << log;
}

// Work that records the order of its completion against the exit's steps.
struct CRecordingTask : CTask {
    // Run on the GUI thread by OnSuccess after the work is done; tests use it to record state or
    // to call exit again.
    std::function<void()> onSuccess;
    // 30 ms by default, so an exit finds the tasks still queued or running.
    int runMs = 30;
    // Atomic because the worker writes it and the GUI thread's busy loop reads it.
    std::atomic<bool> ran{false};
    CThreadEnd* workerEnd = nullptr;
    bool Run() override
    {
        // Called on the worker thread, so that workerEnd can later tell the test, through Ended,
        // whether that thread has ended.
        if (workerEnd)
            workerEnd->Watch();
        wxMilliSleep(runMs);
        ran = true;
        return true;
    }
    void OnSuccess() override
    {
        if (onSuccess)
            onSuccess();
    }
};

TEST_F(AppStartupTest, ExitLetsQueuedTasksCompleteBeforeTheWindowsClose)
{
    ASSERT_TRUE(Start());
    CTaskRunner& runner = wxGetApp().TaskRunner();
    CRecordingTask tasks[3];
    CThreadEnd workerEnd;
    tasks[0].workerEnd = &workerEnd;
    std::vector<bool> frameAlive;
    for (int i = 0; i < 3; ++i) {
        tasks[i].onSuccess = [this, i, &frameAlive] {
            MainFrame* frame = Frame();
            frameAlive.push_back(frame && !frame->IsClosing());
            wxLogMessage("task %d done", i);
        };
        ASSERT_TRUE(runner.Enqueue(&tasks[i], true));
    }
    // Exit is sent as a menu event with ID_EXIT, the path the tray menu's item takes; ProcessEvent
    // returns only when that exit has done its work.
    wxCommandEvent exit(wxEVT_MENU, CTrayIcon::ID_EXIT);
    wxGetApp().TrayIcon()->ProcessEvent(exit);

    EXPECT_TRUE(runner.IsCancelled());
    EXPECT_TRUE(workerEnd.Ended()) << "the worker thread has ended by the end of the exit";
    // One true per task: every completion saw the frame present and not closing.
    EXPECT_EQ(frameAlive, std::vector<bool>({true, true, true}));
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon() && !FindTopLevelByTitle(kTitle); }));
    const std::string log = Log();
    const size_t exiting = Find(log, "(M): Exiting system tray.\r\n");
    ASSERT_NE(exiting, std::string::npos) << log;
    // previous carries forward, so each done line must follow the one before it and all must
    // follow the exit line.
    size_t previous = exiting;
    for (int i = 0; i < 3; ++i) {
        const size_t done = Find(log, "(M): task " + std::to_string(i) + " done\r\n");
        EXPECT_GT(done, previous) << log;
        previous = done;
    }
}

TEST_F(AppStartupTest, TheLastCompletionRunsWhileTheFrameStillExists)
{
    ASSERT_TRUE(Start());
    CRecordingTask task;
    task.runMs = 0;
    bool sawLiveFrame = false;
    task.onSuccess = [&] { sawLiveFrame = Frame() && !Frame()->IsClosing(); };
    ASSERT_TRUE(wxGetApp().TaskRunner().Enqueue(&task, true));
    // The wait sleeps without running events, so the queued completion cannot be delivered before
    // Exit is called.
    while (!task.ran)
        wxMilliSleep(1); // done in the worker, its completion still queued
    wxGetApp().TrayIcon()->Exit();
    EXPECT_TRUE(sawLiveFrame);
}

TEST_F(AppStartupTest, ExitRequestedTwiceRunsOnce)
{
    ASSERT_TRUE(Start());
    CRecordingTask task;
    int closes = 0;
    // The main window's close arrives while the exit waits for this task.
    task.onSuccess = [&] {
        ++closes;
        Frame()->Close();
        wxGetApp().TrayIcon()->Exit();
    };
    ASSERT_TRUE(wxGetApp().TaskRunner().Enqueue(&task, true));
    wxGetApp().TrayIcon()->Exit();
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon() && !FindTopLevelByTitle(kTitle); }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(CountOf(Log(), "Exiting system tray."), 1u);
}

TEST_F(AppStartupTest, ExitAskedForDuringAYieldWaitsUntilTheYieldReturns)
{
    ASSERT_TRUE(Start());
    CTrayIcon* tray = wxGetApp().TrayIcon();
    bool exitingInsideYield = true;
    bool exitingAfterYield = true;
    bool yielded = false;
    // The outer call yields, and the inner call, queued first, runs inside that yield; the test
    // expects the exit to be deferred, not started, both inside the yield and just after it.
    tray->CallAfter([&] {
        tray->CallAfter([&] {
            tray->Exit();
            exitingInsideYield = tray->IsExiting();
        });
        wxTheApp->Yield();
        exitingAfterYield = tray->IsExiting();
        yielded = true;
    });
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon() && !FindTopLevelByTitle(kTitle); }));
    EXPECT_TRUE(yielded);
    EXPECT_FALSE(exitingInsideYield);
    EXPECT_FALSE(exitingAfterYield);
    EXPECT_EQ(CountOf(Log(), "Exiting system tray."), 1u);
}

TEST_F(AppStartupTest, EndOfSessionSignalLogsBothHandlersThenExits)
{
    ASSERT_TRUE(Start());
    // Raised in this very process, so the utility's own SIGTERM handling runs.
    std::raise(SIGTERM);
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon() && !FindTopLevelByTitle(kTitle); }));
    const std::string log = Log();
    const size_t query = Find(log, "(M): Query end session\r\n");
    const size_t end = Find(log, "(M): End session\r\n");
    const size_t exiting = Find(log, "(M): Exiting system tray.\r\n");
    ASSERT_NE(query, std::string::npos) << log;
    EXPECT_LT(query, end);
    EXPECT_LT(end, exiting);
    EXPECT_NE(exiting, std::string::npos);
}

TEST_F(AppStartupTest, EventsForTheTrayAfterItIsGoneReachNothing)
{
    ASSERT_TRUE(Start());
    wxGetApp().TrayIcon()->Exit();
    ASSERT_TRUE(RunEventLoopUntil([] { return !wxGetApp().TrayIcon(); }));
    // A late progress report and a second session end find no tray icon.
    wxCommandEvent progress(wxEVT_BUTTON, CTrayIcon::ID_UPDATE_PROGRESS);
    wxGetApp().TaskRunner().ProcessEvent(progress);
    wxGetApp().EndSession();
    EXPECT_EQ(CountOf(Log(), "Exiting system tray."), 1u);
}

} // namespace
