// The USB HID port on hidapi's hidraw backend, against the simulated
// interface's hidraw node in a umockdev testbed (run under umockdev-wrapper).
#include "HidPort.h"

#include "CancelSignal.h"
#include "Clock.h"
#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "platform/HidLastError.h"

#include <Frame.h>
#include <HidTestbed.h>
#include <SimClock.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace {

using Report = std::vector<uint8_t>;
// L is the testbed's report length and P the payload room after four header bytes. The header
// holds report number 1, the payload count, and this report's index and the total number of
// reports, e.g. {0x01, P, 1, 2} for the first of two.
const int L = sim::HidTestbed::kReportLength;
const int P = L - 4;

// The virtual clock, with a hook on every sleep.
class HookedClock : public IClock {
public:
    // Time is forwarded unchanged to the wrapped virtual clock; only sleeps are intercepted.
    uint64_t NowMillis() override { return inner.NowMillis(); }
    uint64_t SteadyMillis() override { return inner.SteadyMillis(); }
    void SleepMillis(unsigned ms) override
    {
        // The inner sleep runs before the hook, so a hook that plugs the device in acts after that
        // wait has been counted.
        inner.SleepMillis(ms);
        if (onSleep)
            onSleep(ms);
    }
    // The sleeps since the last Mark.
    std::vector<unsigned> Recent() const
    {
        // mark_ is a count of sleeps, so Recent skips exactly those before the last Mark; before
        // any Mark it returns all of them.
        const auto all = inner.Sleeps();
        return std::vector<unsigned>(all.begin() + mark_, all.end());
    }
    void Mark() { mark_ = inner.Sleeps().size(); }
    CVirtualClock inner;
    std::function<void(unsigned)> onSleep;

private:
    size_t mark_ = 0;
};

// head is taken by value and grown in place, so callers can pass a temporary header and get the
// header followed by n tail bytes, e.g. 4 + P = L bytes.
Report Concat(Report head, const uint8_t* tail, size_t n)
{
    const size_t at = head.size();
    head.resize(at + n);
    std::copy(tail, tail + n, head.begin() + at);
    return head;
}

// claimed overrides the count byte so a test can make a report lie about its payload; the report
// is not padded to L here.
Report InputReport(std::initializer_list<uint8_t> payload, int claimed = -1)
{
    const Report head{0x01, uint8_t(claimed < 0 ? payload.size() : claimed), 1, 1};
    return Concat(head, payload.begin(), payload.size());
}

// what() gives UTF-8 bytes, so messages are compared as std::string.
std::string TextOf(kzrutil::Throwable& e)
{
    return e.what();
}

// Puts another report descriptor on the testbed's node; returns how many
// copies were rewritten.
int RewriteReportDescriptor(const sim::HidTestbed& bed, const std::vector<unsigned char>& descriptor)
{
    // Every report_descriptor file under the testbed's sys tree is overwritten; a result of 0
    // means none was found, and the callers stop there.
    int rewritten = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bed.RootDir() + "/sys")) {
        // Symlinks are skipped, so each file is written only through its own path.
        if (entry.path().filename() == "report_descriptor" && !entry.is_symlink()) {
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(descriptor.data()), std::streamsize(descriptor.size()));
            ++rewritten;
        }
    }
    return rewritten;
}

class HidPortTest : public ::testing::Test {
protected:
    // forward goes into the testbed options; HidPortWithModel sets it, and its test expects the
    // simulated device to answer.
    explicit HidPortTest(bool forward = false) : bed(device, Options(forward)) {}

    static sim::HidTestbed::Options Options(bool forward)
    {
        sim::HidTestbed::Options o;
        o.forward = forward;
        return o;
    }

    // The ASSERT below only returns from this helper, so a caller carries on even if the host open
    // was not seen within 5000 ms.
    void OpenPort()
    {
        port.vendorId = 0x0483;
        port.productId = 0xA00F;
        port.Open();
        ASSERT_TRUE(bed.WaitForHostOpen(5000));
    }

    std::vector<Report> WaitForReports(size_t n)
    {
        // Uses PumpEventsUntil's 5000 ms default and then returns whatever was seen, so callers
        // check the count themselves.
        PumpEventsUntil([&] { return bed.OutputReports().size() >= n; });
        return bed.OutputReports();
    }

    // Member order matters: scoped installs the clock before the device, testbed and port are
    // built. Destruction runs in reverse, so the port goes before the testbed and the clock.
    HookedClock clock;
    CScopedClock scoped{clock};
    sim::Device device;
    sim::HidTestbed bed;
    CHidPort port;
};

class HidPortWithModel : public HidPortTest {
protected:
    HidPortWithModel() : HidPortTest(true) {}
};

} // namespace

TEST_F(HidPortTest, WritesOfZeroPAndPPlusOneBytesAreFramedAsReports)
{
    OpenPort();
    // P + 1 bytes need two reports, the second holding one byte.
    Report data(P + 1);
    for (int i = 0; i < P + 1; ++i)
        data[i] = uint8_t(i * 7 + 3); // control characters included: the PTY must stay binary
    // An empty write returns 0 and, as the count of three below shows, sends no report.
    EXPECT_EQ(port.Write(data.data(), 0), 0);
    EXPECT_EQ(port.Write(data.data(), P), P);
    EXPECT_EQ(port.Write(data.data(), P + 1), P + 1);

    const auto reports = WaitForReports(3);
    ASSERT_EQ(reports.size(), 3u); // nothing for the empty write
    EXPECT_EQ(reports[0], Concat({0x01, uint8_t(P), 1, 1}, data.data(), P));
    EXPECT_EQ(reports[1], Concat({0x01, uint8_t(P), 1, 2}, data.data(), P));
    // The last report is index 2 of 2 with a count of 1, padded with zeros to L.
    Report last(L, 0);
    last[0] = 0x01;
    last[1] = 1;
    last[2] = 2;
    last[3] = 2;
    last[4] = data[P];
    EXPECT_EQ(reports[2], last);
}

// Found by fuzzing: with L = 260 or more, the count byte of a full report
// wrapped (256 gave 0), and the device took the report as empty.
TEST_F(HidPortTest, ReportsLongerThan259BytesCarryAtMost255PayloadBytes)
{
    // One output report of 319 bytes, no report number: L = 320.
    ASSERT_GT(RewriteReportDescriptor(bed, {0x75, 0x08, 0x96, 0x3F, 0x01, 0x91, 0x02}), 0);
    OpenPort();
    Report data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 5 + 1);
    EXPECT_EQ(port.Write(data.data(), int(data.size())), 300);

    // The testbed cuts the stream at its own report length: join it again.
    Report stream;
    // The testbed splits its 640 bytes into chunks of its own L, so 2 * 320 / L is the number of
    // chunks to wait for.
    for (const auto& chunk : WaitForReports(2 * 320 / L))
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(stream.size(), 640u);
    // A 320-byte report has room for 316 payload bytes, but the count byte only reaches 255. So
    // the first report carries 255 bytes, the second the remaining 45, and both are padded to 320.
    Report first = Concat({0x01, 255, 1, 2}, data.data(), 255);
    first.resize(320, 0);
    Report second = Concat({0x01, 45, 2, 2}, data.data() + 255, 45);
    second.resize(320, 0);
    EXPECT_EQ(Report(stream.begin(), stream.begin() + 320), first);
    EXPECT_EQ(Report(stream.begin() + 320, stream.end()), second);
}

TEST_F(HidPortTest, AWriteNeedingMoreThan255ReportsIsRefusedBeforeAnyReport)
{
    OpenPort();
    const unsigned char byte = 0x42;
    // The counts are refused before a byte is read, so one byte stands for all.
    for (int count : {255 * P + 1, std::numeric_limits<int>::max()}) {
        try {
            port.Write(&byte, count);
            FAIL() << count;
        } catch (kzrutil::IOException& e) {
            EXPECT_NE(TextOf(e).find("needs more than 255 reports"), std::string::npos) << TextOf(e);
        }
    }
    // The port still writes after the refusals, and the single report shows nothing was sent for
    // them.
    EXPECT_EQ(port.Write(&byte, 1), 1);
    const auto reports = WaitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Report(reports[0].begin(), reports[0].begin() + 5), (Report{0x01, 1, 1, 1, 0x42}));
}

TEST_F(HidPortTest, ReadsSplitAndJoinReports)
{
    OpenPort();
    port.SetTimeout(2000);
    bed.SendInputReport(InputReport({'a', 'b', 'c'}));
    // A report with count 0 adds no bytes, so "abc" and "de" join into "abcd" with 'e' left in the
    // buffer.
    bed.SendInputReport(InputReport({}));          // adds nothing
    bed.SendInputReport(InputReport({'d', 'e'}));
    unsigned char got[8] = {};
    ASSERT_EQ(port.Read(got, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "abcd");
    // A timeout of 0 still returns the buffered byte.
    port.SetTimeout(0); // the last byte is buffered: no report is read for it
    ASSERT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 'e');
    // A zero-length read returns 0.
    EXPECT_EQ(port.Read(got, 0), 0);
}

TEST_F(HidPortTest, AReadThatTimesOutKeepsItsBytesForTheNextRead)
{
    OpenPort();
    port.SetTimeout(300);
    bed.SendInputReport(InputReport({1, 2}));
    unsigned char got[4] = {};
    // Only 2 of the 4 bytes arrive within 300 ms: the read returns 0, not a short count, and keeps
    // both bytes.
    EXPECT_EQ(port.Read(got, 4), 0);
    bed.SendInputReport(InputReport({3, 4}));
    ASSERT_EQ(port.Read(got, 4), 4);
    EXPECT_EQ(Report(got, got + 4), (Report{1, 2, 3, 4}));
}

TEST_F(HidPortTest, TheExitEndsAReadOnAQuietDeviceAsATimeout)
{
    OpenPort();
    port.SetTimeout(600000);
    // The exit is signalled before the read starts; the read must still end, returning 0 as on a
    // timeout, well before its 600000 ms.
    ExitSignal().Cancel();
    unsigned char got[4] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(got, 4), 0);
    // Reset so that later tests are not cut short.
    ExitSignal().Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the read waited out its timeout";
}

TEST_F(HidPortTest, AReportArrivingLateInTheTimeoutIsStillRead)
{
    OpenPort();
    port.SetTimeout(20000);
    // The report comes from another thread, 450 ms of real time into a 20000 ms timeout.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        bed.SendInputReport(InputReport({1, 2}));
    });
    unsigned char got[2] = {};
    EXPECT_EQ(port.Read(got, 2), 2);
    late.join();
    EXPECT_EQ(Report(got, got + 2), (Report{1, 2}));
}

TEST_F(HidPortTest, AReportClaimingMoreThanItHoldsGivesOnlyItsPayload)
{
    CCapturedLog log;
    OpenPort();
    port.SetTimeout(300);
    // The count byte claims 200, but only P bytes fit. The port takes P (the 9 and the padding
    // after it) and logs the mismatch; the log text expects P = 60.
    bed.SendInputReport(InputReport({9}, 200));
    std::vector<unsigned char> got(P + 1);
    EXPECT_EQ(port.Read(got.data(), P + 1), 0); // the report brought P bytes, not 200
    ASSERT_EQ(port.Read(got.data(), P), P);
    EXPECT_EQ(got[0], 9);
    EXPECT_TRUE(log.Contains("HID report claims 200 payload bytes, 60 present"));
}

TEST_F(HidPortTest, ClosedPortsFailWithNullHandle)
{
    unsigned char b[1] = {0};
    // The first round runs before any open, the second after an Open and a Close; both must fail
    // the same way.
    for (int round = 0; round < 2; ++round) {
        try {
            port.Write(b, 1);
            FAIL();
        } catch (kzrutil::IOException& e) {
            EXPECT_EQ(TextOf(e), "Null handle");
            EXPECT_EQ(e.getCode(), -1);
        }
        EXPECT_THROW(port.Read(b, 1), kzrutil::IOException);
        OpenPort();
        port.Close();
    }
}

TEST_F(HidPortTest, OpenWithoutTheDeviceFailsWithDeviceNotDetected)
{
    // Sync makes the node disappear before Open enumerates.
    device.Unplug();
    bed.Sync();
    try {
        port.Open();
        FAIL();
    } catch (kzrutil::IOException& e) {
        EXPECT_EQ(TextOf(e), "Device not detected");
        EXPECT_EQ(e.getCode(), -1);
    }
}

TEST_F(HidPortTest, ADeviceThatCannotBeOpenedFailsWithTheLastHidError)
{
    CCapturedLog log;
    // The device is present but its node cannot be opened, so Open fails after finding it.
    bed.SetOpenable(false);
    try {
        port.Open();
        FAIL();
    } catch (kzrutil::IOException& e) {
        // Both the message and the log carry hid_last_error's text after the failed open; the code
        // is expected to be 0x11223344.
        const std::string last = wxString(hid_last_error()).utf8_string();
        EXPECT_FALSE(last.empty());
        EXPECT_EQ(TextOf(e), "Unable to connect to device: " + last);
        EXPECT_EQ(e.getCode(), 0x11223344);
        EXPECT_TRUE(log.Contains("hid error: " + last));
    }
    // Making the node openable again shows that the failure left the port able to open.
    bed.SetOpenable(true);
    OpenPort();
}

TEST_F(HidPortTest, ReportLengthsWithoutRoomForPayloadOrAboveWhatHidrawPassesAreRefusedAtOpen)
{
    const struct {
        const char* name;
        std::vector<unsigned char> descriptor;
        const char* error;
    } cases[] = {
        {"report 1 with 3 output bytes: L = 4", {0x85, 0x01, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02},
         "(4 bytes) leaves no room for data"},
        {"16385 output bytes", {0x75, 0x08, 0x96, 0x01, 0x40, 0x91, 0x02},
         "(16386 bytes) is above the largest report hidraw passes (16384 bytes)"},
        {"32 bits x 0x01000000", {0x75, 0x20, 0x97, 0x00, 0x00, 0x00, 0x01, 0x91, 0x02},
         "(67108865 bytes) is above the largest report hidraw passes"},
        {"a bit count past 32 bits", {0x75, 0x20, 0x97, 0x00, 0x00, 0x00, 0x10, 0x91, 0x02},
         "(1073741825 bytes) is above the largest report hidraw passes"},
    };
    // Each case rewrites the descriptor and expects Open to refuse it. The lengths in the messages
    // are the output bytes plus one, e.g. 16385 gives 16386.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(RewriteReportDescriptor(bed, c.descriptor), 0);
        try {
            port.Open();
            ADD_FAILURE() << "opened";
        } catch (kzrutil::IOException& e) {
            EXPECT_NE(TextOf(e).find(c.error), std::string::npos) << TextOf(e);
        }
        unsigned char b[1] = {0};
        // A refused Open leaves the port closed, so a write throws.
        EXPECT_THROW(port.Write(b, 1), kzrutil::IOException); // left closed
    }
    // The largest length hidraw passes is taken.
    ASSERT_GT(RewriteReportDescriptor(bed, {0x75, 0x08, 0x96, 0xFF, 0x3F, 0x91, 0x02}), 0);
    // At the limit, Open must succeed.
    port.Open();
    port.Close();
}

TEST_F(HidPortTest, OpenWaitsHalfASecondAndReopensAnOpenPort)
{
    OpenPort();
    // Each Open sleeps 500 ms on the virtual clock.
    EXPECT_EQ(clock.inner.Sleeps(), std::vector<unsigned>{500});
    // Opening an already open port is allowed: it sleeps again, 1000 ms in all, and the port still
    // writes.
    port.Open();
    EXPECT_EQ(clock.inner.TotalSlept(), 1000u);
    unsigned char b[1] = {0x42};
    EXPECT_EQ(port.Write(b, 1), 1);
}

TEST_F(HidPortTest, AVanishedDeviceFailsReadsAndWritesAsNotConnected)
{
    OpenPort();
    device.Unplug();
    bed.Sync();
    unsigned char b[4] = {};
    // Once the node is gone, both a write and a read must fail with the not-connected text.
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                port.Write(b, 4);
            else
                port.Read(b, 4);
            FAIL() << op;
        } catch (kzrutil::IOException& e) {
            EXPECT_NE(TextOf(e).find("The device is not connected."), std::string::npos) << TextOf(e);
        }
    }
}

// A child of the testbed's process (the utility, a lingering tool) must not
// keep the vanished node's PTY alive: the read would only time out.
TEST_F(HidPortTest, AVanishedDeviceFailsAQuietReadWhileAChildOfTheTestbedLives)
{
    OpenPort();
    // The forked child inherits the test's descriptors, as a lingering tool would, and execs sleep
    // so it stays alive during the read.
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        // _exit skips atexit handlers and gtest teardown in the child if the exec fails.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    device.Unplug();
    bed.Sync();
    // With a 1000 ms timeout, a read that only waited would return 0; the test expects it to throw
    // instead.
    port.SetTimeout(1000);
    unsigned char b[4] = {};
    std::string failure = "none";
    try {
        port.Read(b, 4);
    } catch (kzrutil::IOException& e) {
        failure = TextOf(e);
    }
    // The child is killed and reaped before the expectation, so it never outlives the test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_NE(failure.find("The device is not connected."), std::string::npos) << failure;
}

TEST_F(HidPortTest, ReconnectionFindsTheDeviceOnTheThirdAttempt)
{
    OpenPort();
    device.Unplug();
    bed.Sync();
    // Mark first, so Recent holds only the sleeps of WaitForReconnection.
    clock.Mark();
    int attemptWaits = 0;
    // The hook plugs the device back in during the third 2000 ms wait, so the attempt right after
    // it succeeds.
    clock.onSleep = [&](unsigned ms) {
        if (ms == 2000 && ++attemptWaits == 3) {
            device.Plug();
            bed.Sync();
        }
    };
    CCapturedLog log;
    EXPECT_TRUE(port.WaitForReconnection());
    EXPECT_TRUE(log.Contains("Waiting for re-connection..."));
    // 3000, 2000 before each attempt, 1000 inside the good one and 1000
    // after it; the opens wait 500 each.
    EXPECT_EQ(clock.Recent(), (std::vector<unsigned>{3000, 2000, 2000, 2000, 500, 1000, 500, 1000}));
    unsigned char b[1] = {1};
    EXPECT_EQ(port.Write(b, 1), 1);
}

TEST_F(HidPortTest, ReconnectionGivesUpAfterFiveAttemptsWithThePortClosed)
{
    OpenPort();
    device.Unplug();
    bed.Sync();
    clock.Mark();
    EXPECT_FALSE(port.WaitForReconnection());
    // No open succeeds, so no 500 ms open wait appears.
    EXPECT_EQ(clock.Recent(), (std::vector<unsigned>{3000, 2000, 2000, 2000, 2000, 2000}));
    unsigned char b[1] = {1};
    // A failed reconnection leaves the port closed.
    EXPECT_THROW(port.Write(b, 1), kzrutil::IOException);
}

TEST_F(HidPortWithModel, TheSimulatedInterfaceAnswersThroughTheRealBackend)
{
    OpenPort();
    port.SetTimeout(2000);
    // A request goes out through the real hidraw backend, and the model's reply must come back as
    // an 'M' frame carrying its serial.
    const sim::Bytes request = sim::EncodeFrame('S', 0x04, {});
    port.Write(request.data(), int(request.size()));
    const sim::Bytes expected = sim::EncodeFrame('M', 0x04, device.Data().serial);
    std::vector<unsigned char> got(expected.size());
    ASSERT_EQ(port.Read(got.data(), unsigned(got.size())), int(got.size()));
    EXPECT_EQ(got, expected);
}

TEST(HidPortRestart, AResetDeviceReEnumeratesAndTheReconnectionWaitFindsIt)
{
    // SimClock drives the port's sleeps and, through TimeSource, the testbed. Each sleep also
    // syncs the testbed, so the unplug and the replug happen while the port waits.
    sim::SimClock clock;
    CScopedClock scoped(clock);
    sim::Device device;
    device.SetRestartPolicy({100, 4000, 0});
    sim::HidTestbed::Options options;
    options.clock = clock.TimeSource();
    sim::HidTestbed bed(device, options);
    clock.AddSleepHook([&bed] { bed.Sync(); });
    CHidPort port;
    port.Open();
    ASSERT_TRUE(bed.WaitForHostOpen(5000));
    // Kept to show that the device came back at a different node.
    const std::string before = bed.NodePath();
    port.SetTimeout(2000);
    const sim::Bytes reset = sim::EncodeFrame('T', 0x01, {});
    port.Write(reset.data(), int(reset.size()));
    unsigned char ack[4] = {};
    ASSERT_EQ(port.Read(ack, 4), 4);
    // The device acknowledges the reset with a 'T' 0xFE frame before it restarts.
    EXPECT_EQ(sim::Bytes(ack, ack + 4), sim::EncodeFrame('T', 0xFE, {}));

    // Gone after 100 ms, back 4000 ms later: the first attempt (at 5000 ms) finds it.
    EXPECT_TRUE(port.WaitForReconnection());
    EXPECT_EQ(device.Record().restarts, 1u);
    EXPECT_NE(bed.NodePath(), before);
    // Waits for the testbed to see the host open the new node before sending the next request.
    ASSERT_TRUE(bed.WaitForHostOpen(5000));
    const sim::Bytes serial = sim::EncodeFrame('S', 0x04, {});
    port.Write(serial.data(), int(serial.size()));
    unsigned char reply[12] = {};
    EXPECT_EQ(port.Read(reply, 12), 12);
}

// However late the host reads an acknowledgement, the restart after it waits
// for the read (the device's clock is real time here).
TEST(HidPortRestart, TheRestartAfterAnAcknowledgementWaitsUntilTheHostHasReadIt)
{
    sim::Device device;
    device.SetRestartPolicy({20, -1, 0});
    sim::HidTestbed bed(device);
    CHidPort port;
    port.Open();
    ASSERT_TRUE(bed.WaitForHostOpen(5000));
    port.SetTimeout(5000);
    const sim::Bytes reset = sim::EncodeFrame('T', 0x01, {});
    port.Write(reset.data(), int(reset.size()));
    // Waits until the device has taken the reset, allowing up to 30000 ms.
    ASSERT_TRUE(PumpEventsUntil([&] { return device.Record().resets == 1; }, 30000));
    // A host held back ten times the restart's delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After 200 ms of real time, ten times the restart delay, the device must still be present
    // because the acknowledgement is unread.
    EXPECT_TRUE(device.Present());
    unsigned char ack[4] = {};
    ASSERT_EQ(port.Read(ack, 4), 4);
    EXPECT_EQ(sim::Bytes(ack, ack + 4), sim::EncodeFrame('T', 0xFE, {}));
    // Only after the acknowledgement is read may the device go away.
    EXPECT_TRUE(PumpEventsUntil([&] { return !device.Present(); }, 30000));
}

// A host that has closed the node reads nothing more, and a test may ask for
// the restart on time alone: then it comes without the read.
TEST(HidPortRestart, TheRestartGoesUnreadWhenTheHostClosedOrTheTestSaysSo)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "on time alone");
        sim::Device device;
        // Only the last field differs between the two rounds.
        device.SetRestartPolicy({20, -1, 0, false, !close});
        sim::HidTestbed bed(device);
        CHidPort port;
        port.Open();
        ASSERT_TRUE(bed.WaitForHostOpen(5000));
        const sim::Bytes reset = sim::EncodeFrame('T', 0x01, {});
        port.Write(reset.data(), int(reset.size()));
        ASSERT_TRUE(PumpEventsUntil([&] { return device.Record().resets == 1; }, 30000));
        // Closing means the acknowledgement is never read, yet the restart must still come.
        if (close)
            port.Close();
        EXPECT_TRUE(PumpEventsUntil([&] { return device.Record().restarts == 1; }, 30000));
    }
}

namespace {

// Builds a 133-byte XMODEM-CRC block: SOH, the block number and its complement, 128 data bytes
// zero-padded, then the CRC-16 with its high byte first.
sim::Bytes XmodemBlock(uint8_t number, const sim::Bytes& data)
{
    sim::Bytes block(133, 0);
    block[0] = 0x01;
    block[1] = number;
    block[2] = uint8_t(255 - number);
    std::copy(data.begin(), data.end(), block.begin() + 3);
    const uint16_t crc = sim::XmodemCrc16(block.data() + 3, 128);
    block[131] = uint8_t(crc >> 8);
    block[132] = uint8_t(crc);
    return block;
}

unsigned char ReadByte(CHidPort& port)
{
    unsigned char b = 0;
    // Any result other than one byte, a timeout included, gives 0; the tests never expect 0 as a
    // real byte.
    return port.Read(&b, 1) == 1 ? b : 0;
}

} // namespace

TEST(HidPortRestart, AFirmwareImageCrossesTheHidPathAndTheDeviceComesBackHealthy)
{
    sim::SimClock clock;
    CScopedClock scoped(clock);
    sim::Device device;
    device.SetRestartPolicy({50, 2000, 0});
    device.Update([](sim::DeviceData& d) {
        d.firmware = sim::Firmware::Corrupt;
        // Its first prompt waits for the host; a short idle time would NAK a
        // sender that the load holds back between two writes.
        d.xmodemIdleMs = 60000;
    });
    sim::HidTestbed::Options options;
    options.clock = clock.TimeSource();
    sim::HidTestbed bed(device, options);
    clock.AddSleepHook([&bed] { bed.Sync(); });
    CHidPort port;
    port.Open();
    port.SetTimeout(2000);
    const sim::Bytes enter = sim::EncodeFrame('S', 0x06, {});
    port.Write(enter.data(), int(enter.size()));
    unsigned char ack[4] = {};
    ASSERT_EQ(port.Read(ack, 4), 4);
    // The device restarts after the acknowledgement, and the reconnection wait must find it before
    // the transfer begins.
    ASSERT_TRUE(port.WaitForReconnection());

    port.SetTimeout(3000);
    // 'C' is the XMODEM-CRC receiver's prompt.
    EXPECT_EQ(ReadByte(port), 'C');
    sim::Bytes image(200);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i); // every byte value below 200 crosses raw
    for (uint8_t n = 1; n <= 2; ++n) {
        // Block 2 takes the last 72 bytes, and XmodemBlock pads it to 128, so the device stores
        // 256 bytes of which the first 200 are the image.
        const sim::Bytes part(image.begin() + (n - 1) * 128, image.begin() + std::min<size_t>(n * 128, image.size()));
        const sim::Bytes block = XmodemBlock(n, part);
        port.Write(block.data(), int(block.size()));
        unsigned char answer = ReadByte(port);
        // Repeated 'C' prompts may come before the answer to a block; they are skipped until the
        // ACK (0x06).
        while (answer == 'C')
            answer = ReadByte(port);
        ASSERT_EQ(answer, 0x06) << int(n);
    }
    const unsigned char eot = 0x04;
    port.Write(&eot, 1);
    // The first EOT is answered with NAK (0x15) and the second with ACK.
    EXPECT_EQ(ReadByte(port), 0x15);
    port.Write(&eot, 1);
    EXPECT_EQ(ReadByte(port), 0x06);

    const sim::DeviceRecord record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    ASSERT_EQ(record.firmwareImages[0].size(), 256u);
    EXPECT_EQ(sim::Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 200), image);
    // Once the transfer is done, the device restarts again with healthy firmware: two restarts in
    // all.
    EXPECT_TRUE(port.WaitForReconnection());
    EXPECT_EQ(device.Data().firmware, sim::Firmware::Healthy);
    EXPECT_EQ(device.Record().restarts, 2u);
}

// A testbed step that comes late, its device clock moved on meanwhile, still
// hands the device what the host wrote before the device's time moves: the
// firmware receiver answers the block, not with its idle prompt.
TEST(HidTestbedStep, WhatTheHostWroteBeforeALateStepReachesTheDeviceFirst)
{
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t now = 0;
    bool hold = false;
    unsigned parked = 0;   // steps held back so far
    unsigned released = 0; // and let go
    sim::HidTestbed::Options options;
    // The testbed's clock call is the gate: while hold is set, each call counts itself as parked
    // and blocks until released changes, then returns now.
    options.clock = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (hold) {
            ++parked;
            const unsigned ticket = released;
            changed.notify_all();
            // Waiting on released != ticket lets one release free the parked call even if its
            // notify arrives before the wait begins.
            changed.wait(lock, [&] { return released != ticket; });
        }
        return now;
    };
    // Holds the testbed's thread at its next step, then lets it go on at
    // this time.
    auto holdStep = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        hold = true;
        const unsigned before = parked;
        // Returns only once the testbed thread is parked inside the clock call.
        changed.wait(lock, [&] { return parked > before; });
    };
    auto releaseStep = [&](uint64_t at) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = at;
            hold = false;
            // released is changed under the lock before notifying, so a parked call cannot miss
            // it.
            ++released;
        }
        changed.notify_all();
    };

    sim::Device device; // its receiver repeats its prompt after 1000 ms
    sim::HidTestbed bed(device, options);
    CHidPort port;
    port.Open();
    ASSERT_TRUE(bed.WaitForHostOpen(5000));
    port.SetTimeout(5000);
    // The receiver starts and sends its 'C' prompt.
    device.EnterFirmwareReceive();
    ASSERT_EQ(ReadByte(port), 'C');
    // One whole step sees the prompt read, the next is held back.
    holdStep();
    // Releasing at time 0 lets exactly one step run in full before the next park.
    releaseStep(0);
    // The second park holds the testbed while the host writes the block.
    holdStep();
    const sim::Bytes block = XmodemBlock(1, sim::Bytes(128, 0x5A));
    EXPECT_EQ(port.Write(block.data(), int(block.size())), int(block.size()));
    // The step resumes at 5000 ms, past the receiver's 1000 ms prompt repeat, so the block must
    // reach the device before that time is applied.
    releaseStep(5000);
    EXPECT_EQ(ReadByte(port), 0x06);
    // No timeouts shows that the receiver never saw idle time before the block.
    EXPECT_EQ(device.LastTransferStats()->timeouts, 0u);
}
