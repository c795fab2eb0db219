/*
 * Tests MainFrame's device poll from start to finish against the fixture's simulated HID device:
 * labels, button states, the recovery tip, timer choice, config writes, open files, label layout
 * with long names and the Information dialog. Polls run on the application's worker thread and
 * finish on the GUI thread, so each check waits in the event loop through Eventually,
 * WaitForSerial or WaitForPolls. Device changes go through device.Update, Plug or Unplug, and plug
 * changes are followed by bed->Sync(). Poll progress is measured by device.Opens(), which grows by
 * one per poll run. DevicePoll adds shared probes, LongNetworkName adds GTK layout probes, and
 * DeviceInformation drives the details button and reads its HTML page.
 */
#include "DevicePollFixture.h"
#include "HtmlDialog.h"
#include "RecoveryTip.h"
#include "Screenshot.h"
#include "platform/PcApplication.h"
#include "platform/RuntimeDirectory.h"

#include <wx/collpane.h>
#include <wx/config.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/scrolwin.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Channel and command codes that are counted in the device's recorded frames and used for scripted
// replies; kExtraInfo is compared with the first byte of each request the simulated card received.
constexpr uint8_t kDevice = 'S';
constexpr uint8_t kSdDetails = 0x63;
constexpr uint8_t kNetDetails = 0xE2;
constexpr uint8_t kExtraInfo = 13;

// The buttons a good poll enables and a missing device disables; ID_IDENTIFY and ID_WEB_APP are
// checked on their own because they stay disabled even after a good poll here.
const int kDeviceButtons[] = {MainFrame::ID_DETAILS, MainFrame::ID_UPDATES, MainFrame::ID_SCAN, MainFrame::ID_CONNECT,
                              MainFrame::ID_WIFI_TESTS};

// The maker's PC application while it runs, holding its lock.
class CPcApplicationStandIn {
public:
    // Stopping in the destructor ends the helper process even when an ASSERT leaves the test
    // early.
    ~CPcApplicationStandIn() { Stop(); }
    // Runs the QV_HOLD_PC_LOCK helper with the private runtime directory as its single-quoted
    // argument and reads its output; succeeds only when that output parses as "held <pid>", so the
    // lock is held before the test asks IsPcApplicationRunning.
    bool Start()
    {
        const std::string command = std::string(QV_HOLD_PC_LOCK) + " '" + PrivateRuntimeDirectory().utf8_string() + "'";
        m_pipe = popen(command.c_str(), "r");
        return m_pipe && std::fscanf(m_pipe, "held %d", &m_pid) == 1;
    }
    // Sends SIGTERM to the reported pid, and pclose then waits for the command to end; resetting
    // both fields makes the destructor's second Stop after an explicit one do nothing.
    void Stop()
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        if (m_pipe)
            pclose(m_pipe);
        m_pid = 0;
        m_pipe = nullptr;
    }

private:
    FILE* m_pipe = nullptr;
    int m_pid = 0;
};

class DevicePoll : public DevicePollFixture {
protected:
    // True only when every button in kDeviceButtons matches; a single mismatch gives false.
    bool AllDeviceButtons(bool enabled) const
    {
        for (int id : kDeviceButtons)
            if (Enabled(id) != enabled)
                return false;
        return true;
    }
    CRecoveryTip* ShownTip() const
    {
        // Null both when the frame has no tip and when its tip is hidden, so waiting for a
        // non-null result waits for a visible tip.
        CRecoveryTip* tip = frame->RecoveryTip();
        return tip && tip->IsShown() ? tip : nullptr;
    }
    // Gives the device this network name; true once a poll has brought it.
    bool PollNetworkName(const std::string& name)
    {
        // The first 32 bytes are zeroed before the copy, so a short name leaves no tail of an
        // earlier longer one; the names passed in are at most 32 bytes.
        device.Update([&](sim::DeviceData& d) {
            std::fill(d.wifiConfig.begin(), d.wifiConfig.begin() + 32, 0);
            std::copy(name.begin(), name.end(), d.wifiConfig.begin());
        });
        return Eventually([&] {
            // The snapshot's name is read up to its first zero byte or 32 bytes, so a full 32-byte
            // name with no terminator still compares whole.
            const char* shown = reinterpret_cast<const char*>(frame->DeviceSnapshot().wifiConfig);
            return std::string(shown, strnlen(shown, 32)) == name;
        });
    }
    // Becomes true when the tip goes, as a newer one replaces it.
    static std::shared_ptr<bool> WatchForDestruction(wxWindow* window)
    {
        // The flag is shared with the handler, so it stays readable after the window is gone; Skip
        // lets the destroy event reach other handlers.
        auto gone = std::make_shared<bool>(false);
        window->Bind(wxEVT_DESTROY, [gone](wxWindowDestroyEvent& event) {
            *gone = true;
            event.Skip();
        });
        return gone;
    }
    // Counts records whose text equals the given text exactly; a longer line that contains it does
    // not count.
    static size_t Count(const CCapturedLog& log, const std::string& text)
    {
        size_t n = 0;
        for (const auto& r : log.Records())
            n += r.text == text;
        return n;
    }
    // The major version goes in versions[0] and the minor in versions[1..2], low byte first: minor
    // 247 gives 0xF7, 0x00, and 1.0 gives 1, 0, 0.
    void SetVersions(uint8_t major, uint16_t minor)
    {
        device.Update([&](sim::DeviceData& d) {
            d.versions[0] = major;
            d.versions[1] = uint8_t(minor);
            d.versions[2] = uint8_t(minor >> 8);
        });
    }
    // Waiting for both label texts proves that one poll saw the device gone and a later one saw it
    // back, which is the failed poll that discards kept card details.
    void Replug()
    {
        device.Unplug();
        bed->Sync();
        ASSERT_TRUE(WaitForSerial("No device connected."));
        device.Plug();
        bed->Sync();
        ASSERT_TRUE(WaitForSerial("QV7 123 456"));
    }
};

TEST_F(DevicePoll, GoodPollShowsTheDeviceAndEnablesItsButtons)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    // The default simulated device reports this address and the network "home".
    EXPECT_EQ(Label("IP Address"), "192.168.1.20");
    EXPECT_EQ(Label("WiFi network"), "home");
    EXPECT_TRUE(AllDeviceButtons(true));
    EXPECT_FALSE(Enabled(MainFrame::ID_IDENTIFY));
    EXPECT_FALSE(Enabled(MainFrame::ID_WEB_APP));
    // No test LAN in this namespace: only loopback is up.
    EXPECT_EQ(NetworkStatus()->GetLabel(), "You are not connected to a network.");
    // The snapshot must hold the device's bytes unchanged: 10 version bytes and 29 network detail
    // bytes.
    const auto& snapshot = frame->DeviceSnapshot();
    EXPECT_EQ(std::vector<uint8_t>(snapshot.versions, snapshot.versions + 10), device.Data().versions);
    EXPECT_EQ(std::vector<uint8_t>(snapshot.netDetails, snapshot.netDetails + 29), device.Data().netDetails);
}

// What GTK draws in a value label, not what the toolkit keeps for it.
std::string DrawnText(wxStaticText* label)
{
    // If the handle is not a GTK label, a marker string is returned so the comparison fails with a
    // readable value.
    GtkWidget* widget = label->GetHandle();
    return GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "(not a GTK label)";
}

TEST_F(DevicePoll, DeviceTextsAreDrawnExactlyAsReceived)
{
    frame->Show();
    // The serial label's text comes from numbers alone; the network name is
    // the device's own text.
    for (const std::string name : {"Tom&Jerry", "&&", "a_b & c_", "<b>not bold</b>", "  two  spaces ", "caf\xC3\xA9"}) {
        SCOPED_TRACE(name);
        // The poll that brought the name has shown it once the snapshot holds it.
        ASSERT_TRUE(PollNetworkName(name));
        EXPECT_EQ(DrawnText(ValueOf("WiFi network")), name);
        EXPECT_EQ(DrawnText(ValueOf("Serial Number")), "QV7 123 456");
        EXPECT_EQ(DrawnText(ValueOf("IP Address")), "192.168.1.20");
    }
}

TEST_F(DevicePoll, NoDeviceShowsNoDeviceConnectedAndDisablesTheButtons)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    device.Unplug();
    bed->Sync();
    ASSERT_TRUE(WaitForSerial("No device connected."));
    EXPECT_EQ(Label("IP Address"), "");
    EXPECT_EQ(Label("WiFi network"), "");
    EXPECT_TRUE(AllDeviceButtons(false));
}

TEST_F(DevicePoll, DevicePluggedInAgainIsShownWithinTwoPolls)
{
    device.Unplug();
    bed->Sync();
    ASSERT_TRUE(ShowAndWaitForSerial("No device connected."));
    ASSERT_TRUE(WaitForPolls(0));
    // Opens counted when the device is plugged in; the serial must show within at most two further
    // opens.
    const unsigned opens = device.Opens();
    device.Plug();
    bed->Sync();
    ASSERT_TRUE(WaitForSerial("QV7 123 456"));
    EXPECT_LE(device.Opens() - opens, 2u);
    EXPECT_TRUE(AllDeviceButtons(true));
}

TEST_F(DevicePoll, PcApplicationHoldingItsLockMarksTheDeviceInUse)
{
    // Held by another process: this one's own lock would not count.
    CPcApplicationStandIn pcApplication;
    ASSERT_TRUE(pcApplication.Start());
    // The check must see the lock held by the other process.
    ASSERT_TRUE(IsPcApplicationRunning());
    CCapturedLog log;
    const unsigned opens = device.Opens();
    ASSERT_TRUE(ShowAndWaitForSerial("Device in use by QV-734."));
    EXPECT_TRUE(log.Contains("QV-734 is running"));
    // The device is never opened while the lock is held.
    EXPECT_EQ(device.Opens(), opens) << "the device is left alone";
    EXPECT_TRUE(AllDeviceButtons(false));

    // Once the lock is released, the next poll reads the device again.
    pcApplication.Stop();
    ASSERT_TRUE(WaitForSerial("QV7 123 456"));
}

// Firmware 0.247 and later report memory-card details: read once, then kept
// until a poll fails. Older firmware gets none and zeroed bytes.
TEST_F(DevicePoll, MemoryCardDetailsAreReadOnceFromFirmware0247On)
{
    // An 8 GiB card (8 << 30 bytes).
    device.WithCard([](sim::SimCard& card) { card.SetCapacity(8ull << 30); });
    // Version 0.246 is just below the threshold: three polls bring no card-details frame, and the
    // snapshot holds 31 zero bytes.
    SetVersions(0, 246);
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(DeviceFrames(kDevice, kSdDetails), 0u);
    const auto& sd = frame->DeviceSnapshot().sdDetails;
    EXPECT_EQ(std::vector<uint8_t>(sd, sd + 31), std::vector<uint8_t>(31, 0));

    // From 0.247 on, exactly one frame arrives across three polls, and the snapshot then holds the
    // card's details.
    SetVersions(0, 247);
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(DeviceFrames(kDevice, kSdDetails), 1u);
    const auto expected = device.WithCard([](sim::SimCard& card) { return card.SdDetails(); });
    ASSERT_TRUE(Eventually([&] { return std::equal(expected.begin(), expected.end(), sd); }));

    // 1.0 also counts as later; the details stay kept, so no new frame is sent.
    SetVersions(1, 0);
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(DeviceFrames(kDevice, kSdDetails), 1u) << "kept while the polls succeed";

    // The unplugged poll fails, so the next good poll reads the details again.
    Replug();
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(DeviceFrames(kDevice, kSdDetails), 2u) << "read again after a failed poll";
}

TEST_F(DevicePoll, ExtraInformationIsReadFromCodeBlock063On)
{
    // Code block version 0.62, below the threshold: no extra-information request in three polls.
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(0, 62, 7); });
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(CardRequests(kExtraInfo), 0u);
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(0, 63, 7); });
    ASSERT_TRUE(WaitForPolls(3));
    const unsigned after063 = CardRequests(kExtraInfo);
    // At 0.63 the extra information is requested on each poll, not once: three polls give at least
    // two requests.
    EXPECT_GE(after063, 2u);
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(1, 0, 7); });
    ASSERT_TRUE(WaitForPolls(3));
    // 1.0 keeps requesting on each poll.
    EXPECT_GE(CardRequests(kExtraInfo), after063 + 2);
}

// Serial number read, network details refused: the firmware needs recovering.
TEST_F(DevicePoll, FailingNetworkDetailsOfferTheRecoveryOncePerEpisode)
{
    // Every network-details request gets an error reply from now on.
    device.Script(kDevice, kNetDetails, sim::Reply::Error(1), 0);
    CCapturedLog log;
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    ASSERT_TRUE(Eventually([&] { return ShownTip() != nullptr; }));
    CRecoveryTip* first = ShownTip();
    // Watching for destruction shows whether later polls of the same episode replace this tip.
    const auto firstGone = WatchForDestruction(first);
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_TRUE(log.Contains("Failed to get Wifi info: "));
    // Updates stay available while the other device buttons are disabled and the address is blank.
    EXPECT_TRUE(Enabled(MainFrame::ID_UPDATES));
    for (int id : {MainFrame::ID_DETAILS, MainFrame::ID_SCAN, MainFrame::ID_CONNECT, MainFrame::ID_WIFI_TESTS})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(Label("IP Address"), "");
    EXPECT_FALSE(*firstGone) << "shown once in the episode";
    EXPECT_EQ(ShownTip(), first);
    // During the episode the poll timer runs at the recovery period.
    EXPECT_EQ(frame->PollTimer()->GetInterval(), kRecoveryMs);

    // With the script cleared, a good poll ends the episode: scanning is enabled again and the
    // normal period returns.
    device.ClearScripts();
    ASSERT_TRUE(Eventually([&] { return Enabled(MainFrame::ID_SCAN); }));
    EXPECT_EQ(Label("IP Address"), "192.168.1.20");
    EXPECT_EQ(frame->PollTimer()->GetInterval(), kPollMs);
    // A new failure starts a second episode; its tip replaces the first, which is destroyed.
    device.Script(kDevice, kNetDetails, sim::Reply::Error(1), 0);
    ASSERT_TRUE(Eventually([&] { return *firstGone && ShownTip(); })) << "a new episode shows the tip once more";
    const auto secondGone = WatchForDestruction(ShownTip());
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_FALSE(*secondGone) << "and once only";
    // In this episode the address stays shown, since a good poll has already filled the labels.
    EXPECT_EQ(Label("IP Address"), "192.168.1.20") << "the labels keep their texts";
}

TEST_F(DevicePoll, AnAddressThatAppearsStartsExactlyOneLanScan)
{
    // A zero address: the label reads "Connecting…" and only the scan started when the window is
    // shown is logged.
    device.Update([](sim::DeviceData& d) { std::fill(d.netDetails.begin(), d.netDetails.begin() + 4, 0); });
    CCapturedLog log;
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    EXPECT_EQ(Label("IP Address"), wxString::FromUTF8("Connecting…"));
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(Count(log, "Starting scan."), 1u) << "the window's show only";

    device.Update([](sim::DeviceData& d) { d.netDetails[0] = 127, d.netDetails[3] = 2; });
    ASSERT_TRUE(Eventually([&] { return Label("IP Address") == "127.0.0.2"; }));
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(Count(log, "Starting scan."), 2u);

    // The address going and coming back again starts a third scan, and only one.
    device.Update([](sim::DeviceData& d) { std::fill(d.netDetails.begin(), d.netDetails.begin() + 4, 0); });
    ASSERT_TRUE(Eventually([&] { return Label("IP Address") == wxString::FromUTF8("Connecting…"); }));
    device.Update([](sim::DeviceData& d) { d.netDetails[0] = 127, d.netDetails[3] = 2; });
    ASSERT_TRUE(Eventually([&] { return Count(log, "Starting scan.") == 3; }));
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(Count(log, "Starting scan."), 3u);
}

TEST_F(DevicePoll, HiddenWindowIsPolledOnlyByTheBackgroundTimer)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    // While the window is shown, only the normal poll timer runs.
    EXPECT_FALSE(frame->BackgroundPollTimer()->IsRunning());
    frame->Hide();
    EXPECT_FALSE(frame->PollTimer()->IsRunning());
    ASSERT_TRUE(frame->BackgroundPollTimer()->IsRunning());
    EXPECT_EQ(frame->BackgroundPollTimer()->GetInterval(), kBackgroundMs);
    EXPECT_FALSE(frame->BackgroundPollTimer()->IsOneShot());

    // A poll timer event while hidden queues nothing; the background timer polls.
    ASSERT_TRUE(Eventually([] { return !Runner().IsBusy() && Runner().queue.IsEmpty(); }));
    // A hand-made tick from the poll timer; the frame must not queue a poll for it while hidden.
    wxTimerEvent tick(*const_cast<wxTimer*>(frame->PollTimer()));
    frame->ProcessWindowEvent(tick);
    EXPECT_TRUE(Runner().queue.IsEmpty());
    ASSERT_TRUE(WaitForPolls(3));

    // Showing the window swaps the timers back.
    frame->Show();
    EXPECT_TRUE(frame->PollTimer()->IsRunning());
    EXPECT_FALSE(frame->BackgroundPollTimer()->IsRunning());
}

TEST_F(DevicePoll, MissingWeeklyCheckDateIsWrittenByTheFirstGoodPoll)
{
    // "UpChk" holds the last weekly check as a Julian day number.
    wxConfigBase* config = frame->ConfigStore();
    config->DeleteEntry("UpChk");
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    double written = 0;
    ASSERT_TRUE(config->Read("UpChk", &written));
    // Precise to well under a minute, not rounded to ten days.
    EXPECT_LT(std::fabs(written - wxDateTime::Now().GetJDN()), 1.0 / (24 * 60));
    wxString text;
    config->Read("UpChk", &text);
    EXPECT_FALSE(text.Contains("e")) << text;

    // A day ago is not due: nothing is written.
    const double dayAgo = wxDateTime::Now().GetJDN() - 1;
    // A value one day old, written with six decimals, is not due, so three polls leave it
    // unchanged; it is compared through the same six-decimal text to allow for rounding.
    config->Write("UpChk", wxString::FromCDouble(dayAgo, 6));
    ASSERT_TRUE(WaitForPolls(3));
    config->Read("UpChk", &written);
    EXPECT_DOUBLE_EQ(written, std::stod(wxString::FromCDouble(dayAgo, 6).ToStdString()));

    // An old value written with six significant digits still reads, and is due.
    config->Write("UpChk", "2.4e+06");
    ASSERT_TRUE(Eventually([&] { return config->Read("UpChk", &written) && written > 2.45e6; }));
}

TEST_F(DevicePoll, UnreadableWeeklyCheckDateCountsAsMissing)
{
    // Text that does not parse is treated like a missing date and gets replaced.
    frame->ConfigStore()->Write("UpChk", "not a number");
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    double written = 0;
    ASSERT_TRUE(Eventually([&] { return frame->ConfigStore()->Read("UpChk", &written); }));
    EXPECT_LT(std::fabs(written - wxDateTime::Now().GetJDN()), 1.0 / (24 * 60));
}

// Counts this process's open descriptors; both counts compared in the test are taken the same way,
// so they can be compared fairly.
size_t OpenFileCount()
{
    wxArrayString entries;
    return wxDir::GetAllFiles("/proc/self/fd", &entries, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
}

// Holds the worker between two tasks: while it runs, no poll is in flight.
class CQuietPoint : public CTask {
public:
    // Blocks the worker until Release; m_running is set under the mutex, so IsRunning sees it as
    // soon as the worker holds this task.
    bool Run() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_running = true;
        m_changed.wait(lock, [this] { return m_released; });
        return true;
    }
    void OnSuccess() override { m_completed = true; }
    bool IsRunning()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    // Setting the flag under the mutex and notifying wakes Run's wait, which checks m_released.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool IsCompleted() const { return m_completed; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_released = false;
    bool m_completed = false;
};

// Counted between two polls (the worker holds none), with the testbed
// between two of its steps.
size_t QuietOpenFileCount(sim::HidTestbed& bed)
{
    constexpr int kPatienceMs = 60000;
    // The task lives on this stack frame, so the function waits for its completion before
    // returning.
    CQuietPoint quiet;
    EXPECT_TRUE(wxGetApp().TaskRunner().Enqueue(&quiet, true));
    EXPECT_TRUE(RunEventLoopUntil([&] { return quiet.IsRunning(); }, kPatienceMs));
    // With the worker held, Sync brings the testbed between two of its steps before counting.
    bed.Sync();
    const size_t files = OpenFileCount();
    quiet.Release();
    EXPECT_TRUE(RunEventLoopUntil([&] { return quiet.IsCompleted(); }, kPatienceMs));
    return files;
}

// Polled once per period for as long as the window is up: nothing may pile up.
TEST_F(DevicePoll, HealthyPollsLogNothingAndLeaveNoFilesOpen)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    // The baseline is taken after three polls, once the first poll's one-time opens are done.
    ASSERT_TRUE(WaitForPolls(3));
    const size_t files = QuietOpenFileCount(*bed);
    CCapturedLog log;
    ASSERT_TRUE(WaitForPolls(20, 60000));
    // The message after << is built only when the check fails, so front() is reached only when
    // records exist.
    EXPECT_TRUE(log.Records().empty()) << log.Records().front().text;
    // Twenty polls later, the quiet count must not exceed the baseline.
    EXPECT_LE(QuietOpenFileCount(*bed), files);
}

// A network name far wider than the window, through a pane toggle that fits
// the window again. ctest runs this on displays larger and smaller than the
// window would be if the name set its width.
class LongNetworkName : public DevicePoll {
protected:
    wxRect PanelView() const
    {
        // The panel's client area in screen coordinates.
        wxWindow* panel = frame->FindWindow(MainFrame::ID_PANEL);
        return wxRect(panel->ClientToScreen(wxPoint(0, 0)), panel->GetClientSize());
    }
    // Every control the panel shows lies across the panel's view: what is
    // out of view is below it, and scrolling down reaches it.
    void ExpectEveryControlAcrossTheView(const char* state) const
    {
        // Only horizontal fit is checked: no sideways scrolling, a view start of 0, and each shown
        // control within the view's left and right edges.
        SCOPED_TRACE(state);
        auto* panel = static_cast<wxScrolledWindow*>(frame->FindWindow(MainFrame::ID_PANEL));
        EXPECT_LE(panel->GetVirtualSize().x, panel->GetClientSize().x) << "the panel scrolls sideways";
        EXPECT_EQ(panel->GetViewStart().x, 0);
        const wxRect view = PanelView();
        VisitShown(panel, [&](wxWindow* control) {
            const wxRect rect = control->GetScreenRect();
            EXPECT_TRUE(rect.x >= view.x && rect.GetRight() <= view.GetRight())
                << control->GetClassInfo()->GetClassName() << " \"" << control->GetLabel() << "\" at x " << rect.x
                << ".." << rect.GetRight() << ", the view " << view.x << ".." << view.GetRight();
        });
    }
    void TogglePane(bool collapse)
    {
        // Collapse alone sends no change event, so one is sent by hand for the frame's handler to
        // fit the window again.
        auto* pane = static_cast<wxCollapsiblePane*>(frame->FindWindow(MainFrame::ID_WIFI_PANE));
        pane->Collapse(collapse);
        wxCollapsiblePaneEvent e(pane, MainFrame::ID_WIFI_PANE, collapse);
        pane->GetEventHandler()->ProcessEvent(e);
        ASSERT_TRUE(Eventually([&] { return frame->IsShownOnScreen(); }));
    }
    static bool Ellipsized(wxStaticText* label)
    {
        // Asks Pango whether the label's layout is cut with an ellipsis.
        return pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label->GetHandle())));
    }
    // The tip the toolkit shows when the pointer rests on the label; empty for none.
    static std::string ShownTip(wxStaticText* label)
    {
        // GTK returns a newly allocated copy, freed with g_free; null means there is no tip.
        gchar* tip = gtk_widget_get_tooltip_text(static_cast<GtkWidget*>(label->GetHandle()));
        const std::string text = tip ? tip : "";
        g_free(tip);
        return text;
    }

private:
    // A hidden control is skipped together with everything under it.
    template <class F> static void VisitShown(wxWindow* parent, const F& f)
    {
        for (wxWindow* child : parent->GetChildren()) {
            if (!child->IsShown())
                continue;
            f(child);
            VisitShown(child, f);
        }
    }
};

TEST_F(LongNetworkName, IsCutInsideTheWindowAndNeverWidensIt)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    wxStaticText* label = ValueOf("WiFi network");
    ASSERT_EQ(label->GetLabel(), "home");
    EXPECT_FALSE(Ellipsized(label));
    // The width with a short name, which the long name and the pane toggles must keep.
    const int width = frame->GetSize().x;
    ExpectEveryControlAcrossTheView("a short name");

    // Not UTF-8: each byte shows as a four-character escape.
    wxString escaped;
    // 32 escapes of four characters each make a 128-character label.
    for (int i = 0; i < 32; ++i)
        escaped << "\\xDD";
    ASSERT_TRUE(PollNetworkName(std::string(32, '\xDD')));
    EXPECT_EQ(label->GetLabel(), escaped) << "the label keeps the whole name";
    EXPECT_TRUE(Ellipsized(label));
    EXPECT_EQ(label->GetToolTipText(), escaped) << "the tip holds the whole name";
    EXPECT_EQ(frame->GetSize().x, width);
    ExpectEveryControlAcrossTheView("the long name");
    for (bool collapse : {true, false}) {
        TogglePane(collapse);
        EXPECT_EQ(frame->GetSize().x, width) << (collapse ? "collapsed" : "expanded");
        ExpectEveryControlAcrossTheView(collapse ? "collapsed" : "expanded");
    }
    // QV_TEST_SCREEN names the display setup, so each setup saves its own screenshot.
    const char* screen = std::getenv("QV_TEST_SCREEN");
    SaveScreenshot(frame, std::string("main-window-long-network-name-") + (screen ? screen : "default"));
}

// The tip of a long name goes with the device: an empty label shows no old
// name when the pointer rests on it. The device back, the tip is back.
TEST_F(LongNetworkName, TheTipGoesWithTheDeviceAndComesBackWithIt)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    wxStaticText* label = ValueOf("WiFi network");
    // A 32-byte name, wide enough to be cut and given a tip.
    const std::string name(32, 'n');
    ASSERT_TRUE(PollNetworkName(name));
    ASSERT_TRUE(Eventually([&] { return label->GetToolTipText() == name; }));
    EXPECT_STREQ(ShownTip(label).c_str(), name.c_str());

    device.Unplug();
    bed->Sync();
    ASSERT_TRUE(WaitForSerial("No device connected."));
    EXPECT_EQ(label->GetLabel(), "");
    // Both the wx tip object and GTK's tip text must be gone once the label is empty.
    EXPECT_EQ(label->GetToolTip(), nullptr) << "the tip still holds \"" << label->GetToolTipText() << "\"";
    EXPECT_STREQ(ShownTip(label).c_str(), "") << "the toolkit still shows a tip";

    device.Plug();
    bed->Sync();
    ASSERT_TRUE(WaitForSerial("QV7 123 456"));
    // The device back, the poll sets the tip again.
    EXPECT_EQ(label->GetToolTipText(), name);
    EXPECT_STREQ(ShownTip(label).c_str(), name.c_str());
}

} // namespace

namespace {

class DeviceInformation : public DevicePoll {
protected:
    void ClickDetails()
    {
        // A synthetic click processed at once by the button's own handler.
        wxCommandEvent click(wxEVT_BUTTON, MainFrame::ID_DETAILS);
        click.SetEventObject(frame->FindWindow(MainFrame::ID_DETAILS));
        frame->FindWindow(MainFrame::ID_DETAILS)->GetEventHandler()->ProcessEvent(click);
    }
    static size_t OpenInformationDialogs()
    {
        size_t n = 0;
        // Windows already being deleted are left out, since closing a dialog destroys it later.
        for (wxWindow* w : wxTopLevelWindows)
            n += !w->IsBeingDeleted() && dynamic_cast<wxTopLevelWindow*>(w)->GetTitle() == "Information";
        return n;
    }
};

TEST_F(DeviceInformation, OpensOnePageOfTheLastGoodPoll)
{
    ASSERT_TRUE(ShowAndWaitForSerial("QV7 123 456"));
    ClickDetails();
    CHtmlDialog* first = frame->InfoDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsShown());
    EXPECT_EQ(first->GetParent(), frame);
    const wxString page = first->HtmlWindow()->ToText();
    EXPECT_TRUE(page.Contains("QV7 123 456")) << page;
    EXPECT_TRUE(page.Contains("192.168.1.20")) << page;

    ClickDetails();
    // A second click replaces the dialog; the old one goes, and one remains.
    EXPECT_NE(frame->InfoDialog(), first);
    EXPECT_TRUE(Eventually([] { return OpenInformationDialogs() == 1; }));

    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(frame->InfoDialog()->OkButton());
    // OK closes the dialog and clears the frame's pointer to it at once.
    frame->InfoDialog()->OkButton()->GetEventHandler()->ProcessEvent(ok);
    EXPECT_EQ(frame->InfoDialog(), nullptr);
    EXPECT_TRUE(Eventually([] { return OpenInformationDialogs() == 0; }));
}

TEST_F(DeviceInformation, TheNetworkNameIsShownAsReceived)
{
    frame->Show();
    for (const std::string name : {"Tom&Jerry", "<b>not bold</b>", "  two  spaces ", "&amp;"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(PollNetworkName(name));
        ClickDetails();
        // The page's text as drawn; a no-break space draws as a blank.
        wxString page = frame->InfoDialog()->HtmlWindow()->ToText();
        // Turns no-break spaces into plain spaces, so padded names compare as received.
        page.Replace(wxString(wxUniChar(0xA0)), " ");
        // The name must stand alone on the line after "Network".
        EXPECT_NE(page.Find("Network\n" + wxString::FromUTF8(name) + "\n"), wxNOT_FOUND) << page;
    }
}

// Where a cell of the page is drawn, in the html window's client area.
wxRect DrawnRect(wxHtmlWindow* html, const wxHtmlCell* cell)
{
    // Page coordinates; CalcScrolledPosition turns them into client coordinates by taking off the
    // scroll offset.
    const wxPoint at = cell->GetAbsPos();
    int x = 0, y = 0;
    html->CalcScrolledPosition(at.x, at.y, &x, &y);
    return wxRect(x, y, cell->GetWidth(), cell->GetHeight());
}

const wxHtmlCell* CellOfText(wxHtmlWindow* html, const wxString& text)
{
    const wxHtmlContainerCell* page = html->GetInternalRepresentation();
    // Walks the terminal cells from first to last and returns the first cell whose full text is
    // the given text, or null when none matches.
    for (wxHtmlTerminalCellsInterator it(page->GetFirstTerminal(), page->GetLastTerminal()); it; ++it)
        if (it->ConvertToText(nullptr) == text)
            return *it;
    return nullptr;
}

// The widest names a record holds: 32 bytes of a wide letter, and 32 bytes
// that are not UTF-8, each shown as a four-character escape. No blank to
// break them at.
TEST_F(DeviceInformation, TheLongestNetworkNamesAreShownWholeInsideTheWorkArea)
{
    wxString escaped;
    for (int i = 0; i < 32; ++i)
        escaped << "\\xDD";
    const struct {
        std::string name;
        wxString shown;
        const char* screenshot;
    } cases[] = {
        {std::string(32, 'W'), wxString(32, 'W'), "device-information-longest-name"},
        {std::string(32, '\xDD'), escaped, "device-information-longest-escaped-name"},
    };
    frame->Show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        ASSERT_TRUE(PollNetworkName(c.name));
        ClickDetails();
        CHtmlDialog* dialog = frame->InfoDialog();
        // Sizes are checked only after the dialog is on screen.
        ASSERT_TRUE(Eventually([&] { return dialog->IsShownOnScreen(); }));
        wxHtmlWindow* html = dialog->HtmlWindow();
        EXPECT_NE(html->ToText().Find("Network\n" + c.shown + "\n"), wxNOT_FOUND) << html->ToText();
        const wxRect visible(html->GetClientSize());
        // The page may not be wider than the client area.
        EXPECT_LE(html->GetInternalRepresentation()->GetWidth(), visible.width) << "the page is cut at the right";
        const wxHtmlCell* cell = CellOfText(html, c.shown);
        ASSERT_NE(cell, nullptr);
        // The cell holding the whole name must lie within the client area.
        EXPECT_TRUE(visible.Contains(DrawnRect(html, cell))) << "the name is drawn outside the window";
        const wxRect area = wxDisplay(dialog).GetClientArea();
        // The dialog must stay within the work area of its display.
        EXPECT_TRUE(area.Contains(dialog->GetRect())) << "the dialog leaves the work area";
        SaveScreenshot(dialog, c.screenshot);
    }
}

} // namespace
