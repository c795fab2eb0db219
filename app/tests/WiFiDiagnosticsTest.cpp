// The WiFi tests window against the simulated interface behind a umockdev
// hidraw node: the real tray, window, task runner, CHidPort and link. The
// ping interval (and every other wait of the library) runs on a virtual
// clock that a test can hold, so a run stops exactly where the test wants it.
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "Task.h"
#include "TrayIcon.h"
#include "WiFiDiagnostics.h"

#include "EventLoopHelpers.h"

#include <Clock.h>
#include <HidTestbed.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using Bytes = std::vector<uint8_t>;
using Kind = sim::PingOutcome::Kind;

// Any sleep of exactly this length counts as an interval sleep in CHoldingClock. The same value
// appears in the request as 0xE8, 0x03, that is 1000 with its low byte first.
constexpr unsigned kInterval = 1000;
constexpr int kDeadlineMs = 30000; // generous: CI runs under heavy load

// A virtual clock whose ping-interval sleeps can be held: the interval sleep
// numbered past the allowance (counted since the clock was made) blocks
// until the test releases it.
class CHoldingClock : public CVirtualClock {
public:
    // Virtual time moves first, then an interval sleep is counted and blocks while the count is
    // above the allowance. With HoldAfterPing(2) the allowance is 1: the first interval sleep
    // makes the count 1 and passes, the second makes it 2 and waits until ReleaseAll.
    void SleepMillis(unsigned ms) override
    {
        CVirtualClock::SleepMillis(ms);
        if (ms != kInterval)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_intervals;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_intervals <= m_allowed; });
    }
    // The interval sleep after ping number `pings` (counting from 1) holds.
    void HoldAfterPing(unsigned pings) { Allow(pings - 1); }
    // UINT_MAX is also the starting allowance, so a fresh clock never holds anything.
    void ReleaseAll() { Allow(UINT_MAX); }
    // True only while the sleep after ping `pings` is the one blocked: with HoldAfterPing(2),
    // after the second ping the count is 2 and the allowance 1. The count covers every run since
    // the clock was made, not just the current run.
    bool IsHeldAfterPing(unsigned pings)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_intervals == pings && m_intervals > m_allowed;
    }

private:
    void Allow(unsigned count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed = count;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_intervals = 0;
    unsigned m_allowed = UINT_MAX;
};

// Occupies the runner until released, as a firmware update would.
class CLongTask : public CTask {
public:
    // m_running is set under the lock before the wait, so once IsRunning reports true the runner
    // is already blocked here. It stays there until Release, which TearDown also calls.
    bool Run() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_running = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return true;
    }
    void OnSuccess() override { m_completed = true; }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool IsRunning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    bool IsCompleted() const { return m_completed; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_released = false;
    bool m_completed = false;
};

std::string PingLine(unsigned seq, unsigned time)
{
    return "64 bytes from 192.168.1.1: seq=" + std::to_string(seq) + " time=" + std::to_string(time) + "\n";
}

std::string TimeoutLine(unsigned seq)
{
    return "Request timeout for seq " + std::to_string(seq) + "\n";
}

class WiFiTestsWindow : public ::testing::Test {
protected:
    // A 1 ms device delay makes replies come almost at once; tests that need a reply held set a
    // longer delay themselves.
    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        device.Update([](sim::DeviceData& d) { d.pingDelayMs = 1; });
        wxGetApp().StartWorker();
        m_tray = new CTrayIcon;
    }
    // The held clock and the long task are released before the exit, since a worker blocked in
    // either would keep its run alive and the windows would never go. Exit is skipped when the
    // test already exited.
    void TearDown() override
    {
        // A skipped test never made the tray, so m_tray is still null here.
        if (IsSkipped())
            return;
        clock.ReleaseAll();
        longTask.Release();
        if (!m_exited)
            m_tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }, kDeadlineMs));
    }

    // The tray's menu event is sent directly, as a menu pick would be. The window is then looked
    // up among the top-level windows, so opening again finds the new window and never the one it
    // replaced.
    CWiFiDiagnostics* Open()
    {
        wxCommandEvent open(wxEVT_MENU, CTrayIcon::ID_WIFI_TESTS);
        m_tray->ProcessEvent(open);
        window = ShownWindow();
        EXPECT_NE(window, nullptr);
        return window;
    }
    // The open one: a closed window may still be finishing, hidden.
    static CWiFiDiagnostics* ShownWindow()
    {
        // A closed window can stay alive hidden while its run ends, so a window must be shown, not
        // being deleted and have the right title to count.
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* found = dynamic_cast<CWiFiDiagnostics*>(w))
                if (found->IsShown() && !found->IsBeingDeleted() && found->GetTitle() == "WiFi tests")
                    return found;
        return nullptr;
    }
    template <typename T> T* Control(int id) const
    {
        // Looks in whichever window Open or ShownWindow found last. A missing control, or one of
        // another type, reports its id and returns null.
        T* control = dynamic_cast<T*>(window->FindWindow(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
    wxTextCtrl* Output() const { return Control<wxTextCtrl>(CWiFiDiagnostics::ID_OUTPUT); }
    std::string OutputText() const { return Output()->GetValue().utf8_string(); }
    wxString ButtonLabel() const { return Control<wxButton>(CWiFiDiagnostics::ID_START_STOP)->GetLabel(); }
    // The event carries the button as its object and goes through the button's own handler. The
    // window's handler therefore runs before Click returns, so the label can be checked right
    // after.
    void Click(int id)
    {
        wxButton* button = Control<wxButton>(id);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // ChangeValue sets the address without a text event. The Start/Stop button toggles, so calling
    // Start during a run stops that run instead.
    void Start(const wxString& address, int count, int timeout = 1000)
    {
        Control<wxTextCtrl>(CWiFiDiagnostics::ID_ADDRESS)->ChangeValue(address);
        Control<wxSpinCtrl>(CWiFiDiagnostics::ID_PING_COUNT)->SetValue(count);
        Control<wxSpinCtrl>(CWiFiDiagnostics::ID_PING_TIMEOUT)->SetValue(timeout);
        Click(CWiFiDiagnostics::ID_START_STOP);
    }
    // The device answers ping after ping in this order.
    void SetOutcomes(std::deque<sim::PingOutcome> outcomes)
    {
        device.Update([&](sim::DeviceData& d) { d.pingOutcomes = std::move(outcomes); });
    }
    bool WaitForEnd() const
    {
        // Only the summary line contains "packet loss". A run that fails has no summary, so those
        // tests wait for the label instead.
        return RunEventLoopUntil([this] { return OutputText().find("packet loss") != std::string::npos; }, kDeadlineMs);
    }
    bool WaitUntilGone(const wxWeakRef<CWiFiDiagnostics>& ref) const
    {
        return RunEventLoopUntil([&] { return !ref; }, kDeadlineMs);
    }
    size_t PingRequests() const { return device.Record().pingRequests.size(); }
    // For people to look at; nothing is asserted on the pixels.
    void SaveScreenshot(const std::string& name)
    {
        // Update and a short loop give the window time to paint. The shell command succeeds only
        // if both mkdir and the capture of the first visible "WiFi tests" window succeed.
        window->Update();
        RunEventLoopFor(300);
        const std::string dir = QV_SCREENSHOT_DIR;
        const std::string command = "mkdir -p '" + dir + "' && import -window \"$(xdotool search --onlyvisible --name "
                                    "'^WiFi tests$' | head -n1)\" '" + dir + "/" + name + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The testbed's clock: real time plus what a test skips, so that a reply
    // delayed for longer than any test runs goes when the test says.
    static sim::HidTestbed::Options BedOptions(std::atomic<uint64_t>& skippedMs)
    {
        sim::HidTestbed::Options options;
        const auto start = std::chrono::steady_clock::now();
        // skippedMs is captured by reference, so it must outlive the testbed; it is declared
        // before bed, so it is built first and destroyed last. After 5 s of real time with
        // 86,400,000 ms skipped, the clock reads 86,405,000.
        options.clock = [&skippedMs, start] {
            const auto real = std::chrono::steady_clock::now() - start;
            return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(real).count()) + skippedMs.load();
        };
        return options;
    }

    // clock must come before scopedClock, which takes it by reference and is built in declaration
    // order.
    CHoldingClock clock;
    CScopedClock scopedClock{clock};
    sim::Device device;
    std::atomic<uint64_t> skippedMs{0};
    sim::HidTestbed bed{device, BedOptions(skippedMs)};
    CLongTask longTask;
    CTrayIcon* m_tray = nullptr;
    bool m_exited = false; // the tray icon is gone then
    bool m_frameDrawn = false;
    CWiFiDiagnostics* window = nullptr;
};

TEST_F(WiFiTestsWindow, WindowAndControlsAsBuilt)
{
    Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetId(), CWiFiDiagnostics::ID_FRAME);
    EXPECT_EQ(window->GetName(), "frame");
    EXPECT_EQ(window->GetParent(), nullptr);
    EXPECT_TRUE(window->HasFlag(wxCAPTION) && window->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER) || window->HasFlag(wxMINIMIZE_BOX) || window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(window->GetIcon().IsOk());
    EXPECT_STREQ(window->GetClassInfo()->GetClassName(), L"CWiFiDiagnostics");
    EXPECT_TRUE(window->IsShown());
    // With no resize border the window keeps its built size, and its minimum is that size.
    EXPECT_EQ(window->GetMinSize(), window->GetSize());

    auto* panel = Control<wxPanel>(CWiFiDiagnostics::ID_PANEL);
    EXPECT_EQ(panel->GetName(), "panel");
    EXPECT_TRUE(panel->HasFlag(wxSUNKEN_BORDER) && panel->HasFlag(wxTAB_TRAVERSAL));
    wxTextCtrl* output = Output();
    EXPECT_TRUE(output->IsMultiLine() && !output->IsEditable());
    EXPECT_EQ(output->GetValue(), "");
    EXPECT_EQ(output->GetName(), "text");
    auto* address = Control<wxTextCtrl>(CWiFiDiagnostics::ID_ADDRESS);
    EXPECT_TRUE(address->IsSingleLine() && address->IsEditable());
    EXPECT_EQ(address->GetValue(), "");
    EXPECT_EQ(address->GetName(), "text");
    const struct {
        int id, min, max, value;
    } spins[] = {{CWiFiDiagnostics::ID_PING_COUNT, 1, 100, 10}, {CWiFiDiagnostics::ID_PING_TIMEOUT, 50, 2000, 1000}};
    for (const auto& s : spins) {
        auto* spin = Control<wxSpinCtrl>(s.id);
        SCOPED_TRACE(s.id);
        EXPECT_EQ(spin->GetMin(), s.min);
        EXPECT_EQ(spin->GetMax(), s.max);
        EXPECT_EQ(spin->GetValue(), s.value);
        EXPECT_EQ(spin->GetName(), "wxSpinCtrl");
    }
    EXPECT_EQ(ButtonLabel(), "Start");
    EXPECT_EQ(Control<wxButton>(wxID_CLOSE)->GetLabel(), "&Close");

    // Labels and fields alternate in the two-column grid, in creation order.
    std::vector<wxString> labels;
    // Children come back in creation order, so the labels come out in the order they appear in the
    // grid.
    for (wxWindow* child : panel->GetChildren())
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            labels.push_back(label->GetLabel());
            EXPECT_EQ(label->GetId(), wxID_STATIC);
            EXPECT_EQ(label->GetName(), "staticText");
        }
    EXPECT_EQ(labels, (std::vector<wxString>{"Address", "Ping Count", "Ping Timeout"}));
    auto* grid = dynamic_cast<wxFlexGridSizer*>(address->GetContainingSizer());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetCols(), 2);
}

// Replies as the device sends them, the lines they give and the summary.
TEST_F(WiFiTestsWindow, RepliesGiveOneLineEachAndTheSummary)
{
    // "three answered": 5, 7, 6 give avg 6, min 5, max 7. With no answer, min and max show 100000
    // and 0. In the third case the answers 5 and 7 average 6; counting the lost time 9 would give
    // 7. Two of four pings count as lost, which is 50.0%.
    const struct {
        const char* name;
        std::deque<sim::PingOutcome> outcomes;
        std::string expected;
    } cases[] = {
        {"three answered",
         {{Kind::Answer, 5}, {Kind::Answer, 7}, {Kind::Answer, 6}},
         PingLine(0, 5) + PingLine(1, 7) + PingLine(2, 6) + "avg=6, min=5, max=7, 0.0% packet loss\n"},
        {"all timed out",
         {{Kind::TimedOut, 0}, {Kind::TimedOut, 0}, {Kind::TimedOut, 0}},
         TimeoutLine(0) + TimeoutLine(1) + TimeoutLine(2) + "avg=0, min=100000, max=0, 100.0% packet loss\n"},
        // A reply of another kind is no answer; a lost one shows its time
        // but counts for nothing; the maximum is the second time value; the
        // average is over the answered replies.
        {"foreign, lost and a second time value",
         {{Kind::Answer, 5}, {Kind::Foreign, 3}, {Kind::Lost, 9}, {Kind::Answer, 7, 11}},
         PingLine(0, 5) + TimeoutLine(1) + PingLine(2, 9) + PingLine(3, 7)
             + "avg=6, min=5, max=11, 50.0% packet loss\n"},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.ClearRecord();
        SetOutcomes(c.outcomes);
        Start("192.168.1.1", int(c.outcomes.size()));
        EXPECT_EQ(ButtonLabel(), "Stop");
        ASSERT_TRUE(WaitForEnd());
        // The output is split at the summary so that the reply lines and the summary are compared
        // separately.
        const size_t summary = OutputText().find("ping summary");
        ASSERT_NE(summary, std::string::npos);
        EXPECT_EQ(OutputText().substr(0, summary), c.expected.substr(0, c.expected.find("avg=")));
        EXPECT_EQ(OutputText().substr(summary),
                  "ping summary for 192.168.1.1 with timeout 1000ms\n" + c.expected.substr(c.expected.find("avg=")));
        EXPECT_EQ(ButtonLabel(), "Start");
        // Each ping is one request, and a fresh record per case keeps the count to that case.
        EXPECT_EQ(PingRequests(), c.outcomes.size());
        if (std::string(c.name) == "three answered")
            SaveScreenshot("ping-finished.png");
    }
}

TEST_F(WiFiTestsWindow, TheRequestCarriesTheAddressAsTypedAndTheSettings)
{
    // The field holds 64 bytes: shorter hosts are padded with zeros, trailing spaces are kept, and
    // the 70-character host is cut to 64 with no terminator. "gerät.example" is 14 bytes in UTF-8,
    // leaving 50 zeros.
    const std::string longHost(70, 'h');
    const struct {
        wxString address;
        std::string host; // the 64-byte field
    } cases[] = {
        {"10.0.0.1  ", std::string("10.0.0.1  ") + std::string(54, '\0')},
        {wxString::FromUTF8("gerät.example"), std::string("ger\xC3\xA4t.example") + std::string(50, '\0')},
        {longHost, longHost.substr(0, 64)},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.utf8_string());
        device.ClearRecord();
        Start(c.address, 1, 250);
        ASSERT_TRUE(WaitForEnd());
        ASSERT_EQ(PingRequests(), 1u);
        const Bytes request = device.Record().pingRequests[0];
        // 77 bytes: four zero bytes, the 64-byte host at offset 4, then nine bytes from offset 68,
        // with two-byte values low byte first: 250 is 250, 0.
        Bytes expected(77, 0);
        std::copy(c.host.begin(), c.host.end(), expected.begin() + 4);
        const uint8_t tail[] = {250, 0, 0xE8, 0x03, 1, 0, 64, 0, 1}; // timeout, interval, replies, size, limited
        std::copy(std::begin(tail), std::end(tail), expected.begin() + 68);
        EXPECT_EQ(request, expected);
        EXPECT_NE(OutputText().find("ping summary for " + c.address.utf8_string() + " with timeout 250ms\n"),
                  std::string::npos);
    }
    const std::vector<unsigned> sleeps = clock.Sleeps();
    // Three cases of one ping each give three interval sleeps.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kInterval), 3) << "one interval after each ping";
}

TEST_F(WiFiTestsWindow, AnAddressShorterThanThreeCharactersDoesNothing)
{
    Open();
    Output()->ChangeValue("earlier output");
    for (const char* address : {"", "ab", "ab   ", "a\t "}) {
        SCOPED_TRACE(address);
        Start(address, 1);
        EXPECT_EQ(ButtonLabel(), "Start");
        EXPECT_EQ(OutputText(), "earlier output");
    }
    // A refused address queues nothing and leaves the runner idle.
    EXPECT_TRUE(wxGetApp().TaskRunner().queue.IsEmpty());
    EXPECT_FALSE(wxGetApp().TaskRunner().IsBusy());
    EXPECT_EQ(PingRequests(), 0u);
}

TEST_F(WiFiTestsWindow, StopDuringTheSecondPingEndsTheRunAfterIt)
{
    Open();
    SetOutcomes({{Kind::Answer, 5}, {Kind::Answer, 8}});
    clock.HoldAfterPing(2);
    Start("192.168.1.1", 10);
    // The second reply's line reaches the window through the event loop, so the test waits for it
    // as well as for the held sleep.
    ASSERT_TRUE(RunEventLoopUntil([&] {
        return clock.IsHeldAfterPing(2) && OutputText().find("seq=1") != std::string::npos;
    }, kDeadlineMs));
    // The label turns back to Start at once, although the worker is still held after ping 2.
    Click(CWiFiDiagnostics::ID_START_STOP);
    EXPECT_EQ(ButtonLabel(), "Start");
    // Start again while the stopped run still finishes is ignored.
    Click(CWiFiDiagnostics::ID_START_STOP);
    EXPECT_EQ(ButtonLabel(), "Start");
    EXPECT_EQ(OutputText(), PingLine(0, 5) + PingLine(1, 8));
    clock.ReleaseAll();
    // After the release the stopped run sends no third ping and sums up two answers: 5 and 8 give
    // avg 6.
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(OutputText(), PingLine(0, 5) + PingLine(1, 8)
                                + "ping summary for 192.168.1.1 with timeout 1000ms\n"
                                  "avg=6, min=5, max=8, 0.0% packet loss\n");
    EXPECT_EQ(PingRequests(), 2u);
    EXPECT_EQ(ButtonLabel(), "Start");
}

TEST_F(WiFiTestsWindow, ADeviceFailureEndsTheRunWithItsText)
{
    CCapturedLog log;
    Open();
    // The device answers the ping command with an error; the window shows that error's text with
    // no lines and no summary.
    device.Script('S', 0x58, sim::Reply::Error(15));
    Start("nowhere.example", 3);
    ASSERT_TRUE(RunEventLoopUntil([&] { return ButtonLabel() == "Start"; }, kDeadlineMs));
    EXPECT_EQ(OutputText(), "Failed to resolve domain name");

    // Part-way: the lines so far stay, the text follows, no summary.
    clock.HoldAfterPing(1);
    // Holding after ping 1 works here only because the failed run before it slept no interval, so
    // the count since the clock was made is still 0.
    Start("192.168.1.1", 3);
    ASSERT_TRUE(RunEventLoopUntil([&] { return clock.IsHeldAfterPing(1); }, kDeadlineMs));
    device.Script('S', 0x58, sim::Reply::Error(19));
    clock.ReleaseAll();
    ASSERT_TRUE(RunEventLoopUntil([&] { return ButtonLabel() == "Start"; }, kDeadlineMs));
    EXPECT_EQ(OutputText(), PingLine(0, 12) + "Ping request not available");
    // Log messages may be buffered; flushing passes them to the captured log before its records
    // are read.
    wxLog::FlushActive();
    const auto records = log.Records();
    const bool logged = std::any_of(records.begin(), records.end(), [](const CCapturedLog::Record& r) {
        return r.level == wxLOG_Message && r.text == "Ping request not available";
    });
    EXPECT_TRUE(logged);
}

TEST_F(WiFiTestsWindow, NoDeviceShowsThePortsText)
{
    device.Unplug();
    // The testbed is synced so the node is gone before the window opens and the run starts.
    bed.Sync();
    Open();
    Start("192.168.1.1", 3);
    ASSERT_TRUE(RunEventLoopUntil([&] { return ButtonLabel() == "Start"; }, kDeadlineMs));
    EXPECT_EQ(OutputText(), "Device not detected");
}

// The device answers only when its own wait of 2000 ms is over: the port
// still waits for it.
TEST_F(WiFiTestsWindow, AReplyAtTheEndOfTheLongestPingTimeoutStillArrives)
{
    // The device delay equals the 2000 ms timeout; the expected timeout line shows the port still
    // took the reply.
    device.Update([](sim::DeviceData& d) { d.pingDelayMs = 2000; });
    SetOutcomes({{Kind::TimedOut, 0}});
    Open();
    Start("192.168.1.1", 1, 2000);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(OutputText(), TimeoutLine(0)
                                + "ping summary for 192.168.1.1 with timeout 2000ms\n"
                                  "avg=0, min=100000, max=0, 100.0% packet loss\n");
}

TEST_F(WiFiTestsWindow, OpeningHidesTheMainWindowAndClosingShowsItAgain)
{
    MainFrame* frame = m_tray->Frame();
    // Hidden before it is mapped, a frame counts as shown again once the
    // map arrives: wait until it has been drawn, which follows the map.
    frame->FindWindow(MainFrame::ID_PANEL)->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        m_frameDrawn = true;
        event.Skip();
    });
    m_tray->ShowFrame();
    ASSERT_TRUE(RunEventLoopUntil([this] { return m_frameDrawn; }, kDeadlineMs));
    Open();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(window->IsShown());

    // Again, from the main window's button: still one window.
    wxWeakRef<CWiFiDiagnostics> first(window);
    // The button event is sent straight to the frame's handler with the device controls enabled;
    // the earlier window must then go, and exactly one remains that is not being deleted.
    frame->EnableDeviceControls(true);
    wxCommandEvent click(wxEVT_BUTTON, MainFrame::ID_WIFI_TESTS);
    frame->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(WaitUntilGone(first));
    int windows = 0;
    for (wxWindow* w : wxTopLevelWindows)
        windows += dynamic_cast<CWiFiDiagnostics*>(w) != nullptr && !w->IsBeingDeleted();
    EXPECT_EQ(windows, 1);
    window = ShownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(frame->IsShown());

    wxWeakRef<CWiFiDiagnostics> second(window);
    // Close shows the main window at once; the diagnostics window itself goes later, so only its
    // end is waited for.
    Click(wxID_CLOSE);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(WaitUntilGone(second));
}

TEST_F(WiFiTestsWindow, ClosingDuringARunLetsThePingInProgressEndWithoutWaitingForIt)
{
    Open();
    clock.HoldAfterPing(1);
    Start("192.168.1.1", 5);
    ASSERT_TRUE(RunEventLoopUntil([&] { return clock.IsHeldAfterPing(1); }, kDeadlineMs));
    wxWeakRef<CWiFiDiagnostics> ref(window);
    // The worker is held: a close that waited for it would never return.
    Click(wxID_CLOSE);
    EXPECT_TRUE(m_tray->Frame()->IsShown());
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->IsShown());
    // 100 ms with the worker still held: the window must still exist, because its run has not
    // ended.
    RunEventLoopFor(100);
    EXPECT_TRUE(ref) << "gone before its run ended";
    clock.ReleaseAll();
    EXPECT_TRUE(WaitUntilGone(ref));
    // The run is stopped by the close, so after the release no second ping is sent.
    EXPECT_EQ(PingRequests(), 1u);
}

TEST_F(WiFiTestsWindow, ClosingWhileAnotherTaskHoldsTheRunnerReturnsAtOnce)
{
    Open();
    ASSERT_TRUE(wxGetApp().TaskRunner().Enqueue(&longTask, true));
    ASSERT_TRUE(RunEventLoopUntil([&] { return longTask.IsRunning(); }, kDeadlineMs));
    Start("192.168.1.1", 3);
    // The run waits behind the long task, yet the label already reads Stop.
    EXPECT_EQ(ButtonLabel(), "Stop"); // queued behind the long task
    wxWeakRef<CWiFiDiagnostics> ref(window);
    Click(wxID_CLOSE);
    EXPECT_TRUE(m_tray->Frame()->IsShown());

    bool ticked = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticked = true; });
    // The timer firing shows that the close did not block the event loop while the task was
    // queued.
    timer.StartOnce(10);
    EXPECT_TRUE(RunEventLoopUntil([&] { return ticked; }, kDeadlineMs)) << "the event loop keeps running";
    EXPECT_TRUE(ref) << "its task is still queued";

    longTask.Release();
    EXPECT_TRUE(WaitUntilGone(ref));
    EXPECT_TRUE(longTask.IsCompleted());
    EXPECT_EQ(PingRequests(), 0u) << "a run stopped before it began sends nothing";
}

// A window closed while its ping waits for the device lingers until the
// reply; the reply is its own and never shows in the window opened since.
TEST_F(WiFiTestsWindow, RepliesOfAClosedWindowsRunNeverReachTheNextWindow)
{
    // 24 hours in ms is 86,400,000, which fits in unsigned and is longer than any test runs.
    constexpr unsigned kHeldMs = 24 * 3600 * 1000;
    device.Update([](sim::DeviceData& d) { d.pingDelayMs = kHeldMs; });
    Open();
    wxWeakRef<CWiFiDiagnostics> first(window);
    Start("192.168.1.1", 3);
    ASSERT_TRUE(RunEventLoopUntil([&] { return PingRequests() >= 1; }, kDeadlineMs));
    Open(); // replaces the first window while its ping is out
    ASSERT_NE(window, first.get());
    // The delay goes back to 1 ms, and skipping the held time on the testbed clock makes the held
    // reply due now.
    device.Update([](sim::DeviceData& d) { d.pingDelayMs = 1; });
    skippedMs += kHeldMs; // the held replies are due now
    ASSERT_TRUE(WaitUntilGone(first));
    // The held reply belongs to the first window's run, so the new window's output stays empty and
    // its label stays Start.
    EXPECT_EQ(OutputText(), "");
    EXPECT_EQ(ButtonLabel(), "Start");
}

TEST_F(WiFiTestsWindow, ExitDuringARunStopsItAndEndsEverything)
{
    Open();
    Start("192.168.1.1", 5);
    // m_exited is set first so that TearDown does not call Exit a second time.
    m_exited = true;
    m_tray->Exit();
    EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }, kDeadlineMs));
    // The exit can come before the first ping is sent, so at most one request is expected.
    EXPECT_LE(PingRequests(), 1u);
    EXPECT_TRUE(wxGetApp().TaskRunner().IsCancelled());
}

} // namespace
