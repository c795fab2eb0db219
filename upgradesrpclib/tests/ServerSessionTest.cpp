// The server-driven session against the local update server and the
// simulated interface behind its in-process port, on a virtual clock.
#include "SessionTestSupport.h"

#include "CancelSignal.h"

#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Link.h"
#include "LinkTestSupport.h"
#include "ScriptedPort.h"
#include "Utility.h"

#include "DemoScenario.h"

#include <Device.h>
#include <Exchange.h>
#include <InProcessPort.h>

#include <gtest/gtest.h>

#include <wx/mstream.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace {

using Request = lumorarpc::pbRequest;

// Expected payload of the simulated device's reply to the 'S' 0x14 command, compared byte for byte
// inside result records; the explicit length of 10 keeps the embedded zero bytes, where a plain
// C-string constructor would stop at the first one.
const std::string kVersions("\x01\xF7\x00\x03\x02\x00\x01\x00\x00\x00", 10);

// Fixture joining the session to a simulated device. The session posts to the local update server
// and relays commands through the link, the paced port and the in-process port, all timed on the
// virtual clock. Members are built in declaration order, so clock must precede scoped, device
// precede port, port precede paced, and server precede session, which takes server.Url();
// reordering them would hand a constructor an unbuilt object.
class SessionTest : public ::testing::Test {
protected:
    // Each test starts with an open port, a 5000 ms read time-out, the link reading and writing
    // through the paced port, progress going to sink, and an EFWUpdate request already carrying
    // the application info; tests that want another request type overwrite it.
    SessionTest()
    {
        port.Open();
        // Baseline time-out; the restart tests check that the port is back at 5000 after the
        // reconnection wait.
        port.SetTimeout(5000);
        link.SetPort(&paced);
        session->SetProgressSink(&sink);
        request.set_type(Request::EFWUpdate);
        session->FillAppInfo(request.mutable_appinfo());
        // Fast restarts; the reconnection wait's first attempt finds the device.
        device.SetRestartPolicy({100, 1500, 0});
    }
    // On every test this checks that the server saw no problems. Only when the test failed does it
    // dump the captured log, each progress report with its total, done and time, and the virtual
    // clock's sleeps in milliseconds on one line.
    ~SessionTest() override
    {
        EXPECT_TRUE(server.Problems().empty());
        if (!HasFailure())
            return;
        for (const auto& record : log.Records())
            std::cerr << "log: " << record.text << "\n";
        for (const auto& r : sink.reports)
            std::cerr << "report: '" << r.text << "' " << r.total << " " << r.done << " @" << r.at << "\n";
        for (unsigned ms : clock.Sleeps())
            std::cerr << ms << " ";
        std::cerr << "\n";
    }

    // The session fills response with the last reply of the run, and request is the first post.
    void Run() { session->RunServerSession(link, request, response); }

    // Runs, expecting the session to fail with this text.
    void RunExpectingFailure(const std::string& text)
    {
        // Only kzrutil::Throwable is caught, so any other exception escapes and fails the test; a
        // normal return is recorded as a failure without stopping the test.
        try {
            Run();
            ADD_FAILURE() << "the session did not fail";
        } catch (kzrutil::Throwable& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }

    // Decoded requests in the order the server received them; index 0 is the first post, so a test
    // that reads index 1 must first assert that there are at least two.
    std::vector<Request> Posted() const
    {
        std::vector<Request> out;
        for (const auto& record : server.Requests())
            out.push_back(record.request);
        return out;
    }

    // The session's own reports, without the download's (whose text is
    // the HTTP session's, empty here).
    std::vector<CRecordingSink::Report> SessionReports() const
    {
        // Keeps reports in their original order; the filter looks at text alone, so a session
        // report with empty text would be dropped too.
        std::vector<CRecordingSink::Report> out;
        for (const auto& r : sink.reports)
            if (!r.text.empty())
                out.push_back(r);
        return out;
    }

    // Returns empty bytes both when the file is missing and when it is empty, so callers that
    // expect nothing written cannot tell the two apart.
    std::vector<uint8_t> CardFile(const std::string& path)
    {
        return device.WithCard([&](sim::SimCard& card) { return card.FileContent(path).value_or(sim::Bytes{}); });
    }

    CVirtualClock clock;
    // Installed for the fixture's lifetime, so the session's waits advance clock instead of real
    // time and show up in Sleeps and TotalSlept.
    CScopedClock scoped{clock};
    CCapturedLog log;
    sim::Device device;
    sim::InProcessPort port{device};
    // Every read and write the link makes passes through here, so SetStep and SetReadStep give
    // each one a virtual cost, and Timeout reports the time-out the session left in force.
    CPacedPort paced{port, clock};
    CLink link;
    CTestUpdateServer server;
    // Built from server.Url(), so server must already exist; the tests reach it through session->.
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>(server.Url());
    CRecordingSink sink;
    Request request;
    lumorarpc::pbResponse response;
};

} // namespace

// The first reply offers an update but has no commands and no file, so the run ends after one post
// with that reply as the response. updatehtml, unlike displayhtml, raises no report, and nothing
// reaches the device.
TEST_F(SessionTest, AFirstReplyWithoutCommandsOrFileEndsTheRun)
{
    lumorarpc::pbResponse offer;
    offer.set_type(lumorarpc::pbResponse::EUpdateResponse);
    offer.mutable_updateresponse()->set_fwupdateavailable(true);
    offer.mutable_updateresponse()->set_updatehtml("<p>offer</p>");
    server.Enqueue(offer);
    request.set_type(Request::EUpdate);

    Run();

    ASSERT_EQ(server.RequestCount(), 1u);
    // The type set in the test, not the fixture's EFWUpdate, is what goes out, and the app info
    // travels in the first post.
    EXPECT_EQ(Posted()[0].type(), Request::EUpdate);
    EXPECT_EQ(Posted()[0].appinfo().os(), "windows");
    EXPECT_EQ(response.SerializeAsString(), offer.SerializeAsString());
    EXPECT_TRUE(device.Record().frames.empty());
    EXPECT_TRUE(sink.reports.empty());
}

// One reply carries two commands, a display text and a 1500 ms pause. The session must run the
// commands, report the text, wait, and only then post their results as EResponses; the recorded
// frame counts and times prove each of those steps.
TEST_F(SessionTest, CommandsThenTextThenPauseAllBeforeTheNextPost)
{
    auto reply = CommandsReply({{'S', "\x14"}, {'T', "\x02"}});
    reply.set_displayhtml("<p>Reading versions</p>");
    reply.set_sleeptime(1500);
    server.Enqueue(reply);
    uint64_t secondPostAt = 0;
    size_t framesAtSecondPost = 0;
    // Answers every post after the queued reply, recording when it arrived on the virtual clock
    // and how many frames the device had seen by then.
    server.SetHandler([&](const CRecordedRequest&) {
        secondPostAt = clock.NowMillis();
        framesAtSecondPost = device.Record().frames.size();
        return CScriptedReply::Message(EndReply());
    });

    std::vector<size_t> framesAtReports;
    // Called on every report, so index 0 holds the frame count at the moment the display text went
    // out.
    sink.onReport = [&] { framesAtReports.push_back(device.Record().frames.size()); };
    const uint64_t start = clock.NowMillis();
    Run();

    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].type(), Request::EResponses);
    // Results follow command order: the 'S' record first, the 'T' record second.
    EXPECT_EQ(ResultsOf(posted[1]),
        (std::vector<std::string>{RecordOf('S', 0x14, kVersions), RecordOf('T', 0x02, "\x02\x06\x01")}));
    ASSERT_GE(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].text, "<p>Reading versions</p>");
    EXPECT_EQ(sink.reports[0].total, 0);
    EXPECT_EQ(sink.reports[0].done, 0);
    // Both commands were out before the text; the pause lay between the text and the post.
    EXPECT_EQ(framesAtReports[0], 2u);
    EXPECT_EQ(framesAtSecondPost, 2u);
    // The report comes at start and the second post at start + 1500, so the pause is the only
    // virtual time spent between the first reply and the next post.
    EXPECT_EQ(sink.reports[0].at, start);
    EXPECT_EQ(secondPostAt, start + 1500);
    EXPECT_EQ(session->GetStatusText(), "<p>Done.</p>");
    EXPECT_EQ(response.displayhtml(), "<p>Done.</p>");
}

// Three replies each make the device beep once ('S' 0x16) and ask for a pause of -1, INT_MIN or 0
// ms. None may sleep, so the run makes 4 posts (the first plus one per reply), gives 3 beeps and
// sleeps 0 ms in all.
TEST_F(SessionTest, ANegativeOrZeroSleeptimeIsNoPause)
{
    // -2147483647 - 1 writes INT_MIN as an int; the literal 2147483648 does not fit an int, so
    // negating it would not give an int-typed value.
    for (int sleeptime : {-1, -2147483647 - 1, 0}) {
        auto reply = CommandsReply({{'S', "\x16"}});
        reply.set_sleeptime(sleeptime);
        server.Enqueue(reply);
    }
    server.Enqueue(EndReply());
    Run();
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(device.Record().beeps, 3u);
    EXPECT_EQ(clock.TotalSlept(), 0u);
}

TEST_F(SessionTest, EmptyCommandsGiveNoRecordAndRefusedOrFailedOnesAnEmptyRecordInPlace)
{
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 'S', 0x04));
    server.Enqueue(CommandsReply({
        {'S', ""},                      // empty: skipped
        {'S', "\x14"},                  // versions
        {'S', "", false},               // absent: skipped
        {'S', "\x04"},                  // silenced: times out
        {'S', "\x99"},                  // unknown: an error reply is still a reply
        {'S', std::string(253, '\x16')}, // cannot fit one frame off channel 10
        {300, "\x16"},                  // no such channel
        {-1, "\x16"},
        {'T', "\x02"},
    }));
    server.Enqueue(EndReply());

    Run();

    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    // The unknown command's reply carries code 0xFF and still counts as a record.
    EXPECT_EQ(ResultsOf(posted[1]), (std::vector<std::string>{RecordOf('S', 0x14, kVersions), "<none>",
                                        RecordOf('S', 0xFF, "\x99\x01"), "<none>", "<none>", "<none>",
                                        RecordOf('T', 0x02, "\x02\x06\x01")}));
    // The refused ones never reached the device.
    const auto frames = device.Record().frames;
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].channel, 'T');
    EXPECT_TRUE(log.Contains("Timeout while reading"));
    // 'S' is 83 in ASCII, so the log names the channel by its number.
    EXPECT_TRUE(log.Contains("Relayed command not sent: 253 bytes do not fit one frame on channel 83"));
    EXPECT_TRUE(log.Contains("Relayed command not sent: channel 300 is out of range"));
    EXPECT_TRUE(log.Contains("Relayed command not sent: channel -1 is out of range"));
}

namespace {

// A channel and a one-byte command code whose reply is followed by the reconnection wait.
struct RestartCase {
    int channel;
    uint8_t code;
};

class RestartingCommand : public SessionTest, public ::testing::WithParamInterface<RestartCase> {};

// Found by argument-dependent lookup in this anonymous namespace, so failure messages print the
// case readably instead of as raw bytes.
void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << "channel " << c.channel << " code " << int(c.code);
}

} // namespace

// After a restart command the session waits for the device to come back, with sleeps of 3000 then
// 2000 ms in a row, restores the 5000 ms time-out, and relays the next command to the device that
// returned.
TEST_P(RestartingCommand, IsFollowedByTheReconnectionWait)
{
    const RestartCase c = GetParam();
    server.Enqueue(CommandsReply({{c.channel, std::string(1, char(c.code))}, {'S', "\x14"}}));
    server.Enqueue(EndReply());

    Run();

    EXPECT_TRUE(log.Contains("Waiting for re-connection..."));
    EXPECT_EQ(device.Record().restarts, 1u);
    const auto sleeps = clock.Sleeps();
    const std::vector<unsigned> waitStart{3000, 2000};
    // std::search looks for 3000 followed by 2000 as a consecutive run anywhere in the sleeps, so
    // other waits before or after it do not matter.
    EXPECT_NE(std::search(sleeps.begin(), sleeps.end(), waitStart.begin(), waitStart.end()), sleeps.end());
    EXPECT_EQ(paced.Timeout(), 5000);
    const auto results = ResultsOf(Posted()[1]);
    ASSERT_EQ(results.size(), 2u);
    // The command after the restart reaches the device that came back.
    EXPECT_EQ(results[1], RecordOf('S', 0x14, kVersions));
}

// std::to_string takes the channel and the uint8_t code as integers, so the names come out as
// Channel83Code1 and Channel10Code5, which keeps to the letters and digits that test names need.
INSTANTIATE_TEST_SUITE_P(Session, RestartingCommand,
    ::testing::Values(RestartCase{'S', 0x01}, RestartCase{10, 5}),
    [](const ::testing::TestParamInfo<RestartCase>& info) {
        return "Channel" + std::to_string(info.param.channel) + "Code" + std::to_string(info.param.code);
    });

// 'S' 0x06 also triggers the wait; its acknowledgement is recorded with code 0xFE and no payload.
TEST_F(SessionTest, TheFirmwareReceptionCommandIsFollowedByTheReconnectionWait)
{
    server.Enqueue(CommandsReply({{'S', "\x06"}}));
    server.Enqueue(EndReply());
    Run();
    EXPECT_TRUE(log.Contains("Waiting for re-connection..."));
    EXPECT_EQ(device.Record().restarts, 1u);
    EXPECT_EQ(ResultsOf(Posted()[1]), (std::vector<std::string>{RecordOf('S', 0xFE, "")}));
}

// The scripted error reply keeps the device from restarting (restarts stay at 0), yet the session
// still waits, and the posted record carries the error code and payload as the device sent them.
TEST_F(SessionTest, ARestartCommandAnsweredWithAnErrorStillWaitsForReconnection)
{
    device.Script('S', 0x01, sim::Reply::WithCode(0xFF, {0x01, 0x01}));
    server.Enqueue(CommandsReply({{'S', "\x01"}}));
    server.Enqueue(EndReply());
    Run();
    EXPECT_TRUE(log.Contains("Waiting for re-connection..."));
    EXPECT_EQ(device.Record().restarts, 0u);
    EXPECT_EQ(ResultsOf(Posted()[1]), (std::vector<std::string>{RecordOf('S', 0xFF, "\x01\x01")}));
}

// After a channel 10 command the time-out stays at 2500 ms. The silenced 'S' 0x04 that follows
// therefore times out after 2500 ms rather than 5000 ms, and that is the only virtual sleep of the
// run.
TEST_F(SessionTest, AChannel10CommandLeavesThe2500msTimeoutForTheRestOfTheRun)
{
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 'S', 0x04));
    server.Enqueue(CommandsReply({{10, "\x22\x01\x02"}, {'S', "\x04"}}));
    server.Enqueue(EndReply());
    Run();
    EXPECT_EQ(paced.Timeout(), 2500);
    EXPECT_EQ(clock.TotalSlept(), 2500u); // the silenced command's wait
    EXPECT_EQ(ResultsOf(Posted()[1]), (std::vector<std::string>{RecordOf(10, 0x22, "\x01\x02"), "<none>"}));
}

TEST_F(SessionTest, StaleBytesInAStreamQueueAreDroppedBeforeARelayedCommand)
{
    // Left over from an earlier exchange on the channel, never asked for now.
    link.ReceiveQueue(10).assign({0x77, 0x66, 0x55});
    server.Enqueue(CommandsReply({{10, "\x22\x01\x02"}}));
    server.Enqueue(EndReply());
    Run();
    // The record holds the device's own reply, not the three stale bytes that sat ahead of it.
    EXPECT_EQ(ResultsOf(Posted()[1]), (std::vector<std::string>{RecordOf(10, 0x22, "\x01\x02")}));
    EXPECT_TRUE(link.ReceiveQueue(10).empty());
}

// The server reads the wifi configuration and the reply is cut inside its
// key: the commands relayed after it, on the same port, get their own
// replies, and no byte of the key reaches the log.
TEST_F(SessionTest, ARelayedReplyCutInItsKeyLeavesNothingOfItToTheCommandsAfterIt)
{
    device.Script('S', 0xE1, sim::Reply::WithPayload(WiFiConfigWithKey()));
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Truncate, 'S', 0xE1).Keep(3 + kWepKeyOffset + 10));
    // The channel 4 command 0x05 is answered using this code block version; only the first three
    // bytes of its record are compared.
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(3, 0x0102, 0x0304); });
    server.Enqueue(CommandsReply({{'S', "\xE1"}, {10, "\x22\x01\x02"}, {4, "\x05"}}));
    server.Enqueue(EndReply());
    Run();
    const auto results = ResultsOf(Posted()[1]);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], "<none>");
    EXPECT_EQ(results[1], RecordOf(10, 0x22, "\x01\x02"));
    EXPECT_EQ(results[2].substr(0, 3), std::string("\x04\x09\x05", 3));
    // KeyTraceIn returns an empty string when the text holds no trace of the key, and every log
    // record is checked, not only the error ones.
    for (const auto& r : log.Records())
        EXPECT_EQ(KeyTraceIn(r.text), "") << r.text;
}

// A reply cut at its key, whose rest comes only after the next relayed
// command has gone out: the stream read skips that rest up to its own frame
// and logs how many bytes it skipped, the same whatever the key, whether its
// rest passes as a whole frame of another channel or not.
class SessionLateRestTest : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks the key: true for one whose rest passes as a frame of another channel,
    // false for a distinctive one. GetParam is static in WithParamInterface, so this static member
    // can call it.
    static bool FrameLike() { return GetParam(); }
};

TEST_P(SessionLateRestTest, TheLateRestOfARelayedReplyCutAtItsKeyIsLoggedByItsCountOnly)
{
    const Bytes record = FrameLike() ? WiFiConfigWithFrameLikeKey() : WiFiConfigWithKey();
    const Bytes reply = Frame('M', 0xE1, record);
    // rest is exactly what truncation holds back: the framed reply from the key to its end. It is
    // injected out of band before the channel 10 and channel 4 replies, so each stream read meets
    // it ahead of its own frame.
    const Bytes rest(reply.begin() + 3 + kWepKeyOffset, reply.end());
    device.Script('S', 0xE1, sim::Reply::WithPayload(record));
    // Times(2) cuts both 'S' 0xE1 replies at the key, matching the two injections of rest, so the
    // skip message must appear exactly twice.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Truncate, 'S', 0xE1).Keep(3 + kWepKeyOffset).Times(2));
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::OutOfBandBefore, 10).With(rest));
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::OutOfBandBefore, 4).With(rest));
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(3, 0x0102, 0x0304); });
    server.Enqueue(CommandsReply({{'S', "\xE1"}, {10, "\x22\x01\x02"}, {'S', "\xE1"}, {4, "\x05"}}));
    server.Enqueue(EndReply());
    Run();
    const auto results = ResultsOf(Posted()[1]);
    ASSERT_EQ(results.size(), 4u);
    // Results 0 and 2, the cut replies, are not checked; the stream commands must still get their
    // own records.
    EXPECT_EQ(results[1], RecordOf(10, 0x22, "\x01\x02"));
    EXPECT_EQ(results[3].substr(0, 3), std::string("\x04\x09\x05", 3));
    size_t counted = 0;
    const std::string skipped = FormatString("Extra bytes while draining stream: %zu bytes", rest.size());
    for (const auto& r : log.Records()) {
        EXPECT_EQ(KeyTraceIn(r.text, FrameLike() ? FrameLikeWepKey() : DistinctiveWepKey()), "") << r.text;
        // No log record may carry that tag; the skipped rest is logged only by its count.
        EXPECT_EQ(r.text.find("OOB"), std::string::npos) << r.text;
        // The comparison yields a bool, which adds 0 or 1.
        counted += r.text == skipped;
    }
    EXPECT_EQ(counted, 2u);
}

INSTANTIATE_TEST_SUITE_P(Keys, SessionLateRestTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FrameLikeKey" : "DistinctiveKey";
                         });

// A 700-byte stream command (0x30 followed by 699 pattern bytes) and a short one after it. The big
// reply must be read whole, past 512 bytes, and the second reply must still be found in its own
// frame.
TEST_F(SessionTest, AStreamReplyIsTakenWholeEvenAbove512Bytes)
{
    const std::string big = "\x30" + PatternBytes(699, 5);
    server.Enqueue(CommandsReply({{10, big}, {10, "\x31\xAA"}}));
    server.Enqueue(EndReply());
    Run();
    const auto results = ResultsOf(Posted()[1]);
    ASSERT_EQ(results.size(), 2u);
    // Byte 1 keeps only the low 8 bits of 699 + 4.
    EXPECT_EQ(results[0], RecordOf(10, 0x30, big.substr(1)));
    // 699 + 4 = 703, and 703 & 0xFF = 191 (0xBF), so the byte holds 191 while the record still
    // carries all 699 payload bytes.
    EXPECT_EQ(uint8_t(results[0][1]), uint8_t((699 + 4) & 0xFF));
    EXPECT_EQ(results[1], RecordOf(10, 0x31, "\xAA"));
}

// A channel 4 command goes out as a stream frame and its reply is posted as a record; only the
// first three bytes are compared.
TEST_F(SessionTest, FileChannelCommandsAreRelayedAsStreamFrames)
{
    device.WithCard([](sim::SimCard& card) { card.SetCodeBlockVersion(3, 0x0102, 0x0304); });
    server.Enqueue(CommandsReply({{4, "\x05"}}));
    server.Enqueue(EndReply());
    Run();
    const auto results = ResultsOf(Posted()[1]);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_GE(results[0].size(), 3u);
    EXPECT_EQ(results[0].substr(0, 3), std::string("\x04\x09\x05", 3));
}

// --- Firmware image ---

TEST_F(SessionTest, TheImageGoesByXmodemThenTheDeviceRestartsAndOnlyEFWWrittenFollows)
{
    // A 1000-byte image needs 8 blocks of 128 bytes (1024 bytes), so the receiver gets 1024 bytes
    // with padding from byte 1000 on, beginning with 0x1A. Afterwards the device restarts, and the
    // only post is an EFWWritten request carrying nothing but its type.
    const std::string image = PatternBytes(1000, 9);
    device.EnterFirmwareReceive();
    server.Enqueue(CScriptedReply::File("image.bin", image));
    server.Enqueue(EndReply());

    Run();

    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    ASSERT_EQ(record.firmwareImages[0].size(), 1024u);
    EXPECT_EQ(sim::Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 1000), ToBytes(image));
    EXPECT_EQ(record.firmwareImages[0][1000], 0x1A);
    EXPECT_EQ(device.Data().firmware, sim::Firmware::Healthy);
    EXPECT_EQ(record.restarts, 1u);

    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    Request onlyType;
    onlyType.set_type(Request::EFWWritten);
    // The requests are compared serialized, so any extra field, such as app info or results, would
    // fail the check.
    EXPECT_EQ(posted[1].SerializeAsString(), onlyType.SerializeAsString());
    // 8 blocks of 133 bytes and two EOTs (the first is refused).
    EXPECT_EQ(session->TransferByteCount(), 8 * 133 + 2);
    // TransferTotal stays at the image's 1000 bytes, not the padded 1024.
    EXPECT_EQ(session->TransferTotal(), 1000);
}

// The receiver's prompts piled up while the session was busy elsewhere, and
// each read of them takes the loaded host longer than the drain's own 10 ms
// time-out: the drain still runs until they are all gone, within the read
// time-out in force before it, or a stale prompt would answer the first block.
TEST_F(SessionTest, EveryPromptPiledUpBeforeTheImageIsDroppedHoweverSlowlyTheHostReads)
{
    // Five 'C' prompts are queued ahead of the receiver's start (point Start, index 1), and
    // SetReadStep(20) makes each paced read cost 20 ms.
    const std::string image = PatternBytes(1000, 9);
    sim::XmodemReceiver::Injection piledUp;
    piledUp.point = sim::XmodemReceiver::Point::Start;
    piledUp.index = 1;
    piledUp.before = sim::Bytes(5, 'C');
    device.AddXmodemInjection(piledUp);
    device.EnterFirmwareReceive();
    paced.SetReadStep(20);
    server.Enqueue(CScriptedReply::File("image.bin", image));
    server.Enqueue(EndReply());

    Run();

    ASSERT_EQ(device.Record().firmwareImages.size(), 1u);
    EXPECT_EQ(Posted()[1].type(), Request::EFWWritten);
    // The drain logs how many bytes it dropped; the transfer then succeeds and EFWWritten is
    // posted.
    EXPECT_TRUE(log.Contains("Dropped before the transfer: 6 bytes"));
}

TEST_F(SessionTest, TheExitStopsAFirmwareTransferAtItsNextByte)
{
    const std::string image = PatternBytes(1000, 9);
    device.EnterFirmwareReceive();
    server.Enqueue(CScriptedReply::File("image.bin", image));
    server.Enqueue(EndReply());
    // The transfer's first report comes just before its first byte.
    sink.onReport = [this] {
        // The report that fires onReport is already the last entry in sink.reports, and the
        // transfer's first report is the one with total 1000, so the exit is cancelled before any
        // image byte goes out.
        if (!sink.reports.empty() && sink.reports.back().total == 1000)
            ExitSignal().Cancel();
    };
    // The cancel surfaces as the generic firmware failure text, while the log keeps the cancel
    // reason. No byte is sent, no image lands and nothing more is posted.
    RunExpectingFailure("Failed to update firmware");
    // ExitSignal outlives this fixture, so it is reset after the run; otherwise later tests would
    // start cancelled.
    ExitSignal().Reset();
    EXPECT_TRUE(log.Contains("Xfer error: Server session cancelled"));
    EXPECT_EQ(session->TransferByteCount(), 0);
    EXPECT_TRUE(device.Record().firmwareImages.empty());
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(SessionTest, TheExitStopsAFileWriteBeforeItsNextChunk)
{
    // The exit is cancelled at the first report, so the pack write stops before its first chunk:
    // the run fails with kCancelledText, /5.bin holds nothing, and no second post follows.
    server.Enqueue(CScriptedReply::File("pack.bin", PatternBytes(1000, 4)));
    server.Enqueue(EndReply());
    sink.onReport = [] { ExitSignal().Cancel(); };
    RunExpectingFailure(CServerSession::kCancelledText);
    ExitSignal().Reset();
    EXPECT_TRUE(CardFile("/5.bin").empty());
    EXPECT_EQ(server.RequestCount(), 1u);
}

// Device work held against the exit (a firmware update's) runs to its end:
// the image or the file is written whole, and the exchanges after it go on.
TEST_F(SessionTest, HeldDeviceWorkOutlivesTheExit)
{
    // Runs an image case and then a data-pack case on the same fixture, so the device, card,
    // server queue and sink carry over from the first case to the second; before records the post
    // count so that each case checks only its own two posts.
    struct Case {
        const char* name;
        bool image;
    };
    for (const Case& c : {Case{"image", true}, Case{"data pack", false}}) {
        SCOPED_TRACE(c.name);
        const std::string body = PatternBytes(1000, 9);
        if (c.image)
            device.EnterFirmwareReceive();
        server.Enqueue(CScriptedReply::File(c.image ? "image.bin" : "pack.bin", body));
        server.Enqueue(EndReply());
        // The exit comes with the first progress report of the write.
        sink.onReport = [this] {
            if (!sink.reports.empty() && sink.reports.back().total == 1000)
                ExitSignal().Cancel();
        };
        const size_t before = server.RequestCount();
        // While device work is held, cancelling ExitSignal leaves DeviceExitSignal uncancelled.
        // The write therefore runs to its end and the run returns normally; Release then passes on
        // the pending cancel, as the next checks show.
        DeviceExitSignal().Hold();
        EXPECT_NO_THROW(Run());
        EXPECT_TRUE(ExitSignal().IsCancelled());
        EXPECT_FALSE(DeviceExitSignal().IsCancelled());
        DeviceExitSignal().Release();
        EXPECT_TRUE(DeviceExitSignal().IsCancelled());
        // Both signals must be back to normal before the next case or test, and onReport is
        // cleared so that no later report cancels anything.
        ExitSignal().Reset();
        sink.onReport = nullptr;
        // Each case makes two posts: the first one and the written notice after the whole write.
        EXPECT_EQ(server.RequestCount(), before + 2);
        if (c.image) {
            const auto record = device.Record();
            ASSERT_EQ(record.firmwareImages.size(), 1u);
            EXPECT_EQ(sim::Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 1000),
                ToBytes(body));
            EXPECT_EQ(device.Data().firmware, sim::Firmware::Healthy);
        } else {
            EXPECT_EQ(CardFile("/5.bin"), ToBytes(body));
        }
    }
}

TEST_F(SessionTest, TransferProgressComesAtMostEvery2000msWithEveryByteWrittenCounted)
{
    // 47 blocks; every write takes 100 ms.
    const std::string image = PatternBytes(6000, 2);
    // 6000 / 128 is 46.875, hence 47 blocks, and 47 blocks plus two EOTs make the 49 writes. At
    // 100 ms a write, 21 writes (2100 ms) is the first count to pass 2000 ms, so reports come 21
    // blocks apart.
    device.EnterFirmwareReceive();
    paced.SetStep(100);
    auto text = EndReply("<p>Updating</p>");
    text.add_ifcommands()->set_channel('S'); // no data: no traffic, yet the run goes on
    server.Enqueue(text);
    server.Enqueue(CScriptedReply::File("image.bin", image));
    server.Enqueue(EndReply());

    Run();

    ASSERT_EQ(device.Record().firmwareImages.size(), 1u);
    auto reports = SessionReports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[0].text, "<p>Updating</p>");
    // The transfer's reports reuse the last display text with a space appended; the first, at done
    // 0, comes before any byte is sent.
    EXPECT_EQ(reports[1].text, "<p>Updating</p> ");
    EXPECT_EQ(reports[1].total, 6000);
    EXPECT_EQ(reports[1].done, 0);
    std::vector<CRecordingSink::Report> during;
    for (size_t i = 2; i < reports.size(); ++i)
        if (reports[i].total == 6000)
            during.push_back(reports[i]);
    // 49 writes, 100 ms each, after the wait for the start byte: each report
    // comes on the first byte of a write once 2000 ms have passed.
    ASSERT_GE(during.size(), 2u);
    // The first gap runs from the opening report and includes the wait for the start byte, so only
    // the later gaps get the 2100 ms upper bound and the 21-block spacing.
    uint64_t previous = reports[1].at;
    for (size_t i = 0; i < during.size(); ++i) {
        const auto& r = during[i];
        EXPECT_EQ(r.text, "<p>Updating</p> ");
        EXPECT_EQ(r.total, 6000);
        // done % 133 == 1 means the report came right after the first byte of a 133-byte block
        // write.
        EXPECT_EQ(r.done % 133, 1) << r.done;
        EXPECT_GT(r.at - previous, 2000u);
        if (i > 0) {
            EXPECT_LE(r.at - previous, 2100u);
            // 21 × 133 = 2793 bytes lie between consecutive reports.
            EXPECT_EQ(r.done - during[i - 1].done, 21 * 133) << i;
        }
        previous = r.at;
    }
    // The last report is the end reply's display text, and the byte count, 47 × 133 + 2 = 6253,
    // ends above the 6000 total.
    EXPECT_EQ(reports.back().text, "<p>Done.</p>");
    // Blocks, block numbers and checksums, and both EOTs: done ends above total.
    EXPECT_EQ(session->TransferByteCount(), 47 * 133 + 2);
}

TEST_F(SessionTest, AnEmptyImageIsRefusedBeforeAnythingIsSent)
{
    // An empty image is refused before the first write, so the port's write count is unchanged and
    // the run fails after one post.
    device.EnterFirmwareReceive();
    server.Enqueue(CScriptedReply::File("image.bin", ""));
    const unsigned writesBefore = paced.Writes();
    RunExpectingFailure("Failed to update firmware");
    EXPECT_EQ(paced.Writes(), writesBefore);
    EXPECT_TRUE(log.Contains("Xfer refused an image of 0 bytes"));
    EXPECT_TRUE(device.Record().firmwareImages.empty());
    EXPECT_EQ(server.RequestCount(), 1u);
}

namespace {

// One receiver that vanishes after a given block, with or without acknowledging it; the transfer
// succeeds only when every image byte was acknowledged. With 128-byte blocks, an unanswered block
// 3 leaves 2 × 128 = 256 bytes acknowledged and an unanswered block 8 leaves 7 × 128 = 896, both
// short of 1000, while an answered block 8 covers all 1000.
struct VanishCase {
    const char* name;
    unsigned block;   // the block after which the receiver vanishes
    bool answered;    // whether that block was acknowledged first
    bool succeeds;
    const char* log;
};

class VanishingDevice : public SessionTest, public ::testing::WithParamInterface<VanishCase> {};

void PrintTo(const VanishCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

TEST_P(VanishingDevice, CountsAsSentOnlyWhenEveryImageByteWasAcknowledged)
{
    const VanishCase c = GetParam();
    sim::XmodemReceiver::Injection injection;
    injection.point = sim::XmodemReceiver::Point::Block;
    injection.index = c.block;
    injection.vanish = true;
    // Left unset, the receiver gives its usual answer before vanishing.
    if (!c.answered)
        injection.answer.emplace(); // no answer at all
    device.AddXmodemInjection(injection);
    device.EnterFirmwareReceive();
    server.Enqueue(CScriptedReply::File("image.bin", PatternBytes(1000, 4)));
    server.Enqueue(EndReply());

    // A vanish after every byte was acknowledged is still logged as an error but counts as sent,
    // so EFWWritten is posted; otherwise the run fails after one post.
    if (c.succeeds) {
        Run();
        ASSERT_EQ(server.RequestCount(), 2u);
        EXPECT_EQ(Posted()[1].type(), Request::EFWWritten);
    } else {
        RunExpectingFailure("Failed to update firmware");
        EXPECT_EQ(server.RequestCount(), 1u);
    }
    EXPECT_TRUE(log.Contains("Xfer error: The device is not connected."));
    // An empty log string means the case expects no particular count line.
    if (*c.log) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Session, VanishingDevice,
    ::testing::Values(VanishCase{"AfterTheLastAck", 8, true, true, ""},
        VanishCase{"BeforeTheThirdAck", 3, false, false, "Xfer sent: 256, expected: 1000"},
        VanishCase{"BeforeTheLastAck", 8, false, false, "Xfer sent: 896, expected: 1000"}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ANegativeSenderResultFailsTheTransfer)
{
    // A reply byte that is neither ACK, NAK nor CAN ends a strict transfer at once.
    sim::XmodemReceiver::Injection injection;
    // A reply byte of 0x41 at block 2 makes the sender return a negative code, logged as -5. That
    // path skips the bytes-sent line and fails the run before any further post.
    injection.point = sim::XmodemReceiver::Point::Block;
    injection.index = 2;
    injection.answer = sim::Bytes{0x41};
    device.AddXmodemInjection(injection);
    device.EnterFirmwareReceive();
    server.Enqueue(CScriptedReply::File("image.bin", PatternBytes(1000, 4)));

    RunExpectingFailure("Failed to update firmware");
    EXPECT_TRUE(log.Contains("Xfer returned error: -5"));
    EXPECT_FALSE(log.Contains("Xfer sent:"));
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(XferSend, AnIOFailureOtherThanTheDeviceGoneCountsAsNothingSent)
{
    // Calls XferSend directly on a scripted port: the first read times out, a 'C' follows, and the
    // next write fails with "Broken pipe". Because that failure is not the device going away,
    // nothing counts as sent and XferSend returns false.
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CCapturedLog log;
    CTestSession session("https://localhost/upgrades/tdwifi");
    CScriptedPort port;
    port.Timeout().Send({'C'}).WriteFails("Broken pipe");
    wxMemoryOutputStream image;
    const std::string bytes = PatternBytes(1000, 8);
    image.Write(bytes.data(), bytes.size());

    EXPECT_FALSE(session.XferSend(port, image));
    EXPECT_TRUE(port.Finished()) << port.Problems();
    // The port saw a 10 ms time-out and then a 3000 ms one; Finished confirms that the whole
    // script was consumed.
    EXPECT_EQ(port.Timeouts(), (std::vector<int>{10, 3000}));
    EXPECT_TRUE(log.Contains("Xfer error: Broken pipe"));
    EXPECT_TRUE(log.Contains("Xfer sent: 0, expected: 1000"));
}

// --- Files on the card ---

TEST_F(SessionTest, ThePackGoesToSlash5BinIn250ByteChunksWithProgressEvery2000ms)
{
    // 11000 / 250 = 44 chunks. At 100 ms a chunk, 21 chunks (2100 ms) is the first count past 2000
    // ms, so progress comes at 0, at 21 × 250 = 5250 and at 42 × 250 = 10500 bytes.
    const std::string pack = PatternBytes(11000, 3); // 44 chunks, 100 ms each
    paced.SetStep(100);
    server.Enqueue(CScriptedReply::File("pack.bin", pack));
    server.Enqueue(EndReply());

    Run();

    EXPECT_EQ(CardFile("/5.bin"), ToBytes(pack));
    const auto requests = device.WithCard([](sim::SimCard& card) { return card.Requests(); });
    // One open, 44 writes and one close; a second byte of 1 in the open marks a plain open, with
    // no directory made first.
    ASSERT_EQ(requests.size(), 1u + 44 + 1);
    EXPECT_EQ(requests[0][0], 2);
    EXPECT_EQ(requests[0][1], 1); // no directory step
    // Each write request is one byte longer than its 250-byte chunk.
    for (size_t i = 1; i <= 44; ++i)
        EXPECT_EQ(requests[i].size(), 251u) << i;
    ASSERT_EQ(Posted().size(), 2u);
    EXPECT_EQ(Posted()[1].type(), Request::EPackWritten);
    // The EPackWritten post carries no results.
    EXPECT_FALSE(Posted()[1].has_results());

    // No closing report follows the writes.
    const auto reports = SessionReports();
    ASSERT_EQ(reports.size(), 4u);
    const std::vector<std::pair<int, int>> expected{{11000, 0}, {11000, 21 * 250}, {11000, 42 * 250}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reports[i].text, "Writing Datapack... ");
        EXPECT_EQ(reports[i].total, expected[i].first);
        EXPECT_EQ(reports[i].done, expected[i].second);
    }
    EXPECT_EQ(reports[3].text, "<p>Done.</p>");
}

namespace {

// A file name sent by the server, the directories the session must ask the card to make, in order,
// and the path it must then open.
struct FileCase {
    const char* name;
    std::vector<std::string> directories; // made, in order
    std::string path;                     // written
};

class ServerFile : public SessionTest, public ::testing::WithParamInterface<FileCase> {};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

// A separator right after the 55th byte.
std::string Name60()
{
    // 4 + 51 + 5 = 60 bytes. The slash before "tail" sits at index 55, so cutting the name to 55
    // bytes drops it and leaves "dir/" plus the 51 n's, with "dir" as the only directory.
    return "dir/" + std::string(51, 'n') + "/tail";
}

} // namespace

TEST_P(ServerFile, MakesItsDirectoriesThenWritesTheFile)
{
    const FileCase c = GetParam();
    const std::string content = PatternBytes(600, 7);
    // The card already holds /existing, yet that case still expects it in made, so each directory
    // prefix is requested whether it exists or not.
    device.WithCard([](sim::SimCard& card) { card.AddDirectory("/existing"); });
    server.Enqueue(CScriptedReply::File(c.name, content));
    server.Enqueue(EndReply());

    Run();

    std::vector<std::string> made;
    std::string opened;
    // Card requests whose first byte is 2 carry a path from byte 2, read up to 55 bytes or the
    // first NUL; sub-code 3 is taken as a directory being made and any other as the open, so the
    // last such request wins. Both ternary branches are void, so the expression compiles.
    for (const auto& r : device.WithCard([](sim::SimCard& card) { return card.Requests(); })) {
        if (r[0] != 2)
            continue;
        const std::string path(reinterpret_cast<const char*>(r.data() + 2), strnlen(reinterpret_cast<const char*>(r.data() + 2), 55));
        (r[1] == 3 ? made.push_back(path) : void(opened = path));
    }
    EXPECT_EQ(made, c.directories);
    EXPECT_EQ(opened, c.path);
    EXPECT_EQ(CardFile(c.path), ToBytes(content));
    // Names close to image.bin, such as Image.bin and image.bin.txt, still go to the card as
    // files, not as firmware.
    EXPECT_TRUE(device.Record().firmwareImages.empty());
    ASSERT_EQ(Posted().size(), 2u);
    EXPECT_EQ(Posted()[1].type(), Request::EFileWritten);
    const auto reports = SessionReports();
    // 600 bytes written with no pacing step give only the opening report at done 0, followed by
    // the end reply's text.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "Writing Data... ");
    EXPECT_EQ(reports[0].total, 600);
    EXPECT_EQ(reports[0].done, 0);
}

// The names hold slashes and backslashes, which test names cannot contain, so the cases are named
// by index.
INSTANTIATE_TEST_SUITE_P(Session, ServerFile,
    ::testing::Values(FileCase{"a/b/c.txt", {"a", "a/b"}, "a/b/c.txt"},
        FileCase{"/x/y.bin", {"/x"}, "/x/y.bin"},
        FileCase{"\\w\\v.bin", {"\\w"}, "\\w\\v.bin"},
        FileCase{"/existing/f.txt", {"/existing"}, "/existing/f.txt"},
        FileCase{"Image.bin", {}, "Image.bin"},
        FileCase{"image.bin.txt", {}, "image.bin.txt"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SessionTest, ANameOf60BytesIsCutTo55AndOnlyThoseAreScanned)
{
    // The card lists the file with a leading slash and only the first 55 bytes of its name, and
    // the directory scan looks only at those 55, so "/tail" plays no part.
    const std::string name = Name60();
    ASSERT_EQ(name.size(), 60u);
    server.Enqueue(CScriptedReply::File(name, "data"));
    server.Enqueue(EndReply());
    Run();
    const auto files = device.WithCard([](sim::SimCard& card) { return card.Files(); });
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "/" + name.substr(0, 55));
    const auto dirs = device.WithCard([](sim::SimCard& card) { return card.Directories(); });
    EXPECT_EQ(dirs, (std::vector<std::string>{"/dir"}));
}

TEST_F(SessionTest, ANameWithAControlOrNulByteIsRefusedBeforeTheCardIsTouched)
{
    // Over the wire, as far as HTTP headers carry them.
    for (const std::string& name : {std::string("tab\tname"), std::string("x\x7F")}) {
        // Each name uses up one queued reply and fails the run, and the same session is run again
        // for the next name.
        SCOPED_TRACE(name);
        server.Enqueue(CScriptedReply::File(name, "data"));
        RunExpectingFailure("Invalid file name from server");
    }
    // NUL and line breaks cannot travel in a header; the writer refuses them all the same.
    wxMemoryOutputStream body;
    body.Write("data", 4);
    // These names go straight to WriteDeviceFile, which must throw IOException with the same text
    // before reaching the card.
    for (const std::string& name : {std::string("a\0b", 3), std::string("bad\nname"), std::string("\x01")}) {
        try {
            session->WriteDeviceFile(link, name, true, "Writing Data... ", body);
            ADD_FAILURE() << "accepted";
        } catch (kzrutil::IOException& e) {
            EXPECT_STREQ(e.what(), "Invalid file name from server");
        }
    }
    // No request at all reached the card across all five names.
    EXPECT_TRUE(device.WithCard([](sim::SimCard& card) { return card.Requests(); }).empty());
}

TEST_F(SessionTest, AFileReplyWithoutANameEndsTheRun)
{
    // A file reply without a name ends the run quietly after the first post and touches nothing;
    // the queued end reply is never asked for.
    server.Enqueue(CScriptedReply::FileWithoutName("dropped"));
    server.Enqueue(EndReply());
    Run();
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(device.WithCard([](sim::SimCard& card) { return card.Requests(); }).empty());
}

TEST_F(SessionTest, ADeviceThatTakesNothingThreeTimesInARowEndsTheWrite)
{
    // Bytes taken per write: two zeros, then 100, which resets the streak, then three zeros in a
    // row, which end the write. The card therefore sees the open and six writes, and no close.
    device.WithCard([](sim::SimCard& card) { card.QueueWriteCounts({0, 0, 100, 0, 0, 0}); });
    server.Enqueue(CScriptedReply::File("f.bin", PatternBytes(1000, 1)));
    RunExpectingFailure("The device took no data in 3 writes in a row");
    const auto requests = device.WithCard([](sim::SimCard& card) { return card.Requests(); });
    EXPECT_EQ(requests.size(), 1u + 6); // open, then six writes; no close
}

TEST_F(SessionTest, ADeviceThatTakesPartsOfChunksGetsTheRestOffered)
{
    // No three zeros come in a row here, and the partial takes of 17 and 1 bytes leave the rest to
    // be offered again; the file still ends up whole.
    device.WithCard([](sim::SimCard& card) { card.QueueWriteCounts({0, 0, 17, 0, 0, 1}); });
    const std::string content = PatternBytes(700, 6);
    server.Enqueue(CScriptedReply::File("f.bin", content));
    server.Enqueue(EndReply());
    Run();
    EXPECT_EQ(CardFile("f.bin"), ToBytes(content));
}

TEST_F(SessionTest, AFileChannelRefusalEndsTheSession)
{
    // A denied open on the file channel fails the whole run, with the open's result code in the
    // text.
    device.WithCard([](sim::SimCard& card) { card.FailNext(sim::SimCard::Request::OpenFile, sim::FResult::Denied); });
    server.Enqueue(CScriptedReply::File("pack.bin", "pack"));
    RunExpectingFailure("Failed to open file: 7");
}

// --- The demo conversation ---

TEST_F(SessionTest, TheDemoScenarioRunsTheWholeFirmwareUpdate)
{
    // The in-process port opens a fresh device connection on every open, so
    // reception starts when the image is asked for; the HID run takes the
    // device's own way into it.
    device.Handle('S', 0x06, [](sim::Exchange& ex) {
        ex.Ack();
        ex.RestartAfterReply();
    });
    // The demo scenario is moved into the lambda by init-capture. When its reply is the firmware
    // image (the fn header is image.bin), the device enters reception just before the session
    // receives that reply.
    server.SetHandler([this, demo = MakeDemoScenario()](const CRecordedRequest& r) {
        CScriptedReply reply = demo(r);
        if (reply.HeaderValues("fn") == std::vector<std::string>{"image.bin"})
            device.EnterFirmwareReceive();
        return reply;
    });
    Run();

    const auto posted = Posted();
    std::vector<Request::RequestType> types;
    for (const auto& r : posted)
        types.push_back(r.type());
    // Six posts in order: the first, two batches of command results, then one written notice each
    // for the image, the pack and the file.
    EXPECT_EQ(types, (std::vector<Request::RequestType>{Request::EFWUpdate, Request::EResponses, Request::EResponses,
                         Request::EFWWritten, Request::EPackWritten, Request::EFileWritten}));
    EXPECT_EQ(ResultsOf(posted[1]), (std::vector<std::string>{RecordOf('S', 0x14, kVersions)}));
    // The second command batch is the 'S' 0x06 acknowledgement.
    EXPECT_EQ(ResultsOf(posted[2]), (std::vector<std::string>{RecordOf('S', 0xFE, "")}));
    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    EXPECT_EQ(sim::Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()),
        ToBytes(image));
    EXPECT_EQ(CardFile("/5.bin"), ToBytes(DemoPack()));
    EXPECT_EQ(CardFile(DemoFileName()), ToBytes(DemoFileContent()));
    // The final display text comes from the scenario's last reply.
    EXPECT_EQ(response.displayhtml(), "<p>The firmware update is complete.</p>");
}

// --- The exit's cancel ---

// A session on the in-process interface against the local update server.
class SessionCancel : public ::testing::Test {
protected:
    // Uses the in-process port without pacing or a virtual clock, so waits take real time; session
    // is a plain member built after server.
    SessionCancel()
    {
        port.Open();
        port.SetTimeout(5000);
        link.SetPort(&port);
        session.SetProgressSink(&sink);
    }

    sim::Device device;
    sim::InProcessPort port{device};
    CLink link;
    CTestUpdateServer server;
    CTestSession session{server.Url()};
    CRecordingSink sink;
};

TEST_F(SessionCancel, TheExitEndsAServerPauseOfWeeks)
{
    // 14 × 24 × 3600 × 1000 = 1,209,600,000 ms, which still fits in an int.
    auto pause = CommandsReply({{'S', "\x16"}});
    pause.set_displayhtml("<p>Busy</p>");
    pause.set_sleeptime(14 * 24 * 3600 * 1000); // two weeks, on the real clock
    server.Enqueue(pause);
    server.Enqueue(EndReply());
    // Atomic because onReport sets it on the session's thread while exitRequest polls it on
    // another thread.
    std::atomic<bool> paused{false};
    // The text goes out just before the pause begins.
    sink.onReport = [&paused] { paused = true; };
    // Polls every 10 ms until the text is reported, then cancels, so the cancel lands while the
    // session is entering or already in the pause.
    std::thread exitRequest([&paused] {
        while (!paused)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ExitSignal().Cancel();
    });

    lumorarpc::pbRequest request;
    request.set_type(Request::EUpdate);
    lumorarpc::pbResponse response;
    std::string failure;
    try {
        session.RunServerSession(link, request, response);
    } catch (kzrutil::Throwable& e) {
        failure = e.what();
    }
    // Joined before any check, because a std::thread that is still joinable when destroyed calls
    // std::terminate.
    exitRequest.join();
    EXPECT_EQ(failure, CServerSession::kCancelledText);
    // The single beep shows that the 'S' 0x16 command ran before the pause began.
    EXPECT_EQ(device.Record().beeps, 1u);
    EXPECT_EQ(server.RequestCount(), 1u); // nothing posted after the pause

    // A session started after the exit's cancel never posts.
    try {
        // ExitSignal is still cancelled, so the second run throws kCancelledText before its first
        // post.
        session.RunServerSession(link, request, response);
        ADD_FAILURE() << "ran after the cancel";
    } catch (kzrutil::Throwable& e) {
        EXPECT_EQ(std::string(e.what()), CServerSession::kCancelledText);
    }
    EXPECT_EQ(server.RequestCount(), 1u);
    // Reset last so that later tests do not start cancelled; the checks above use EXPECT, not
    // ASSERT, so this line is always reached.
    ExitSignal().Reset();
}

// A pause moves nothing to the device: the exit cuts it and ends the
// session even while device work is held.
TEST_F(SessionCancel, TheExitEndsAPauseEvenWhileDeviceWorkIsHeld)
{
    auto pause = CommandsReply({});
    pause.set_displayhtml("<p>Busy</p>");
    pause.set_sleeptime(14 * 24 * 3600 * 1000);
    server.Enqueue(pause);
    server.Enqueue(EndReply());
    sink.onReport = [] { ExitSignal().Cancel(); };
    // Held before the run and released after it, so the exit fires while device work is held.
    DeviceExitSignal().Hold();
    lumorarpc::pbRequest request;
    request.set_type(Request::EFWUpdate);
    lumorarpc::pbResponse response;
    std::string failure;
    try {
        session.RunServerSession(link, request, response);
    } catch (kzrutil::Throwable& e) {
        failure = e.what();
    }
    DeviceExitSignal().Release();
    ExitSignal().Reset();
    EXPECT_EQ(failure, CServerSession::kCancelledText);
    EXPECT_EQ(server.RequestCount(), 1u);
}

// --- Helpers the application uses ---

TEST(FormatIPv4, PutsTheLowestByteFirst)
{
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {0, "0.0.0.0"}, {0x1401A8C0, "192.168.1.20"}, {0xFFFFFFFF, "255.255.255.255"}, {0x01000000, "0.0.0.1"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatIPv4(c.first), c.second);
}

TEST(FillAppInfo, FillsTheFourFieldsAndIgnoresANullInfo)
{
    CTestSession session("https://localhost/upgrades/tdwifi");
    // A null pointer must be ignored; after that, all four fields are filled, and the OS
    // description must match wxGetOsDescription.
    session.FillAppInfo(nullptr);
    lumorarpc::pbAppInfo info;
    session.FillAppInfo(&info);
    EXPECT_EQ(info.os(), "windows");
    EXPECT_EQ(info.version(), "2606.1");
    EXPECT_EQ(info.lang(), "en_GB");
    EXPECT_FALSE(info.osdescription().empty());
    EXPECT_EQ(wxString(info.osdescription()), wxGetOsDescription());
}
