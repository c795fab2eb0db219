/*
 * Drives a simulated device through the Host helper from TestHost.h. Each test asks with a command
 * frame and compares the raw reply bytes with EncodeFrame output, and Advance moves the device's
 * virtual time so delayed, timed and restart events fire. In these tests 'T' commands are answered
 * on 'T' and 'S' commands on 'M'. Code 0xFE with no payload is an acknowledgement, and code 0xFF
 * carries the offending code and an error number. Scripted replies, held replies and injected
 * faults all come before the device's own answers, and Record() counts what the device saw.
 */
#include "TestHost.h"

#include <gtest/gtest.h>

using namespace sim;

TEST(Device, AnswersTheFirstCommandsWithItsData)
{
    Host host;
    host.device.Update([](DeviceData& d) {
        d.version = {7, 8, 9};
        d.readyState = 3;
    });
    // The 'T' 0x02 reply carries the version bytes set above and 'T' 0x09 the ready state, each as
    // the payload between the framing EncodeFrame adds.
    EXPECT_EQ(host.Ask('T', 0x02), EncodeFrame('T', 0x02, {7, 8, 9}));
    EXPECT_EQ(host.Ask('T', 0x09), EncodeFrame('T', 0x09, {3}));
    // An 'S' command is answered on channel 'M' with the same code; this payload is the serial the
    // device starts with, the same bytes Data().serial gives in later tests.
    EXPECT_EQ(host.Ask('S', 0x04), EncodeFrame('M', 0x04, {0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0x12, 0xAB}));
    // 'S' 0x16 gets a bare acknowledgement and is the one command here that raises the beep count
    // checked below.
    EXPECT_EQ(host.Ask('S', 0x16), EncodeFrame('M', 0xFE, {}));
    EXPECT_EQ(host.device.Record().beeps, 1u);
    // Every received frame is recorded: four here, one per Ask.
    EXPECT_EQ(host.device.Record().frames.size(), 4u);
}

TEST(Device, AnswersUnknownCommandsAndBadChecksumsWithErrorReplies)
{
    Host host;
    // An unknown code is refused with code 0xFF, whose payload is the code asked for and error
    // number 1.
    EXPECT_EQ(host.Ask('S', 0x77), EncodeFrame('M', 0xFF, {0x77, 1}));
    Bytes bad = EncodeFrame('T', 0x02, {});
    // Flipping every bit of the checksum byte makes the XOR over the frame non-zero, so the device
    // sees a bad checksum rather than a wrong command.
    bad.back() ^= 0xFF;
    // Sent straight to the session because Ask takes a channel and code, not raw bytes; the error
    // reply stays on channel 'T' and names code 0x02 with error 1.
    host.session->Receive(bad);
    EXPECT_EQ(host.session->Take(), EncodeFrame('T', 0xFF, {0x02, 1}));
}

TEST(Device, ScriptedRepliesTakePrecedenceForTheirCount)
{
    Host host;
    // Scripted replies for one command queue up in order; without a count each is used once, as
    // the next three asks show.
    host.device.Script('S', 0x04, Reply::WithPayload({1, 2, 3}));
    host.device.Script('S', 0x04, Reply::Error(4));
    // With a count of 0 the silence was still in force on both asks at the end of this test.
    host.device.Script('T', 0x09, Reply::Silence(), 0);
    EXPECT_EQ(host.Ask('S', 0x04), EncodeFrame('M', 0x04, {1, 2, 3}));
    EXPECT_EQ(host.Ask('S', 0x04), EncodeFrame('M', 0xFF, {0x04, 4}));
    // Index 2 is the code byte; 0x04 rather than 0xFF shows both scripted replies are spent.
    EXPECT_EQ(host.Ask('S', 0x04)[2], 0x04); // back to the device's own answer
    EXPECT_TRUE(host.Ask('T', 0x09).empty());
    EXPECT_TRUE(host.Ask('T', 0x09).empty());
}

TEST(Device, AHeldReplyWaitsWithAllBehindItUntilReleased)
{
    Host host;
    const Bytes serial = EncodeFrame('M', 0x04, host.device.Data().serial);
    // Only the next reply to 'S' 0x04 is held; commands before it are answered normally.
    host.device.HoldNextReply('S', 0x04);
    // Seven bytes: four of framing around the three version bytes.
    EXPECT_EQ(host.Ask('T', 0x02).size(), 7u); // not the held command
    EXPECT_FALSE(host.device.Held());
    EXPECT_TRUE(host.Ask('S', 0x04).empty());
    EXPECT_TRUE(host.device.Held());
    // Once a reply is held, later replies queue behind it instead of being sent.
    EXPECT_TRUE(host.Ask('T', 0x02).empty()) << "nothing overtakes the held reply";
    // Even a minute of virtual time delivers nothing: a held reply has no due time, so NextDue
    // stays empty.
    host.device.Advance(60000);
    EXPECT_EQ(host.session->Available(), 0u);
    EXPECT_FALSE(host.session->NextDue()) << "a held reply is due at no time";

    // Release sends the held serial reply and then the queued version reply, in the order the
    // commands arrived, as one block for Take.
    host.device.ReleaseHeld();
    EXPECT_FALSE(host.device.Held());
    Bytes expected = serial;
    const auto v = host.device.Data().version;
    const Bytes version = EncodeFrame('T', 0x02, Bytes(v.begin(), v.end()));
    expected.insert(expected.end(), version.begin(), version.end());
    EXPECT_EQ(host.session->Take(), expected);
    EXPECT_EQ(host.Ask('S', 0x04), serial) << "only the next one is held";
}

TEST(Device, FaultsBendTheNextMatchingReply)
{
    Host host;
    // The device's own answer to 'S' 0x04, the base each fault below bends.
    const Bytes normal = EncodeFrame('M', 0x04, host.device.Data().serial);
    // An 'M' 0x58 frame with 14 zero bytes, which OutOfBandBefore prepends whole.
    const Bytes oob = EncodeFrame('M', 0x58, Bytes(14, 0));

    // Aimed at 'S' 0x04 only; the two extra bytes go out ahead of the intact reply.
    host.device.InjectFault(Fault::On(Fault::Kind::StrayBefore, 'S', 0x04).With({0x05, 0x0A}));
    Bytes expected{0x05, 0x0A};
    expected.insert(expected.end(), normal.begin(), normal.end());
    EXPECT_EQ(host.Ask('T', 0x02).size(), 7u); // not aimed at this one
    EXPECT_EQ(host.Ask('S', 0x04), expected);

    // Fault::On without a command applies to whichever reply comes next; the XOR over a full
    // reply's length is non-zero once the checksum is spoiled.
    host.device.InjectFault(Fault::On(Fault::Kind::BadChecksum));
    EXPECT_NE(XorOf(host.Ask('S', 0x04).data(), normal.size()), 0);

    // Keep(5) cuts the reply to its first five bytes.
    host.device.InjectFault(Fault::On(Fault::Kind::Truncate).Keep(5));
    EXPECT_EQ(host.Ask('S', 0x04), Bytes(normal.begin(), normal.begin() + 5));

    host.device.InjectFault(Fault::On(Fault::Kind::OutOfBandBefore).With(oob));
    Bytes withOob = oob;
    withOob.insert(withOob.end(), normal.begin(), normal.end());
    EXPECT_EQ(host.Ask('S', 0x04), withOob);

    // A fault is spent after one reply: the silenced ask is followed by the normal answer.
    host.device.InjectFault(Fault::On(Fault::Kind::Silence));
    EXPECT_TRUE(host.Ask('S', 0x04).empty());
    EXPECT_EQ(host.Ask('S', 0x04), normal);
}

TEST(Device, ADelayedReplyIsDueOnTheVirtualClock)
{
    Host host;
    // The next reply is sent 250 ms of virtual time after its command instead of at once.
    host.device.InjectFault(Fault::On(Fault::Kind::Delay).DelayMs(250));
    EXPECT_TRUE(host.Ask('S', 0x16).empty());
    // NextEvent gives the due time of the pending reply on the device clock: 250, since no time
    // has passed yet.
    EXPECT_EQ(host.device.NextEvent(), std::optional<uint64_t>(250));
    // At 249 ms the reply is still pending; the one remaining millisecond makes it due.
    host.device.Advance(249);
    EXPECT_EQ(host.session->Available(), 0u);
    host.device.Advance(1);
    EXPECT_EQ(host.session->Take(), EncodeFrame('M', 0xFE, {}));
}

TEST(Device, ResetRestartsTheDeviceAsItsPolicySays)
{
    Host host;
    // Policy as the steps below use it: 100 ms from the acknowledgement to disappearing, 1500 ms
    // absent, then two refused opens before one succeeds.
    host.device.SetRestartPolicy({100, 1500, 2});
    // 'T' 0x01 is acknowledged with 'T' 0xFE before the device goes away.
    EXPECT_EQ(host.Ask('T', 0x01), EncodeFrame('T', 0xFE, {}));
    EXPECT_TRUE(host.device.Present());
    host.device.Advance(100);
    // Going away also ends the open session, and opening reports Absent rather than Refused.
    EXPECT_FALSE(host.device.Present());
    EXPECT_FALSE(host.session->Alive());
    EXPECT_EQ(host.device.TryOpen(), Device::OpenResult::Absent);
    host.device.Advance(1500);
    EXPECT_TRUE(host.device.Present());
    EXPECT_EQ(host.device.TryOpen(), Device::OpenResult::Refused);
    EXPECT_EQ(host.device.TryOpen(), Device::OpenResult::Refused);
    // The third attempt succeeds after the two refusals the policy asked for, and each refusal is
    // counted in the record.
    EXPECT_EQ(host.device.TryOpen(), Device::OpenResult::Ok);
    const DeviceRecord record = host.device.Record();
    EXPECT_EQ(record.resets, 1u);
    EXPECT_EQ(record.restarts, 1u);
    EXPECT_EQ(record.refusedOpens, 2u);
}

TEST(Device, ARestartWaitsUntilTheHostHasTakenTheAcknowledgement)
{
    Host host;
    // An absence time of -1 means the device does not come back.
    host.device.SetRestartPolicy({100, -1, 0});
    host.session->Receive(EncodeFrame('T', 0x01, {}));
    // 1000 ms is well past the 100 ms delay, yet the device stays because its acknowledgement is
    // still unread in the session.
    host.device.Advance(1000);
    EXPECT_TRUE(host.device.Present()) << "gone with its acknowledgement unread";
    EXPECT_EQ(host.session->Take(), EncodeFrame('T', 0xFE, {}));
    // Advancing by zero is enough once Take has emptied the session, because the delay has already
    // passed.
    host.device.Advance(0);
    EXPECT_FALSE(host.device.Present());
}

TEST(Device, ADeviceThatNeverComesBackStaysAway)
{
    Host host;
    // No delay and no return: the device leaves once the acknowledgement is taken, and nothing
    // further is scheduled, so NextEvent is empty.
    host.device.SetRestartPolicy({0, -1, 0});
    host.Ask('T', 0x01);
    host.device.Advance(1'000'000);
    EXPECT_FALSE(host.device.Present());
    EXPECT_FALSE(host.device.NextEvent());
}

TEST(Device, AVanishFaultDropsTheDeviceInsteadOfAnswering)
{
    Host host;
    // Vanish answers nothing and removes the device at once.
    host.device.InjectFault(Fault::On(Fault::Kind::Vanish, 'S', 0x04));
    EXPECT_TRUE(host.Ask('S', 0x04).empty());
    EXPECT_FALSE(host.device.Present());
}

TEST(Device, AFaultLetsTheGivenNumberOfMatchingFramesThroughFirst)
{
    Host host;
    // After(2) lets two matching frames through before the silence applies.
    host.device.InjectFault(Fault::On(Fault::Kind::Silence, 'S', 0x04).After(2));
    EXPECT_FALSE(host.Ask('T', 0x02).empty()); // not a match: not counted
    EXPECT_FALSE(host.Ask('S', 0x04).empty());
    EXPECT_FALSE(host.Ask('S', 0x04).empty());
    EXPECT_TRUE(host.Ask('S', 0x04).empty());
    EXPECT_FALSE(host.Ask('S', 0x04).empty()) << "applied once";
}

TEST(Device, FaultsThatUnplugKeepTheDeviceAwayWhileRestartsStillReturn)
{
    Host host;
    // With this policy a reset is followed by a return after 100 ms.
    host.device.SetRestartPolicy({0, 100, 0, true});
    host.Ask('T', 0x01);
    // Two steps: the first lets the reset's immediate drop happen, the second covers the 100 ms
    // absence.
    host.device.Advance(10);
    host.device.Advance(1000);
    ASSERT_TRUE(host.device.Present()) << "a restart comes back";
    // The host's first session ended with the reset, so a new one is connected to deliver the
    // fault's command.
    auto session = host.device.Connect();
    host.device.InjectFault(Fault::On(Fault::Kind::Vanish, 'S', 0x04));
    session->Receive(EncodeFrame('S', 0x04, {}));
    // Unlike the reset, the Vanish leaves the device absent for all of this time; only Plug brings
    // it back.
    host.device.Advance(1'000'000);
    EXPECT_FALSE(host.device.Present());
    host.device.Plug();
    EXPECT_TRUE(host.device.Present());
}

namespace {

// Echoes every byte and finishes after "END".
class EchoConsumer : public RawConsumer {
public:
    // Bytes returned from Start are sent as soon as raw mode begins, ahead of any echo.
    Bytes Start() override { return {'C'}; }
    Bytes Feed(const uint8_t* data, size_t size) override
    {
        seen.insert(seen.end(), data, data + size);
        return Bytes(data, data + size);
    }
    // OnIdle output is sent after IdleMs of quiet, 10 ms here, which is what the Advance(10) in
    // the test triggers.
    Bytes OnIdle() override { return {'?'}; }
    unsigned IdleMs() const override { return 10; }
    bool Finished() const override
    {
        // Compares the last three bytes seen with the characters of "END"; the literal's
        // terminator is not compared.
        return seen.size() >= 3 && std::equal(seen.end() - 3, seen.end(), "END");
    }
    Bytes seen;
};

} // namespace

TEST(Device, RawModeHandsTheWholeStreamToItsConsumer)
{
    Host host;
    auto consumer = std::make_shared<EchoConsumer>();
    // The handler acknowledges first and then switches the session, so the acknowledgement goes
    // out before the consumer's start byte.
    host.device.Handle('S', 0x70, [consumer](Exchange& ex) {
        ex.Ack();
        ex.GetSession().EnterRawMode(consumer);
    });
    Bytes bytes = EncodeFrame('S', 0x70, {});
    bytes.push_back('x'); // right behind the frame: already raw
    // Bytes that arrive behind the frame in the same delivery go to the consumer, not to the frame
    // parser.
    host.session->Receive(bytes);
    Bytes expected = EncodeFrame('M', 0xFE, {});
    expected.push_back('C');
    expected.push_back('x');
    EXPECT_EQ(host.session->Take(), expected);
    host.device.Advance(10);
    EXPECT_EQ(host.session->Take(), Bytes{'?'});
    const Bytes end = {'S', 'E', 'N', 'D'};
    // 'S' would begin a frame in command mode, but here all four bytes are echoed, and their tail
    // "END" finishes the consumer and ends raw mode.
    host.session->Receive(end);
    EXPECT_EQ(host.session->Take(), end);
    EXPECT_FALSE(host.session->InRawMode());
    EXPECT_EQ(host.Ask('S', 0x16), EncodeFrame('M', 0xFE, {}));
}

TEST(Device, AnIncompleteFrameTimesOutWithErrorFour)
{
    Host host;
    const Bytes frame = EncodeFrame('S', 0x04, {});
    // Three of the frame's four bytes; the receiver waits 1000 ms for the rest.
    host.session->Receive(frame.data(), 3);
    host.device.Advance(999);
    EXPECT_EQ(host.session->Take(), Bytes{});
    host.device.Advance(1);
    // The timeout reply comes on channel 'M' with code 0 and error number 4.
    EXPECT_EQ(host.session->Take(), EncodeFrame('M', 0xFF, {0, 4}));
    EXPECT_EQ(host.Ask('S', 0x04)[2], 0x04); // the receiver starts afresh
}
