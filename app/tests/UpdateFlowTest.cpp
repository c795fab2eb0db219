// The update check and the firmware update through the real tray icon and
// tasks, against the local update server and the simulated interface (its
// in-process port), on a virtual clock so that reconnection waits pass at once.
#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"
#include "UpdateServerSettings.h"
#include "WorkerThread.h"
#include "platform/Browser.h"
#include "platform/Notification.h"
#include "platform/RuntimeDirectory.h"

#include "Clock.h"
#include "EventLoopHelpers.h"

#include "DemoScenario.h"
#include "TestCertificates.h"
#include "TestUpdateServer.h"
#include "UtilityProcess.h"

#include <Device.h>
#include <Exchange.h>
#include <InProcessPort.h>

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/snglinst.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status // Xlib's, which would hide CScriptedReply::Status

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <regex>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Request = lumorarpc::pbRequest;
using Response = lumorarpc::pbResponse;

// Drives the tray icon's update check and firmware update end to end. Each test gets a fixture
// that installs a virtual clock, routes the update server task's port to an in-process simulated
// device, records notifications and browser launches, starts a worker thread and a tray icon, and
// points the stored server settings at the local test server and its CA file. A test starts a
// check or an update, runs the event loop until the task is no longer in flight, then compares the
// dialog's title, page text and button, the requests the server recorded and the device's record.
// Event filters collect the pages that dialogs show, and a re-executed copy of the test program
// holds the PC application's single-instance lock. A derived fixture runs under a real window
// manager: it closes dialogs from their title bar while a gate holds the server's answers back.
struct CNotice {
    std::string title;
    std::string text;
    int timeoutMs;
};

// Builds an update answer that carries the page; 0 and 1 set fwUpdateAvailable to false and true.
Response UpdateReply(const std::string& html, int available)
{
    Response response;
    response.set_type(Response::EUpdateResponse);
    auto* update = response.mutable_updateresponse();
    update->set_updatehtml(html);
    // Only a non-negative value sets the field, so -1 gives an answer without it, the case in
    // which the dialog keeps its OK label.
    if (available >= 0)
        update->set_fwupdateavailable(available != 0);
    return response;
}

// The maker's PC application's lock, held by another process as it would
// be: this test program started again, which holds the lock before main.
const char* const kHoldLockVariable = "QV_TEST_HOLD_PC_APPLICATION_LOCK";

// Runs during static initialisation, before main. In an ordinary run the variable is unset and the
// result is false. In the child that CPcApplicationLock starts, it takes the lock, writes 'y' to
// stdout if it got the lock or 'n' if another process had it, then waits on stdin and exits
// without ever reaching main.
const bool g_lockHolder = [] {
    if (!std::getenv(kHoldLockVariable))
        return false;
    // The checker lives in this block, so it holds the lock for the whole wait below.
    wxSingleInstanceChecker lock("QV-734", PrivateRuntimeDirectory());
    const char byte = lock.IsAnotherRunning() ? 'n' : 'y';
    (void)!write(1, &byte, 1);
    char ignored;
    // read returns 0 once the parent closes its write end (or -1 on error), and that ends the
    // wait.
    while (read(0, &ignored, 1) > 0) {
    }
    // _exit ends the child here, so no test runs in it; the return below is never reached.
    _exit(0);
    return true;
}();

// Holds the PC application's lock in a child process for as long as the object lives. The
// constructor forks, re-executes this program with the hold variable set so that g_lockHolder
// takes the lock, and waits for its one-byte answer. The destructor closes the child's stdin,
// which ends the child's wait, and reaps it.
class CPcApplicationLock {
public:
    CPcApplicationLock()
    {
        int toChild[2], fromChild[2];
        // If a pipe cannot be made, no child is started: the pid stays -1, the byte check never
        // runs, and the test goes on without the lock.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // In the child the pipe ends become stdin and stdout. dup2's copies do not carry
            // close-on-exec, so they survive the exec while the originals close.
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            setenv(kHoldLockVariable, "1", 1);
            // /proc/self/exe re-runs this same test binary, whose static initialisation then takes
            // the holder's path; 127 is the exit status if the exec fails.
            execl("/proc/self/exe", "lock-holder", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the ends it does not use, so a child that exits without answering
        // gives the parent's read end-of-file instead of a hang.
        close(toChild[0]);
        close(fromChild[1]);
        m_release = toChild[1];
        char byte = 0;
        (void)!read(fromChild[0], &byte, 1);
        close(fromChild[0]);
        EXPECT_EQ(byte, 'y');
    }
    ~CPcApplicationLock()
    {
        // Closing the only write end of the child's stdin makes its read return 0, so the child
        // exits and waitpid returns.
        close(m_release);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// The page of every html dialog shown while it lives.
class CShownDialogs : public wxEventFilter {
public:
    CShownDialogs() { wxEvtHandler::AddFilter(this); }
    ~CShownDialogs() override { wxEvtHandler::RemoveFilter(this); }
    // Sees every event before its handlers do. Only a show (not a hide) whose object is a
    // CHtmlDialog records that dialog's page source, and Event_Skip lets each event go on
    // unchanged.
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
            if (auto* dialog = dynamic_cast<CHtmlDialog*>(event.GetEventObject()))
                pages.push_back(dialog->HtmlWindow()->GetParser()->GetSource()->utf8_string());
        return Event_Skip;
    }

    std::vector<std::string> pages;
};

// The distinct pages a dialog shows, in order: each is read before every
// event the GUI thread handles, so a page that one handler sets and the next
// replaces is still seen.
class CPageSequence : public wxEventFilter {
public:
    explicit CPageSequence(std::function<std::string()> page) : m_page(std::move(page))
    {
        wxEvtHandler::AddFilter(this);
    }
    ~CPageSequence() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent&) override
    {
        // Events processed on other threads are ignored, because m_page reads the dialog that
        // belongs to the GUI thread.
        if (wxThread::IsMain())
            Note();
        return Event_Skip;
    }
    // Appends the page only when it differs from the last entry, so many events on one page leave
    // a single entry. Tests also call it directly, right after creating the filter and after the
    // run, to catch the first and the last pages.
    void Note()
    {
        const std::string page = m_page();
        if (pages.empty() || pages.back() != page)
            pages.push_back(page);
    }

    std::vector<std::string> pages;

private:
    std::function<std::string()> m_page;
};

// Each test gets a fresh clock, device, server and tray. SetUp installs the hooks the app reads;
// TearDown clears them only after the tray's windows are gone, so no later test meets this test's
// clock, port or callbacks.
class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skipped test leaves SetUp here, and TearDown's IsSkipped check then leaves every hook
        // untouched.
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        m_log = std::make_unique<CCapturedLog>();
        // Installed first, so every wait the tasks make runs on the virtual clock, and
        // reconnection delays pass without real time.
        SetClock(&m_clock);
        m_device.SetRestartPolicy({100, 1500, 0});
        // Every port the server task opens talks in-process to this fixture's device. The factory
        // captures this, so it must be cleared before the fixture is destroyed.
        CUpdateServerTask::SetPortFactory([this] { return std::make_unique<sim::InProcessPort>(m_device); });
        SetNotificationSender([this](const wxString& title, const wxString& text, int timeoutMs) {
            m_notices.push_back({title.utf8_string(), text.utf8_string(), timeoutMs});
        });
        // Links are recorded instead of opened, and the launcher reports success.
        SetBrowserLauncher([this](const wxString& url) {
            m_browsed.push_back(url.utf8_string());
            return true;
        });
        // The worker runs the app's task runner; if it fails to start, ASSERT leaves SetUp and the
        // test fails.
        m_worker = new CWorkerThread(&wxGetApp().TaskRunner());
        ASSERT_EQ(m_worker->Run(), wxTHREAD_NO_ERROR);
        m_tray = new CTrayIcon;
        // The test CA, as a private server's certificate file.
        const std::string ca = std::string(std::getenv("HOME")) + "/test-ca.pem";
        std::ofstream(ca) << CTestCertificates().CaPem();
        // 0600 leaves the certificate file readable and writable by its owner only.
        chmod(ca.c_str(), 0600);
        wxConfigBase* store = m_tray->Frame()->ConfigStore();
        // The host setting sends every request to this test server's port, and the certificate
        // setting names the test CA file; the healthy-interface test checks the log line this
        // produces.
        store->Write(CUpdateServerSettings::kHostKey, wxString::Format("localhost:%d", m_server.Port()));
        store->Write(CUpdateServerSettings::kCertificateKey, wxString(ca));
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        // m_tray is null when a test has already exited it. Otherwise Exit starts the shutdown,
        // and the loop runs until no top-level window is left, for at most 30000 ms.
        if (m_tray)
            m_tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }, 30000));
        // Cleared only after the windows are gone, so nothing still running calls back into the
        // fixture's members.
        CUpdateServerTask::SetPortFactory(nullptr);
        SetNotificationSender(nullptr);
        SetBrowserLauncher(nullptr);
        SetClock(nullptr);
        // The captured log is printed only for failing tests.
        if (HasFailure())
            for (const auto& r : m_log->Records())
                std::cerr << "log: " << r.text << "\n";
    }

    CHtmlDialog* Dialog() const { return m_tray->UpdateDialog(); }
    // The page's text: tags dropped, spaces collapsed, entities decoded (the
    // window's own ToText cannot read pages with widget cells).
    std::string Page() const
    {
        if (!Dialog())
            return "<no dialog>";
        const std::string source = Dialog()->HtmlWindow()->GetParser()->GetSource()->utf8_string();
        std::string text;
        bool inTag = false;
        // Strips tags by dropping every character from '<' to '>'; newlines and tabs become
        // spaces. For example "<p>Nothing\n new</p>" gives "Nothing  new", which the collapse
        // below turns into "Nothing new".
        for (char c : source) {
            if (c == '<')
                inTag = true;
            else if (c == '>')
                inTag = false;
            else if (!inTag)
                text += (c == '\n' || c == '\t') ? ' ' : c;
        }
        text = std::regex_replace(text, std::regex(" +"), " ");
        // Entities are decoded after the tags are stripped, so a text that was escaped into the
        // page comes back with its markup as plain text. "&amp;" is replaced last, so "&amp;lt;"
        // becomes "&lt;" and not "<".
        for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
            text = std::regex_replace(text, std::regex(entity), c);
        const size_t first = text.find_first_not_of(' ');
        const size_t last = text.find_last_not_of(' ');
        // Trims spaces at both ends; a page of spaces only gives an empty string.
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
    // The page's text, and whether it carries the gauge (its position left out).
    std::string PageWithGauge() const
    {
        // A case-insensitive search for a progress tag in the source. The gauge's position is not
        // part of the result, so two pages that differ only in position compare equal in
        // CPageSequence.
        const bool gauge =
            Dialog() && Dialog()->HtmlWindow()->GetParser()->GetSource()->Lower().Contains("<progress");
        return Page() + (gauge ? " [gauge]" : "");
    }
    std::string Title() const { return Dialog() ? Dialog()->GetTitle().utf8_string() : std::string(); }
    // Null when there is no dialog or its OK is not a wxButton, so the tests ASSERT on it before
    // use.
    wxButton* Ok() const { return Dialog() ? dynamic_cast<wxButton*>(Dialog()->FindWindow(wxID_OK)) : nullptr; }

    // A task counts as done once it is no longer in flight; the tests wait on these.
    bool CheckDone() const { return !m_tray->UpdateCheckTask().IsInFlight(); }
    bool UpdateDone() const { return !m_tray->FirmwareUpdateTask().IsInFlight(); }

    // Starts the visible check and pumps events for up to 60 s. A failed ASSERT returns only from
    // this helper, so the caller goes on, but the test is already marked failed.
    void ManualCheck()
    {
        m_tray->StartUpdateCheck();
        ASSERT_TRUE(RunEventLoopUntil([this] { return CheckDone(); }, 60000));
    }

    // Only the protobuf requests, in the order the server recorded them.
    std::vector<Request> Posted() const
    {
        std::vector<Request> out;
        for (const auto& record : m_server.Requests())
            out.push_back(record.request);
        return out;
    }

    // Processes a link event on the html window's handler, synchronously, as a click on that link
    // in the page would; a dialog must exist.
    void ClickLink(const wxString& href)
    {
        wxHtmlLinkInfo info(href);
        wxHtmlLinkEvent event(10136, info);
        event.SetEventObject(Dialog()->HtmlWindow());
        Dialog()->HtmlWindow()->GetEventHandler()->ProcessEvent(event);
    }

    // Members are destroyed in reverse order, so the server, whose handlers touch the device, goes
    // before the device, and the clock goes last.
    CVirtualClock m_clock;
    sim::Device m_device;
    CTestUpdateServer m_server;
    std::unique_ptr<CCapturedLog> m_log;
    std::vector<CNotice> m_notices;
    std::vector<std::string> m_browsed;
    CWorkerThread* m_worker = nullptr;
    // Not deleted here: the tray is ended through Exit, and tests that exit it themselves null the
    // pointer so that TearDown does not exit it again.
    CTrayIcon* m_tray = nullptr;
};

// Without a device the check ends without contacting the server, shows a plain OK, and leaves the
// frame enabled and the busy cursor off.
TEST_F(UpdateFlowTest, ManualCheckWithoutDeviceShowsTheNoDeviceText)
{
    m_device.Unplug();
    ManualCheck();
    EXPECT_EQ(Title(), "Check for updates");
    EXPECT_NE(Page().find("No QV-734wifi device is currently connected to a USB port. Please connect a device"),
        std::string::npos)
        << Page();
    ASSERT_TRUE(Ok());
    EXPECT_TRUE(Ok()->IsShown());
    EXPECT_EQ(Ok()->GetLabel(), "OK");
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_TRUE(m_tray->Frame()->IsEnabled());
    EXPECT_FALSE(wxIsBusy());
}

TEST_F(UpdateFlowTest, ManualCheckWhileThePcApplicationRunsShowsInUse)
{
    // While the child holds the lock, the check stops before it sends any frame to the device.
    CPcApplicationLock pcApplication;
    ManualCheck();
    EXPECT_NE(Page().find("The QV-734wifi interface is in use by the QV-734 PC Application"), std::string::npos);
    EXPECT_TRUE(m_log->Contains("QV-734 is running"));
    EXPECT_TRUE(m_device.Record().frames.empty());
}

// A healthy interface is reset twice, then a single update request goes out with the simulated
// device's serial number and address, an app identity, and both corrupt and old flags present and
// false.
TEST_F(UpdateFlowTest, HealthyInterfaceIsResetTwiceAndSendsItsIdentity)
{
    m_server.Enqueue(UpdateReply("<p>Your firmware is up to date.</p>", -1));
    ManualCheck();
    EXPECT_EQ(m_device.Record().resets, 2u);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    const Request& request = posted[0];
    EXPECT_EQ(request.type(), Request::EUpdate);
    ASSERT_TRUE(request.has_updaterq());
    const auto& update = request.updaterq();
    EXPECT_EQ(update.sn(), std::string("\x01\x00\x00\x01\xE2\x40\x12\xAB", 8));
    EXPECT_EQ(update.ip(), "192.168.1.20");
    ASSERT_TRUE(update.has_cbcorrupt());
    EXPECT_FALSE(update.cbcorrupt());
    ASSERT_TRUE(update.has_old());
    EXPECT_FALSE(update.old());
    EXPECT_EQ(update.appinfo().os(), "windows");
    EXPECT_EQ(update.appinfo().version(), "2606.1");
    EXPECT_EQ(m_server.Requests()[0].Header("User-Agent"), "QV734 WiFi");
    // An answer without fwUpdateAvailable keeps OK as it is.
    EXPECT_NE(Page().find("Your firmware is up to date."), std::string::npos);
    EXPECT_EQ(Ok()->GetLabel(), "OK");
    EXPECT_TRUE(m_log->Contains("Update server: also trusting the certificate in"));
}

// The interface restarts before the acknowledgement of a reset can be read
// (it drops off instead of answering): the probe still waits for it, so the
// serial number is read from the interface once it is back.
TEST_F(UpdateFlowTest, AResetWhoseAcknowledgementIsLostIsStillWaitedFor)
{
    // Two rounds in one fixture: the first lets the first reset vanish, the second the second one
    // (After(lost) passes over that many matching commands). ClearRecord resets the device's
    // counters each round, while the server's requests accumulate, hence the count taken before.
    for (const unsigned lost : {0u, 1u}) {
        SCOPED_TRACE(lost == 0 ? "first reset" : "second reset");
        m_device.ClearRecord();
        const size_t before = m_server.RequestCount();
        m_device.InjectFault(sim::Fault::On(sim::Fault::Kind::Vanish, 'T', 0x01).After(lost));
        m_server.Enqueue(UpdateReply("<p>Your firmware is up to date.</p>", -1));
        ManualCheck();
        EXPECT_EQ(m_device.Record().restarts, 1u + lost);
        const auto posted = Posted();
        ASSERT_EQ(posted.size(), before + 1) << Page();
        EXPECT_EQ(posted.back().updaterq().sn(), std::string("\x01\x00\x00\x01\xE2\x40\x12\xAB", 8));
        EXPECT_NE(Page().find("Your firmware is up to date."), std::string::npos) << Page();
    }
}

TEST_F(UpdateFlowTest, CorruptInterfaceSendsOnlyTheCorruptFlag)
{
    // With corrupt firmware the probe does no resets and sends the corrupt flag without serial
    // number or address; the available update makes the button Cancel.
    m_device.Update([](sim::DeviceData& d) { d.firmware = sim::Firmware::Corrupt; });
    m_server.Enqueue(UpdateReply("<p>Recovery</p>", 1));
    ManualCheck();
    EXPECT_EQ(m_device.Record().resets, 0u);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    const auto& update = posted[0].updaterq();
    EXPECT_TRUE(update.cbcorrupt());
    EXPECT_FALSE(update.has_sn());
    EXPECT_FALSE(update.has_ip());
    EXPECT_EQ(Ok()->GetLabel(), "Cancel");
}

TEST_F(UpdateFlowTest, SilentProbeCountsAsHealthy)
{
    // Even though the probe command gets no reply, the check still reads the serial number, sends
    // the corrupt flag as false, and does no resets.
    m_device.Script('T', 0x02, sim::Reply::Silence(), 1);
    m_server.Enqueue(UpdateReply("<p>ok</p>", 0));
    ManualCheck();
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].updaterq().has_sn());
    EXPECT_FALSE(posted[0].updaterq().cbcorrupt());
    EXPECT_EQ(m_device.Record().resets, 0u);
}

TEST_F(UpdateFlowTest, UnreadableCodeBlockVersionSendsCorruptWithIdentity)
{
    // When the code-block version cannot be read, the request flags corruption but still carries
    // the serial number and address, and the log names the failure.
    m_device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 4).Times(0));
    m_server.Enqueue(UpdateReply("<p>ok</p>", 0));
    ManualCheck();
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].updaterq().cbcorrupt());
    EXPECT_TRUE(posted[0].updaterq().has_sn());
    EXPECT_EQ(posted[0].updaterq().ip(), "192.168.1.20");
    EXPECT_TRUE(m_log->Contains("Failed to retrieve cb version"));
}

TEST_F(UpdateFlowTest, AnswerWithoutUpdateResponseIsUnknown)
{
    // An answer of update type with no update body gives only the unknown-response text.
    Response response;
    response.set_type(Response::EUpdateResponse);
    m_server.Enqueue(response);
    ManualCheck();
    EXPECT_EQ(Page(), "Unknown response from server.");
}

TEST_F(UpdateFlowTest, ErrorTextsAreShownAsText)
{
    Response response;
    response.set_type(Response::EError);
    // If this text were put into the page as markup, Page() would strip its tags and the
    // comparison would fail. Getting it back verbatim shows it was escaped and shown as text.
    response.set_error("<a href='appevt:fwupdate'>No</a> & more");
    m_server.Enqueue(response);
    ManualCheck();
    EXPECT_EQ(Page(), "<a href='appevt:fwupdate'>No</a> & more");
    EXPECT_EQ(Title(), "Check for updates");
}

TEST_F(UpdateFlowTest, ExitDuringAStalledExchangeCancelsItAndEnds)
{
    // The stalled reply keeps the server silent; the test waits until the request is being held,
    // then exits in the middle of the exchange.
    m_server.Enqueue(CScriptedReply::Stall());
    m_tray->StartUpdateCheck();
    ASSERT_TRUE(RunEventLoopUntil([this] { return m_server.StalledCount() == 1; }, 60000));
    // Returns once the worker has ended; the server's silence would have
    // held it for the stall guard's 60 s.
    m_tray->Exit();
    m_tray = nullptr;
    // The worker's log lines reach the log target on this thread.
    wxLog::FlushActive();
    EXPECT_TRUE(m_log->Contains("Failed to connect to server: Operation was aborted by an application callback"));
    // No timeout line: the exit cancelled the exchange, so the stall guard never expired.
    EXPECT_FALSE(m_log->Contains("timed out"));
    EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(UpdateFlowTest, WeeklyCheckWithAnUpdateNotifiesAndOffersIt)
{
    m_server.Enqueue(UpdateReply("<p>New firmware</p>", 1));
    // A silent check opens no dialog when it starts. An available update then sends one
    // notification, with an empty title and a 15000 ms timeout, and opens the offer dialog with
    // Cancel.
    m_tray->StartSilentUpdateCheck();
    EXPECT_EQ(Dialog(), nullptr);
    ASSERT_TRUE(RunEventLoopUntil([this] { return CheckDone(); }, 60000));
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].title, "");
    EXPECT_EQ(m_notices[0].text, "QV-734wifi update available");
    EXPECT_EQ(m_notices[0].timeoutMs, 15000);
    EXPECT_EQ(Title(), "QV-734wifi update available");
    EXPECT_EQ(Ok()->GetLabel(), "Cancel");
    EXPECT_NE(Page().find("New firmware"), std::string::npos);
}

TEST_F(UpdateFlowTest, WeeklyCheckWithoutAnUpdateShowsNothing)
{
    // The first answer is a display page carrying one interface command for channel 'T', after
    // which the check makes a second request; the final no-update answer leaves neither a dialog
    // nor a notification.
    Response progress;
    progress.set_type(Response::EDisplayHtml);
    progress.set_displayhtml("<p>Looking...</p>");
    progress.add_ifcommands()->set_channel('T');
    progress.mutable_ifcommands(0)->set_data(std::string("\x02", 1));
    m_server.Enqueue(progress);
    m_server.Enqueue(UpdateReply("<p>Nothing new</p>", 0));
    m_tray->StartSilentUpdateCheck();
    ASSERT_TRUE(RunEventLoopUntil([this] { return CheckDone(); }, 60000));
    // Another 100 ms of events, so that a late dialog or notification would have time to appear.
    RunEventLoopFor(100);
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_TRUE(m_notices.empty());
    EXPECT_TRUE(m_tray->Frame()->IsEnabled());
    EXPECT_EQ(m_server.RequestCount(), 2u);
}

TEST_F(UpdateFlowTest, ManualCheckDuringASilentOneRunsOnceAndAnswers)
{
    // A visible check started while the silent one is in flight joins it. Its dialog opens at
    // once, the repeated starts make no further request, and the answer is shown in the dialog
    // instead of being notified.
    m_server.Enqueue(UpdateReply("<p>Nothing new</p>", 0));
    m_tray->StartSilentUpdateCheck();
    m_tray->StartUpdateCheck();
    m_tray->StartUpdateCheck();
    EXPECT_EQ(Title(), "Check for updates");
    ASSERT_TRUE(RunEventLoopUntil([this] { return CheckDone(); }, 60000));
    RunEventLoopFor(200);
    EXPECT_EQ(m_server.RequestCount(), 1u);
    EXPECT_NE(Page().find("Nothing new"), std::string::npos);
    EXPECT_TRUE(m_notices.empty());
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(m_tray->Frame()->IsEnabled());
}

TEST_F(UpdateFlowTest, PageLinksStartTheUpdateOnlyForTheirExactTargets)
{
    // Only exact targets start the update; near misses do nothing, and an https link goes to the
    // browser launcher. The device is unplugged before the real target is clicked, so the update
    // it starts ends quickly with the no-device page.
    m_tray->ShowUpdateDialog("<p>x</p>", true);
    ClickLink("appevt:other");
    ClickLink("mybutton://20001");
    ClickLink("https://example.com/notes");
    EXPECT_FALSE(m_tray->FirmwareUpdateTask().IsInFlight());
    EXPECT_EQ(m_browsed, std::vector<std::string>({"https://example.com/notes"}));
    m_device.Unplug();
    ClickLink("mybutton://2000");
    EXPECT_TRUE(m_tray->FirmwareUpdateTask().IsInFlight());
    ASSERT_TRUE(RunEventLoopUntil([this] { return UpdateDone(); }, 60000));
    EXPECT_NE(Page().find("No QV-734wifi device is currently connected"), std::string::npos);
}

TEST_F(UpdateFlowTest, ProgressPagesCarryTheGaugeOnlyWithATotal)
{
    // Calls the progress handler directly. The string is the page, the extra long the total and
    // the int the position: 1024 of 2048 appends a progress tag with max='2048' pos='1024', and a
    // total of 0 leaves the page without a gauge.
    wxCommandEvent event(wxEVT_BUTTON, 10503);
    event.SetString("<p>Sending</p>");
    event.SetExtraLong(2048);
    event.SetInt(1024);
    m_tray->OnProgressEvent(event);
    ASSERT_TRUE(Dialog());
    // OK is hidden while a progress page is shown.
    EXPECT_FALSE(Ok()->IsShown());
    EXPECT_EQ(Dialog()->HtmlWindow()->GetParser()->GetSource()->ToStdString(),
        "<p>Sending</p><br><progress id='1' max='2048' pos='1024'/>");
    RunEventLoopFor(100);
    EXPECT_NE(Page().find("Sending"), std::string::npos);
    event.SetInt(2000);
    m_tray->OnProgressEvent(event);
    RunEventLoopFor(100);
    event.SetExtraLong(0);
    m_tray->OnProgressEvent(event);
    RunEventLoopFor(100);
    EXPECT_EQ(Dialog()->HtmlWindow()->GetParser()->GetSource()->ToStdString(), "<p>Sending</p>");
}

TEST_F(UpdateFlowTest, FirmwareUpdateRunsTheWholeServerDrivenUpdate)
{
    // The in-process port opens a fresh device connection on every open, so
    // reception starts when the image is asked for.
    m_device.Handle('S', 0x06, [](sim::Exchange& ex) {
        ex.Ack();
        ex.RestartAfterReply();
    });
    m_server.SetHandler([this, demo = MakeDemoScenario()](const CRecordedRequest& r) {
        CScriptedReply reply = demo(r);
        if (reply.HeaderValues("fn") == std::vector<std::string>{"image.bin"})
            m_device.EnterFirmwareReceive();
        return reply;
    });
    m_tray->ShowUpdateDialog("<p>offer</p>", true);
    ClickLink("appevt:fwupdate");
    // Created after the click, so its first Note records the first progress page; from then on,
    // every event the GUI thread handles notes any change of page.
    CPageSequence shown([this] { return PageWithGauge(); });
    shown.Note();
    EXPECT_FALSE(m_tray->Frame()->IsShown());
    EXPECT_NE(Page().find("Firmware upgrade in progress, do not unplug the interface"), std::string::npos);
    EXPECT_FALSE(Ok()->IsShown());
    // This click must not start a second update; the count of EFWUpdate requests at the end checks
    // it.
    ClickLink("appevt:fwupdate"); // a second click while it runs does nothing
    ASSERT_TRUE(RunEventLoopUntil([this] { return UpdateDone(); }, 120000));
    shown.Note();
    // Each step has a page of its own. The virtual clock stands still during
    // a transfer, so each transfer shows its gauge once; the downloads of the
    // two large files show theirs, titled with the HTTP session's last text.
    EXPECT_EQ(shown.pages, (std::vector<std::string>{
                               "Firmware upgrade in progress, do not unplug the interface…",
                               "Restarting the interface...",
                               "Sending the firmware...",
                               " [gauge]",
                               "Sending the firmware... [gauge]",
                               "Downloaded 256kB of 256kB... [gauge]",
                               "Writing Datapack... [gauge]",
                               "Writing Data... [gauge]",
                               "The firmware update is complete.",
                               "Firmware upgrade completed.",
                           }));
    EXPECT_EQ(Page(), "Firmware upgrade completed.");
    EXPECT_TRUE(Ok()->IsShown());
    EXPECT_TRUE(m_tray->Frame()->IsShown());
    const auto record = m_device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    // The received image may be longer than the demo image, so only its leading part is compared.
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    // XMODEM pads the last block.
    EXPECT_EQ(std::string(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()), image);
    // The pack the update wrote to the simulated card must equal the demo pack byte for byte.
    const auto pack = m_device.WithCard([](sim::SimCard& card) { return card.FileContent("/5.bin"); });
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(std::string(pack->begin(), pack->end()), DemoPack());
    const auto posted = Posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].type(), Request::EFWUpdate);
    EXPECT_EQ(posted[0].appinfo().version(), "2606.1");
    // Exactly one update request, so the second click started nothing.
    EXPECT_EQ(std::count_if(posted.begin(), posted.end(), [](const Request& r) { return r.type() == Request::EFWUpdate; }),
        1);
}

TEST_F(UpdateFlowTest, ExitDuringTheFirmwareUpdateEndsIt)
{
    m_device.Handle('S', 0x06, [](sim::Exchange& ex) {
        ex.Ack();
        ex.RestartAfterReply();
    });
    // Atomic because the server handler sets it on the server's thread while this thread polls it.
    std::atomic<bool> imageSent{false};
    // Past the image the server goes quiet, so the update is still under way
    // whenever the exit comes.
    m_server.SetHandler([this, &imageSent, demo = MakeDemoScenario()](const CRecordedRequest& r) {
        // Stalling at the written report keeps the update in progress at the moment Exit is
        // called.
        if (r.request.type() == Request::EFWWritten)
            return CScriptedReply::Stall();
        CScriptedReply reply = demo(r);
        if (reply.HeaderValues("fn") == std::vector<std::string>{"image.bin"}) {
            m_device.EnterFirmwareReceive();
            imageSent = true;
        }
        return reply;
    });
    CShownDialogs shown;
    m_tray->StartFirmwareUpdate();
    ASSERT_TRUE(RunEventLoopUntil([&] { return imageSent.load(); }, 60000));
    ASSERT_FALSE(shown.pages.empty()) << "the filter saw no dialog shown";
    // Cleared, so only dialogs shown from the exit on are counted, and the exit must show none.
    shown.pages.clear();
    m_tray->Exit();
    m_tray = nullptr;
    wxLog::FlushActive();
    // The exit shows no failure.
    EXPECT_EQ(shown.pages, std::vector<std::string>{});
    // Ended in the quiet server's exchange once it had stalled.
    EXPECT_TRUE(m_log->Contains("Server session cancelled")
        || m_log->Contains("Failed to connect to server: Operation was aborted by an application callback"));
    // No pack-written report reaches the server: the update ended before that step.
    for (const auto& request : Posted())
        EXPECT_NE(request.type(), Request::EPackWritten);
}

TEST_F(UpdateFlowTest, FailedFirmwareUpdateShowsItsErrorAndKeepsTheWindowHidden)
{
    Response refusal;
    refusal.set_type(Response::EError);
    refusal.set_error("Firmware not available");
    m_server.Enqueue(refusal);
    // With a tray icon installed, a failed update shows the server's error with OK and leaves the
    // main window hidden.
    ASSERT_TRUE(m_tray->SetIcon(wxArtProvider::GetBitmapBundle(wxART_INFORMATION), "test"));
    ASSERT_TRUE(RunEventLoopUntil([this] { return m_tray->IsIconInstalled(); }, 20000));
    m_tray->StartFirmwareUpdate();
    ASSERT_TRUE(RunEventLoopUntil([this] { return UpdateDone(); }, 60000));
    EXPECT_EQ(Page(), "Firmware not available");
    EXPECT_TRUE(Ok()->IsShown());
    EXPECT_FALSE(m_tray->Frame()->IsShown());
}

TEST_F(UpdateFlowTest, FailedFirmwareUpdateWithoutATrayIconShowsTheWindowAgain)
{
    // With no tray icon installed, the window is hidden while the update runs and shown again once
    // the update fails for lack of a device.
    m_device.Unplug();
    m_tray->ShowFrame();
    m_tray->StartFirmwareUpdate();
    EXPECT_FALSE(m_tray->Frame()->IsShown());
    ASSERT_TRUE(RunEventLoopUntil([this] { return UpdateDone(); }, 60000));
    EXPECT_NE(Page().find("No QV-734wifi device is currently connected"), std::string::npos);
    EXPECT_TRUE(m_tray->Frame()->IsShown());
}

// Answers held back until the test lets them go.
class CAnswerGate {
public:
    // Both Close and Open take the mutex; the gate starts closed.
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Open wakes every server thread waiting on the gate.
        m_open = true;
        m_changed.notify_all();
    }
    void WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate returns at once if the gate is already open and guards against spurious
        // wake-ups.
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The update dialog as the window manager (openbox, with title bars) shows
// it: run-gui-test --wm, as ctest runs these.
class UpdateDialogUnderWindowManager : public UpdateFlowTest {
protected:
    void SetUp() override
    {
        // Skipped unless the environment reports a window manager; the base SetUp does not run in
        // that case.
        if (utility_process::Env("QV_TEST_WM") != "1")
            GTEST_SKIP() << "needs a window manager: run under run-gui-test --wm (ctest does)";
        UpdateFlowTest::SetUp();
    }
    void TearDown() override
    {
        m_gate.Open(); // no server thread stays held
        UpdateFlowTest::TearDown();
    }

    // A question to the X server starts a process: asked at every turn of
    // the event loop it would leave the toolkit no idle time, where closed
    // windows go and sizes settle. Asked at most every 100 ms.
    static std::function<bool()> Polled(std::function<bool()> query)
    {
        // The shared pointers let copies of the returned closure share one state. A default time
        // point is the clock's epoch, so the first call queries at once.
        auto asked = std::make_shared<std::chrono::steady_clock::time_point>();
        auto answer = std::make_shared<bool>(false);
        return [=] {
            const auto now = std::chrono::steady_clock::now();
            if (now - *asked >= std::chrono::milliseconds(100)) {
                *answer = query();
                *asked = now;
            }
            return *answer;
        };
    }
    static std::string WindowId(wxWindow* window)
    {
        // The widget's GdkWindow gives the X window id, printed in decimal for the X tools; a null
        // window or a widget without a GdkWindow gives an empty id.
        GdkWindow* gdk = window ? gtk_widget_get_window(window->GetHandle()) : nullptr;
        return gdk ? std::to_string(GDK_WINDOW_XID(gdk)) : std::string();
    }
    // Mapped, so in the window manager's hands.
    bool DialogOnScreen() const
    {
        const std::string id = WindowId(Dialog());
        return !id.empty() && utility_process::Viewable(id);
    }
    // The dialog's whole rectangle with the window manager's frame, as the
    // X server has it.
    static wxRect FrameOnScreen(const std::string& id)
    {
        // Reads xwininfo's labelled values, -1 for a missing label. That rectangle excludes the
        // frame, so the frame extents from xprop are added: a window at 100,50 of 400x300 with
        // extents 1,1,20,1 gives 99,30 and 402x321.
        const std::string info = utility_process::Output("xwininfo -id " + id + " 2>/dev/null");
        const auto value = [&](const std::string& label) {
            const size_t at = info.find(label);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
        };
        wxRect client(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
            value("Height:"));
        // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
        std::string extents = utility_process::Output("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null");
        std::replace(extents.begin(), extents.end(), ',', ' ');
        int left = 0, right = 0, top = 0, bottom = 0;
        // A failed extraction stores 0 in the remaining extents, so a window without a frame gives
        // its own rectangle.
        std::istringstream(extents.substr(extents.find('=') + 1)) >> left >> right >> top >> bottom;
        return wxRect(client.x - left, client.y - top, client.width + left + right, client.height + top + bottom);
    }
    // The page is all in view: the dialog's frame has not squeezed it.
    void ExpectWholePage() const
    {
        wxHtmlWindow* html = Dialog()->HtmlWindow();
        const wxHtmlContainerCell* page = html->GetInternalRepresentation();
        // The html window's client area must be at least as large as the laid-out page in both
        // directions.
        EXPECT_GE(html->GetClientSize().x, page->GetWidth());
        EXPECT_GE(html->GetClientSize().y, page->GetHeight());
    }
    void ExpectCentred(const std::string& id) const
    {
        const wxRect area = wxDisplay(Dialog()).GetClientArea();
        const wxRect frame = FrameOnScreen(id);
        // The frame's centre minus the centre of the client area, allowed to be 2 pixels off each
        // way; an area of 1920x1050 at 0,30 has its centre at 960,555.
        const wxPoint offCentre = frame.GetPosition() + frame.GetSize() / 2 - area.GetPosition() - area.GetSize() / 2;
        EXPECT_LE(std::abs(offCentre.x), 2) << "at " << frame.x << "," << frame.y << " " << frame.width << "x"
                                            << frame.height << " in " << area.x << "," << area.y << " "
                                            << area.width << "x" << area.height;
        EXPECT_LE(std::abs(offCentre.y), 2);
    }
    // The window manager's close, as its title bar's close button gives it,
    // once the window manager has taken the window in (it ignores a close of
    // a window it does not know yet).
    static void CloseThroughTheWindowManager(const std::string& id)
    {
        // WM_STATE reading Normal means the window manager has taken the window in; polled at most
        // every 100 ms.
        const auto managed = [&] {
            return utility_process::Output("xprop -id " + id + " WM_STATE 2>/dev/null").find("Normal") !=
                std::string::npos;
        };
        ASSERT_TRUE(RunEventLoopUntil(Polled(managed), 60000));
        // wmctrl -i -c asks for the window to be closed by its id, as the title bar's close button
        // does.
        EXPECT_EQ(std::system(("wmctrl -i -c " + id).c_str()), 0);
    }
    void ClickOk()
    {
        // Clicks the real button at its screen centre with xdotool, so the click passes through
        // the X server as a user's would.
        const wxRect ok = Ok()->GetScreenRect();
        const wxPoint at = ok.GetPosition() + ok.GetSize() / 2;
        EXPECT_EQ(std::system(wxString::Format("xdotool mousemove %d %d click 1", at.x, at.y).c_str()), 0);
    }

    CAnswerGate m_gate;
};

// The "Connecting…" dialog closed from its title bar while the server has
// not yet answered: the answer still comes, in a dialog of its own, with
// its text, centred on the screen; its OK closes it, and a new check works.
TEST_F(UpdateDialogUnderWindowManager, ClosingTheConnectingDialogKeepsTheAnswer)
{
    Response refusal;
    refusal.set_type(Response::EError);
    refusal.set_error("The update service is down");
    // The last rows check with the main window on the screen, as a check
    // from its button runs: there the dialog is hidden before it goes.
    const struct {
        const char* name;
        bool mainWindow;
        CScriptedReply reply;
        std::string text;
    } answers[] = {
        {"no update", false, CScriptedReply::Message(UpdateReply("<p>Your firmware is up to date.</p>", 0)),
            "Your firmware is up to date."},
        {"server error", false, CScriptedReply::Message(refusal), "The update service is down"},
        {"HTTP error, main window shown", true, CScriptedReply::Status(503, "busy"), "503"},
        {"no update, main window shown", true,
            CScriptedReply::Message(UpdateReply("<p>Your firmware is up to date.</p>", 0)),
            "Your firmware is up to date."},
    };
    // All rows share one tray. A row that needs the main window shows it once and waits until X
    // reports it viewable.
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        if (answer.mainWindow && !m_tray->Frame()->IsShown()) {
            m_tray->ShowFrame();
            ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return utility_process::Viewable(WindowId(m_tray->Frame())); }),
                60000));
        }
        // With the gate closed, the handler blocks the server thread, so the check stays in flight
        // while the connecting dialog is closed.
        m_gate.Close();
        m_server.SetHandler([this, reply = answer.reply](const CRecordedRequest&) {
            m_gate.WaitOpen();
            return reply;
        });
        const size_t asked = m_server.RequestCount();
        m_tray->StartUpdateCheck();
        ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return DialogOnScreen(); }), 60000));
        // Waiting for the count makes sure this row's request has reached the handler that blocks
        // on the gate.
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_server.RequestCount() == asked + 1; }, 60000));
        ASSERT_EQ(Page(), "Connecting…");
        const std::string connecting = WindowId(Dialog());
        CloseThroughTheWindowManager(connecting);
        // The connecting dialog may be destroyed or only hidden, so either is accepted; X must
        // then report its window unmapped.
        ASSERT_TRUE(RunEventLoopUntil([&] { return !Dialog() || !Dialog()->IsShown(); }, 60000));
        ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return !utility_process::Viewable(connecting); }), 60000));
        // Closing the dialog did not end the check.
        EXPECT_FALSE(CheckDone());

        m_gate.Open();
        // Once released, the answer must appear in a dialog on screen, with its text, a fully
        // visible page and a centred frame.
        ASSERT_TRUE(RunEventLoopUntil([&] { return CheckDone(); }, 60000));
        ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return DialogOnScreen(); }), 60000));
        EXPECT_NE(Page().find(answer.text), std::string::npos) << Page();
        EXPECT_EQ(Title(), "Check for updates");
        ASSERT_TRUE(Ok());
        EXPECT_TRUE(Ok()->IsShown());
        ExpectWholePage();
        ExpectCentred(WindowId(Dialog()));

        ClickOk();
        // OK destroys the dialog, so the next row starts without one.
        ASSERT_TRUE(RunEventLoopUntil([&] { return Dialog() == nullptr; }, 60000));
    }
    EXPECT_TRUE(m_tray->Frame()->IsEnabled());
    EXPECT_FALSE(wxIsBusy());
}

// A dialog closed from its title bar while no check waits for it goes, as its
// OK would have it go: the next progress opens a dialog of its own.
TEST_F(UpdateDialogUnderWindowManager, ADialogClosedWhileNoCheckRunsGoes)
{
    m_tray->ShowUpdateDialog("<p>Nothing new</p>", true);
    ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return DialogOnScreen(); }), 60000));
    // With no check running, a title-bar close destroys the dialog.
    CloseThroughTheWindowManager(WindowId(Dialog()));
    ASSERT_TRUE(RunEventLoopUntil([&] { return Dialog() == nullptr; }, 60000));

    // A progress event then opens a new dialog.
    wxCommandEvent progress(wxEVT_BUTTON, CTrayIcon::ID_UPDATE_PROGRESS);
    progress.SetString("<p>Sending</p>");
    m_tray->OnProgressEvent(progress);
    ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return DialogOnScreen(); }), 60000));
    const std::string first = WindowId(Dialog());
    CloseThroughTheWindowManager(first);
    // A progress dialog closed from its title bar may remain hidden instead of being destroyed, so
    // either is accepted; the next progress must put a dialog back on screen with the new page and
    // OK hidden.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !Dialog() || !Dialog()->IsShown(); }, 60000));
    ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return !utility_process::Viewable(first); }), 60000));
    progress.SetString("<p>Writing</p>");
    m_tray->OnProgressEvent(progress);
    ASSERT_TRUE(RunEventLoopUntil(Polled([&] { return DialogOnScreen(); }), 60000)) << Page();
    EXPECT_EQ(Page(), "Writing");
    EXPECT_FALSE(Ok()->IsShown());
    ExpectWholePage();
    ExpectCentred(WindowId(Dialog()));
}

} // namespace
