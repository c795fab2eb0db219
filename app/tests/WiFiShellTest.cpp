// The wifi pane inside the whole application (real start-up, tray icon, log
// file) with the simulated interface on the USB path.
#include "AppDrivingTest.h"
#include "MainFrame.h"

#include "EventLoopHelpers.h"
#include "HidTestbed.h"

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The upper bound for every wait in these tests, in milliseconds: one minute.
constexpr int kPatienceMs = 60000;

// Holds the worker until released (or for a minute, should a test fail).
class CBlockingTask : public CTask {
public:
    const char* getClassName() const override { return "CBlockingTask"; }
    // Sets started first so the test can tell the worker is held, then checks released every 5 ms
    // until it is set or the deadline passes; it always reports success.
    bool Run() override
    {
        started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (!released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
};

// Standard error into a file for the life of the object.
class CCapturedStderr {
public:
    // Flushes stdio so earlier buffered output still reaches the real stderr, keeps a copy of fd 2
    // and then points fd 2 at the truncated temp file; the extra descriptor is closed because fd 2
    // now refers to the file.
    CCapturedStderr() : m_path(wxFileName::CreateTempFileName("qv-stderr"))
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(m_path.utf8_str(), O_WRONLY | O_TRUNC);
        dup2(fd, 2);
        close(fd);
    }
    ~CCapturedStderr()
    {
        Restore();
        wxRemoveFile(m_path);
    }
    // Restores fd 2 first, with a flush, so the file holds everything written before it is read;
    // after this, output goes to the real stderr again.
    std::string Text()
    {
        Restore();
        return ReadWholeFile(m_path);
    }

private:
    void Restore()
    {
        // An m_saved of -1 marks stderr as already restored, so Text and the destructor may both
        // call this.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    wxString m_path;
    int m_saved = -1;
};

class WiFiShell : public AppDrivingTest {
protected:
    void SetUp() override
    {
        AppDrivingTest::SetUp();
        if (IsSkipped())
            return;
        device.Update([](sim::DeviceData& d) { d.serial = {0x07, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD}; });
        bed = std::make_unique<sim::HidTestbed>(device);
        // Starts the real application against the testbed; the frame is reached through the tray
        // icon.
        ASSERT_TRUE(wxGetApp().OnInit());
        frame = wxGetApp().TrayIcon()->Frame();
        // The weekly update check is not what these tests are about.
        frame->ConfigStore()->Write("UpChk", wxString::FromCDouble(wxDateTime::Now().GetJDN(), 6));
        frame->SetPollPeriods(100, 300, 200);
        // An enabled scan button means start-up is done and the frame is ready.
        ASSERT_TRUE(RunEventLoopUntil([&] { return Enabled(MainFrame::ID_SCAN); }, kPatienceMs));
    }

    bool Enabled(int id) const { return frame->FindWindow(id)->IsEnabled(); }
    // The click as the event loop delivers it; before runs just ahead of it.
    void ClickInLoop(int id, const std::function<void()>& before = nullptr,
                     const std::function<void()>& after = nullptr)
    {
        bool clicked = false;
        // The click is queued for the event loop, which then runs until it has been handled;
        // before and after run in the same callback just around it. clicked outlives the callback
        // because this call blocks until it is set.
        frame->CallAfter([this, id, &clicked, before, after] {
            if (before)
                before();
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(frame->FindWindow(id));
            frame->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
            if (after)
                after();
            clicked = true;
        });
        ASSERT_TRUE(RunEventLoopUntil([&] { return clicked; }, kPatienceMs));
    }
    unsigned Frames(uint8_t code) const
    {
        unsigned count = 0;
        for (const auto& f : device.Record().frames)
            count += f.channel == 'S' && f.code == code;
        return count;
    }
    // Pass false when the test has already called Exit; the log is flushed to its file before the
    // file is read.
    std::string LogAfterExit(bool askForExit = true)
    {
        if (askForExit)
            wxGetApp().TrayIcon()->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return AppEnded(); }, kPatienceMs));
        wxLog::FlushActive();
        return ReadWholeFile(wxGetApp().LogFilePath());
    }

    mutable sim::Device device;
    std::unique_ptr<sim::HidTestbed> bed;
    MainFrame* frame = nullptr;
};

TEST_F(WiFiShell, ExitAskedForDuringTheScansWaitRunsOnceTheScanHasBeenQueued)
{
    CTaskRunner& runner = wxGetApp().TaskRunner();
    CBlockingTask blocker;
    // The blocker holds the task runner, so the scan queued next has to wait behind it.
    ASSERT_TRUE(runner.Enqueue(&blocker, true));
    ASSERT_TRUE(RunEventLoopUntil([&] { return blocker.started.load(); }, kPatienceMs));

    CTrayIcon* tray = wxGetApp().TrayIcon();
    bool exitingInsideWait = true;
    bool exitingAfterClick = true;
    // The before step schedules Exit for the scan's first yield, while the blocker still holds the
    // runner, and releases the blocker only after Exit is asked for; both probes note whether the
    // tray was already exiting.
    ClickInLoop(
        MainFrame::ID_SCAN,
        [&] {
            // Runs in the scan's first yield, while the runner is still busy.
            frame->CallAfter([&] {
                tray->Exit();
                exitingInsideWait = tray->IsExiting();
                blocker.released = true;
            });
        },
        [&] { exitingAfterClick = tray->IsExiting(); });
    // An Exit asked for during the wait is put off: the tray isn't exiting inside the wait or
    // right after the click.
    EXPECT_FALSE(exitingInsideWait);
    EXPECT_FALSE(exitingAfterClick);
    EXPECT_TRUE(blocker.released);

    // Exit was already asked for inside the wait, so it isn't asked again.
    const std::string log = LogAfterExit(false);
    EXPECT_EQ(Frames(0xE3), 1u) << "the scan queued before the exit still ran";
    EXPECT_FALSE(wxIsBusy()) << "and its completion ended the busy cursor";
    EXPECT_EQ(CountOf(log, "Exiting system tray."), 1u);
}

TEST_F(WiFiShell, PasswordSentToTheDeviceIsNeitherLoggedNorPrinted)
{
    const std::string password = "Tr0ub4dor&3-known-secret";
    CCapturedStderr err;
    // Logging at its most verbose, so any message carrying the password would show up.
    wxLog::SetVerbose(true);
    wxLog::SetLogLevel(wxLOG_Max);
    ClickInLoop(MainFrame::ID_SCAN);
    ASSERT_TRUE(RunEventLoopUntil([&] { return Enabled(MainFrame::ID_SCAN); }, kPatienceMs));
    // Closes the scan's drop-down before the fields are filled.
    static_cast<wxComboBox*>(frame->FindWindow(MainFrame::ID_NETWORK_COMBO))->Dismiss();

    auto connect = [&](const char* network) {
        static_cast<wxComboBox*>(frame->FindWindow(MainFrame::ID_NETWORK_COMBO))->SetValue(network);
        static_cast<wxTextCtrl*>(frame->FindWindow(MainFrame::ID_PASSWORD))->SetValue(wxString::FromUTF8(password));
        const unsigned before = Frames(0xE0);
        ClickInLoop(MainFrame::ID_CONNECT);
        ASSERT_TRUE(RunEventLoopUntil(
            [&] { return Frames(0xE0) > before && frame->PollTask().Mode() == 0 && !wxIsBusy(); }, kPatienceMs));
    };
    connect("home");
    // A run that fails logs its error: not the password either.
    device.Script('S', 0xE0, sim::Reply::Error(1), 1);
    connect("typed");

    const std::string log = LogAfterExit();
    const std::string printed = err.Text();
    // Only the first connect's record is kept; the failed run's record isn't among them.
    ASSERT_EQ(device.Record().wifiRecords.size(), 1u);
    const std::vector<uint8_t> sent = device.Record().wifiRecords[0];
    // The passphrase field at byte 62 holds the password, which proves it reached the device.
    EXPECT_EQ(std::string(sent.begin() + 62, sent.begin() + 62 + password.size()), password) << "it did go out";
    EXPECT_NE(Find(log, "Failed to set wifi network."), std::string::npos) << log;
    EXPECT_EQ(Find(log, password), std::string::npos) << log;
    EXPECT_EQ(Find(printed, password), std::string::npos) << printed;
}

} // namespace
