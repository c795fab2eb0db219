/*
 * Tests CLink's framing layer against a scripted port and, where timing matters, a virtual clock.
 * It covers command frames, reply search and resynchronisation, stream frames on channels 4 and 10
 * with their receive queues, and foreign frames met during stream reads. A second group checks the
 * wx log after a wifi configuration reply carrying a key is cut or arrives late: the next read
 * must find its own reply and the log may hold only counts. A third group bounds loops a sending
 * device could prolong, by read timeout on the steady clock or by the exit signal.
 */
#include "CancelSignal.h"
#include "Clock.h"
#include "LinkTestSupport.h"
#include "PingReply.h"
#include "Utility.h"
#include "Xfer.h"

#include <wx/log.h>

#include <algorithm>
#include <cctype>

using lumora::CLinkException;

namespace {

// S and T carry requests; M carries the replies to S commands.
const unsigned char M = 0x4D, S = 0x53, T = 0x54;

// Types 0 to 3 have fixed texts. Any other type, negative ones too, reads Error in protocol:
// followed by the number, and the type is also the exception code. A detail string follows after a
// colon, and a message-only exception has code -1. A CLinkException is caught as
// kzrutil::IOException with a wide message.
TEST(LinkException, MessagesAndCodesByType)
{
    struct Case {
        int type;
        const char* message;
    } cases[] = {
        {0, "Link error received from interface"},
        {1, "Invalid response received from interface"},
        {2, "Interface firmware is corrupt"},
        {3, "Timeout while receiving data"},
        {7, "Error in protocol:7"},
        {-2, "Error in protocol:-2"},
    };
    for (const auto& c : cases) {
        const CaughtFailure f = Catch([&] { throw CLinkException(c.type); });
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.type);
        EXPECT_EQ(f.className, "CLinkException");
    }
    EXPECT_STREQ(CLinkException(0, "Receive timeout").what(), "Link error received from interface: Receive timeout");
    const CLinkException own(wxString("Failed to get versions"));
    EXPECT_STREQ(own.what(), "Failed to get versions");
    EXPECT_EQ(own.getCode(), -1);
    try {
        throw CLinkException(3);
    } catch (kzrutil::IOException& e) {
        EXPECT_EQ(std::wstring(e.getMessage()), L"Timeout while receiving data");
    }
}

TEST_F(LinkTest, CommandFramesCarryLengthCodePayloadAndXor)
{
    // Worked checksum: 54 ^ 04 ^ 01 = 51. SendCommand on channel 4 gives the same layout, 04 05 03
    // AA A8, with a one-byte length that counts header and checksum.
    port.ExpectWrite(Hex("54 04 01 51"))
        .ExpectWrite(Hex("53 06 58 01 02 0E"))
        .ExpectWrite(Hex("04 05 03 AA A8"));
    EXPECT_TRUE(link.SendCommand(CLinkPacket(0x01, nullptr, 0, T)));
    const unsigned char payload[] = {1, 2};
    EXPECT_TRUE(link.SendCommand(CLinkPacket(0x58, payload, 2, S)));
    const unsigned char aa[] = {0xAA};
    EXPECT_TRUE(link.SendCommand(CLinkPacket(0x03, aa, 1, 4)));
}

TEST_F(LinkTest, CommandOverLengthOrShortWriteFails)
{
    // 252 payload bytes would need a length of 256, which one byte cannot hold, so the command is
    // refused before anything is written.
    const Bytes big(252, 0x11);
    const CaughtFailure tooLong = Catch([&] { link.SendCommand(CLinkPacket(1, big.data(), 252, S)); });
    EXPECT_EQ(tooLong.className, "IOException");
    EXPECT_TRUE(port.Writes().empty()) << "the length byte would have wrapped";

    const Bytes largest(251, 0x22);
    // 251 is the largest payload, giving length FF. 251 copies of 22 XOR to 22, so the checksum is
    // 53 ^ FF ^ 01 ^ 22. The next T frame is scripted so the port takes only 3 of its 4 bytes, and
    // that short write fails with Write error.
    port.ExpectWrite(Concat({Hex("53 FF 01"), largest, {static_cast<unsigned char>(0x53 ^ 0xFF ^ 0x01 ^ 0x22)}}))
        .ExpectWrite(Hex("54 04 01 51"), 3);
    link.SendCommand(CLinkPacket(1, largest.data(), 251, S));
    const CaughtFailure shortWrite = Catch([&] { link.SendCommand(CLinkPacket(1, nullptr, 0, T)); });
    EXPECT_EQ(shortWrite.message, "Write error");
    EXPECT_EQ(shortWrite.code, -1);
}

TEST_F(LinkTest, TransactReadsTheReplyChannel)
{
    // Transact sends a command and reads the reply on the answering channel: S commands are
    // answered on M, while T and channel 4 are answered on their own. The reply code is kept
    // whatever it is, FE included.
    port.ExpectWrite(Frame(S, 0x16)).Send(Frame(M, 0xFE, Hex("01 02")))
        .ExpectWrite(Frame(T, 0x02)).Send(Frame(T, 0x02, Hex("03 04 05")))
        .ExpectWrite(Frame(4, 0x05)).Send(Frame(4, 0x05));
    const CLinkPacket m = link.Transact(CLinkPacket(0x16, nullptr, 0, S));
    EXPECT_EQ(m.Code(), 0xFE);
    EXPECT_EQ(Bytes(m.Payload().Data(), m.Payload().Data() + m.Payload().Size()), Hex("01 02"));
    EXPECT_EQ(link.Transact(CLinkPacket(0x02, nullptr, 0, T)).Payload().Size(), 3u);
    const CLinkPacket empty = link.Transact(CLinkPacket(0x05, nullptr, 0, 4));
    EXPECT_EQ(empty.Code(), 0x05);
    EXPECT_EQ(empty.Payload().Size(), 0u) << "a reply of length 4 has an empty payload";
}

TEST_F(LinkTest, ResynchronisationSkipsStrayBytesAndLogsThem)
{
    // Two stray bytes before 'M', then 06 as the length.
    port.Send(Concat({Hex("05 0A"), Frame(M, 0x58, Hex("AB CD"))}))
        .Send(Concat({Hex("05"), Frame(M, 0xFE)}));
    // ReadReply skips bytes until it meets the channel byte and logs only how many it skipped, in
    // the singular for one. In the second read the stray 05 ahead of M is counted the same way.
    const CLinkPacket first = link.ReadReply(M);
    EXPECT_EQ(first.Code(), 0x58);
    EXPECT_EQ(first.Payload().Size(), 2u);
    const CLinkPacket second = link.ReadReply(M);
    EXPECT_EQ(second.Code(), 0xFE);
    EXPECT_EQ(Logged(wxLOG_Message), (std::vector<std::string>{"Extra bytes while draining stream: 2 bytes",
                                                               "Extra bytes while draining stream: 1 byte"}));
}

TEST_F(LinkTest, EndlessGarbageIsSearchedThroughAndLoggedByItsLength)
{
    // None of these 5000 bytes is 4D. The search runs through all of them and logs a single line
    // with their count.
    Bytes garbage;
    for (int i = 0; i < 5000; ++i)
        garbage.push_back(static_cast<unsigned char>(0x25 + i % 3)); // '%', '&', '\''
    port.Send(garbage).Send(Frame(M, 0xFE));
    EXPECT_EQ(link.ReadReply(M).Code(), 0xFE);
    const auto lines = Logged(wxLOG_Message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Extra bytes while draining stream: 5000 bytes");
}

TEST_F(LinkTest, AReplySearchThatNeverMeetsTheChannelEndsOnceTheReadTimeoutHasPassed)
{
    // The device keeps talking, a byte every 100 ms, never sending 'M'.
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CScriptedPort chatty;
    // With a 4000 ms read timeout and 100 ms per read, the search for M gives up about 40 bytes
    // in, once 4000 ms have passed since it began. It fails with Read error(2) instead of reading
    // all 2000 bytes. The 200 ms slack covers the last reads, and the log line gives a count with
    // no '|'-separated byte dump.
    chatty.SetTimeout(4000);
    chatty.OnRead([&] { clock.Advance(100); });
    Bytes chatter(2000);
    for (size_t i = 0; i < chatter.size(); ++i)
        chatter[i] = static_cast<unsigned char>(0x20 + i % 0x20);
    chatty.Send(chatter);
    CLink l;
    l.SetPort(&chatty);
    const uint64_t start = clock.NowMillis();
    const CaughtFailure f = Catch([&] { l.ReadReply(M); });
    EXPECT_EQ(f.className, "IOException");
    EXPECT_EQ(f.message, "Read error(2)");
    EXPECT_LE(clock.NowMillis() - start, 4000u + 200u);
    EXPECT_GT(chatty.Buffered(), chatter.size() - 100) << "the search stopped long before the bytes ran out";
    const auto lines = Logged(wxLOG_Message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Extra bytes while draining stream: ", 0), 0u);
    EXPECT_EQ(lines[0].find('|'), std::string::npos) << lines[0];
}

TEST_F(LinkTest, AReplySearchThatMeetsTheChannelInTimeGoesOn)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    // The 4000 ms bound applies to a search that never meets M; here 30 bytes at 100 ms each find
    // M within it, and the read succeeds.
    port.SetTimeout(4000);
    port.OnRead([&] { clock.Advance(100); });
    port.Send(Concat({Bytes(30, 0x33), Frame(M, 0xFE)})); // 'M' after about 3 s
    EXPECT_EQ(link.ReadReply(M).Code(), 0xFE);
}

// All failures are IOException code -1. Timeout while reading: nothing follows an M met at once.
// Read error(3): the code is missing. Read error(4): the checksum is missing. Response read error:
// a length below 4 or a short payload. Checksum failed: a mismatch. Read error(2): the channel
// byte never comes, or no length follows it after a resync, with the skipped bytes logged by
// count. A port read failure passes its own text through.
TEST_F(LinkTest, ReplyReaderFailures)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedPort&)> script;
        const char* message;
        const char* logged;
    } cases[] = {
        {"no header", [](CScriptedPort& p) { p.Send({M}).Timeout(); }, "Timeout while reading", nullptr},
        {"no code", [](CScriptedPort& p) { p.Send({M, 4}).Timeout(); }, "Read error(3)", nullptr},
        {"length 3", [](CScriptedPort& p) { p.Send({M, 3, 0xFE}); }, "Response read error", nullptr},
        {"short payload", [](CScriptedPort& p) { p.Send({M, 7, 0xFE, 1, 2}).Timeout(); }, "Response read error", nullptr},
        {"no checksum", [](CScriptedPort& p) { p.Send({M, 4, 0xFE}).Timeout(); }, "Read error(4)", nullptr},
        {"bad checksum", [](CScriptedPort& p) { p.Send({M, 4, 0xFE, 0x00}); }, "Checksum failed", nullptr},
        {"lost in stray bytes", [](CScriptedPort& p) { p.Send({5, 0x0A, 0x33}).Timeout(); }, "Read error(2)",
         "Extra bytes while draining stream: 3 bytes"},
        {"no length after resync", [](CScriptedPort& p) { p.Send({5, M}).Timeout(); }, "Read error(2)",
         "Extra bytes while draining stream: 1 byte"},
        {"port error", [](CScriptedPort& p) { p.ReadFails("Success"); }, "Success", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        CCapturedLog caseLog;
        c.script(p);
        CLink l;
        l.SetPort(&p);
        const CaughtFailure f = Catch([&] { l.ReadReply(M); });
        EXPECT_EQ(f.className, "IOException");
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, -1);
        EXPECT_EQ(caseLog.Contains("Extra bytes"), c.logged != nullptr);
        if (c.logged) {
            EXPECT_TRUE(caseLog.Contains(c.logged));
        }
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// Without SetPort, each of the four entry points throws Port not initialized as an IOException.
TEST_F(LinkTest, NoPortFailsEveryOperation)
{
    CLink bare;
    unsigned char buffer[4];
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { bare.SendCommand(CLinkPacket(1, nullptr, 0, S)); },
             [&] { bare.ReadReply(M); },
             [&] { bare.WriteStream(4, buffer, 1); },
             [&] { bare.ReadStream(bare.ReceiveQueue(4), 4, buffer, 2); },
         }) {
        const CaughtFailure f = Catch(call);
        EXPECT_EQ(f.message, "Port not initialized");
        EXPECT_EQ(f.className, "IOException");
    }
}

TEST_F(LinkTest, StreamFramesAndTheirLimits)
{
    // Channel 4 has a one-byte length, so 252 data bytes fill it at 2 + 252 + 1 = 255, and the
    // even count of 01 bytes leaves a checksum of 04 ^ FF. Channel 10 has a two-byte length, low
    // byte first: 300 bytes give 304, written 30 01. 65531 bytes give FF FF, whose bytes cancel;
    // the odd count of 03 leaves a checksum of 0A ^ 03.
    const Bytes d252(252, 0x01), d300(300, 0x02), d65531(65531, 0x03);
    port.ExpectWrite(Concat({Hex("04 FF"), d252, {0x04 ^ 0xFF}}))
        .ExpectWrite(Concat({Hex("0A 30 01"), d300, {0x0A ^ 0x30 ^ 0x01}}))
        .ExpectWrite(Concat({Hex("0A FF FF"), d65531, {0x0A ^ 0x03}}))
        .ExpectWrite(Hex("53 04 16 41"));
    link.WriteStream(4, d252.data(), 252);
    link.WriteStream(10, d300.data(), 300);
    link.WriteStream(10, d65531.data(), 65531);
    const unsigned char identify[] = {0x16};
    link.WriteStream(S, identify, 1); // off channel 10 byte for byte a command frame

    // One byte over each limit, 253 on channel 4 and 65532 on channel 10, is refused with
    // IOException and never reaches the port.
    const Bytes over(65532, 0);
    EXPECT_EQ(Catch([&] { link.WriteStream(4, over.data(), 253); }).className, "IOException");
    EXPECT_EQ(Catch([&] { link.WriteStream(10, over.data(), 65532); }).className, "IOException");
    EXPECT_EQ(port.Writes().size(), 4u) << "refused frames are never written";
}

TEST_F(LinkTest, StreamReadsTakeQueuedBytesInPieces)
{
    // A stream frame's body goes into the channel's receive queue whole. ReadStream hands it out
    // in the sizes asked for, and a read the queue can satisfy makes no port read.
    port.Send(StreamFrame(4, Hex("02 00 11 22 33 44")));
    auto& queue = link.ReceiveQueue(4);
    unsigned char buffer[8] = {};
    EXPECT_EQ(link.ReadStream(queue, 4, buffer, 2), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), Hex("02 00"));
    const unsigned reads = port.ReadCalls();
    EXPECT_EQ(link.ReadStream(queue, 4, buffer, 3), 3u);
    EXPECT_EQ(Bytes(buffer, buffer + 3), Hex("11 22 33"));
    EXPECT_EQ(port.ReadCalls(), reads) << "served from the queue";
    EXPECT_EQ(queue.size(), 1u);
}

TEST_F(LinkTest, OutOfBandFramesAreLoggedAndDropped)
{
    // Frames of another channel met on channel 4 are dropped. Each one is logged as an error line
    // plus a message with its total length: 6 for the M frame with two payload bytes, 4 for the
    // empty S frame. The read then returns the channel-4 body.
    port.Send(Frame(M, 0x58, Hex("01 02")))
        .Send(Frame(S, 0x00))
        .Send(StreamFrame(4, Hex("05 01 02 03 04 05")));
    unsigned char buffer[6];
    EXPECT_EQ(link.ReadStream(link.ReceiveQueue(4), 4, buffer, 6), 6u);
    EXPECT_EQ(Bytes(buffer, buffer + 6), Hex("05 01 02 03 04 05"));
    EXPECT_EQ(Logged(wxLOG_Error), (std::vector<std::string>{"OOB data received!", "OOB data received!"}));
    EXPECT_EQ(Logged(wxLOG_Message),
              (std::vector<std::string>{"OOB Data: 6 bytes", "OOB Data: 4 bytes"}));
}

TEST_F(LinkTest, OutOfBandOnChannel10TakesTheThirdHeaderByteAsCode)
{
    // 'M' frame of length 5: the three-byte header holds M, 5, code; two more bytes follow.
    port.Send(Frame(M, 0x58, Hex("01")))
        .Send(StreamFrame(10, Hex("07 AA")));
    // The read asks for 4 bytes but gets the 2 the channel-10 frame holds; the M frame before it
    // is dropped and logged as 5 bytes.
    unsigned char buffer[4];
    EXPECT_EQ(link.ReadStream(link.ReceiveQueue(10), 10, buffer, 4), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), Hex("07 AA"));
    EXPECT_EQ(Logged(wxLOG_Message), (std::vector<std::string>{"OOB Data: 5 bytes"}));
}

// A wifi configuration reply arriving late, a marker in its key field.
Bytes LateWiFiConfigReply(const std::string& marker)
{
    // The marker is copied in from payload offset 47 and the rest stays zero, so the frame is 69
    // bytes: three header bytes, 65 payload bytes and the checksum.
    Bytes payload(65, 0);
    std::copy(marker.begin(), marker.end(), payload.begin() + 47);
    return Frame(M, 0xE1, payload);
}

// Hex digits only, upper case: finds bytes dumped with any separator.
std::string HexDigitsOf(const std::string& text)
{
    std::string digits;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return digits;
}

// Five places where a stray wifi configuration reply can be met. Whatever reader skips it must log
// only a count: 69 for the whole frame, or 49 for the tail from byte 20. No log line may hold the
// marker's first six characters, as text or as hex digits with any separator.
TEST(LinkLog, ALateWiFiConfigurationReplyAheadOfAnyReplyKeepsItsKeyOutOfTheLog)
{
    const std::string marker = "key-marker-7731";
    const Bytes late = LateWiFiConfigReply(marker);
    ASSERT_EQ(std::count(late.begin(), late.end(), T), 0) << "the search for a 'T' reply would stop inside it";
    const Bytes tail(late.begin() + 20, late.end()); // the rest of a reply whose read failed
    const std::string markerHex = HexDigitsOf(ToHex(Bytes(marker.begin(), marker.begin() + 6)));
    unsigned char buffer[8];
    const struct Case {
        const char* name;
        std::function<void(CScriptedPort&, CLink&)> run;
        const char* logged;
    } cases[] = {
        {"ahead of an interface command's reply",
         [&](CScriptedPort& p, CLink& l) {
             p.ExpectWrite(Frame(T, 0x02)).Send(late).Send(Frame(T, 0x02, Hex("03 02 01")));
             l.GetVersion(buffer);
         },
         "Extra bytes while draining stream: 69 bytes"},
        {"its tail, ahead of an interface command's reply",
         [&](CScriptedPort& p, CLink& l) {
             p.ExpectWrite(Frame(T, 0x02)).Send(tail).Send(Frame(T, 0x02, Hex("03 02 01")));
             l.GetVersion(buffer);
         },
         "Extra bytes while draining stream: 49 bytes"},
        {"ahead of a file channel read",
         [&](CScriptedPort& p, CLink& l) {
             p.Send(late).Send(StreamFrame(4, Hex("05 00")));
             EXPECT_EQ(l.ReadStream(l.ReceiveQueue(4), 4, buffer, 2), 2u);
         },
         "OOB Data: 69 bytes"},
        {"ahead of a stream channel read",
         [&](CScriptedPort& p, CLink& l) {
             p.Send(late).Send(StreamFrame(10, Hex("05 00")));
             EXPECT_EQ(l.ReadStream(l.ReceiveQueue(10), 10, buffer, 2), 2u);
         },
         "OOB Data: 69 bytes"},
        {"ahead of the XMODEM start",
         [&](CScriptedPort& p, CLink&) {
             p.Send(late).Timeout();
             // DrainInput empties the port ahead of an XMODEM transfer, runs here with the port's
             // own timeout, and logs what it dropped by count.
             CXfer::DrainInput(&p, static_cast<const CPort&>(p).Timeout());
         },
         "Dropped before the transfer: 69 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCapturedLog log;
        CScriptedPort p;
        CLink l;
        l.SetPort(&p);
        c.run(p, l);
        EXPECT_TRUE(p.Finished()) << p.Problems();
        // Flushing the active wx log lets buffered records reach the capture before they are
        // checked.
        wxLog::FlushActive();
        EXPECT_TRUE(log.HasLine(c.logged));
        for (const auto& r : log.Records()) {
            EXPECT_EQ(r.text.find(marker.substr(0, 6)), std::string::npos) << r.text;
            EXPECT_EQ(HexDigitsOf(r.text).find(markerHex), std::string::npos) << r.text;
        }
    }
}

// Builds a wifi configuration reply whose record carries key, DistinctiveWepKey by default.
Bytes WiFiConfigReplyWithKey(const Bytes& key = DistinctiveWepKey())
{
    return Frame(M, 0xE1, WiFiConfigWithKey(key));
}

// The reads that follow a failed one, each expecting its own reply: the
// file channel's version, and a request and reply on channel 10.
void ReadCbVersion(CLink& l)
{
    unsigned char buffer[6];
    l.GetCbVersion(buffer);
    EXPECT_EQ(Bytes(buffer, buffer + 6), Hex("05 03 01 02 03 04"));
}

void ExchangeOnStreamChannel(CLink& l)
{
    const unsigned char data[] = {0x22, 0x01, 0x02};
    l.WriteStream(10, data, sizeof data);
    // ReceiveReply on channel 10 takes the body's first byte, 22, as the code and the rest, 07, as
    // a one-byte payload.
    const CLinkPacket answer = l.ReceiveReply(10);
    EXPECT_EQ(answer.Code(), 0x22);
    EXPECT_EQ(answer.Payload().Size(), 1u);
}

// A read that follows a wifi configuration read cut short: its request
// (none for a read without one), the device's reply to it, and the read with
// its checks of that reply.
struct ReadAfterCut {
    const char* name;
    Bytes request;
    Bytes reply;
    std::function<void(CLink&)> run;
};

// Every kind of read that can follow the cut one.
std::vector<ReadAfterCut> ReadsAfterCut()
{
    // The reads cover a T command, an S command answered on M, both stream channels, and a ping
    // reply read with no request of its own. The ping read has no drop ahead of a request to clear
    // the way for it.
    return {
        {"an interface command", Frame(T, 0x02), Frame(T, 0x02, Hex("03 02 01")),
         [](CLink& l) {
             unsigned char version[3];
             l.GetVersion(version);
             EXPECT_EQ(Bytes(version, version + 3), Hex("03 02 01"));
         }},
        {"a device command", Frame(S, 0x16), Frame(M, 0xFE), [](CLink& l) { l.Identify(); }},
        {"the file channel", StreamFrame(4, Hex("05")), StreamFrame(4, Hex("05 03 01 02 03 04")), ReadCbVersion},
        {"the stream channel", StreamFrame(10, Hex("22 01 02")), StreamFrame(10, Hex("22 07")),
         ExchangeOnStreamChannel},
        {"a reply read without a request", {}, Frame(M, 0x58, Bytes(14, 0x11)),
         [](CLink& l) {
             CPingReply ping{};
             l.ReadPingReply(ping);
             EXPECT_EQ(Bytes(ping.bytes, ping.bytes + 14), Bytes(14, 0x11));
         }},
    };
}

// The read's request, then late (the rest of the cut reply, when it comes
// only after that request) and the read's own reply.
void ScriptRead(CScriptedPort& p, const ReadAfterCut& read, const Bytes& late = {})
{
    // A read without a request has no expected write, so late bytes come straight before its
    // reply.
    if (!read.request.empty())
        p.ExpectWrite(read.request);
    if (!late.empty())
        p.Send(late);
    p.Send(read.reply);
}

// The wifi configuration read fails on what the port has been given, then
// the read after it must get its own reply and leave nothing of the script.
void FailWiFiConfigReadThen(CScriptedPort& p, CLink& l, const ReadAfterCut& read, const Bytes& late = {})
{
    ScriptRead(p, read, late);
    unsigned char config[65];
    // The cut reply fails with Response read error, and the script still holds the next read's
    // reply, which that read must find.
    EXPECT_EQ(Catch([&] { l.GetWiFiConfig(config); }).message, "Response read error");
    const CaughtFailure next = Catch([&] { read.run(l); });
    EXPECT_FALSE(next.thrown) << next.message;
    EXPECT_TRUE(p.Finished()) << p.Problems();
    wxLog::FlushActive();
}

// A wifi configuration reply cut inside its key field fails its read; the
// port keeps what had come. Whatever read follows finds its own frame and
// never shows a byte of the key.
TEST(LinkLog, AReplyCutInItsKeyFieldLeavesNoKeyByteToTheNextRead)
{
    // The reply holds one M, its own channel byte, and no T. A reader searching for either stops
    // only at a real frame start, never inside the record.
    const Bytes reply = WiFiConfigReplyWithKey();
    ASSERT_EQ(std::count(reply.begin(), reply.end(), M), 1) << "a search for an 'M' reply would stop inside it";
    ASSERT_EQ(std::count(reply.begin(), reply.end(), T), 0);
    // 3 + kWepKeyOffset is where the key starts in the frame, past channel, length and code. The
    // cuts run from there to just past the key's last byte.
    const size_t keyInFrame = 3 + kWepKeyOffset;
    // Every cut point, with the rest either never sent or sent after the timeout, is crossed with
    // every kind of next read. KeyTraceIn must find no key bytes in any log line.
    for (size_t cut = keyInFrame; cut <= keyInFrame + DistinctiveWepKey().size(); ++cut) {
        for (const bool restComesLate : {false, true}) {
            for (const ReadAfterCut& read : ReadsAfterCut()) {
                SCOPED_TRACE(FormatString("cut after %zu bytes%s, then %s", cut,
                                          restComesLate ? ", the rest late" : "", read.name));
                CCapturedLog log;
                CScriptedPort p;
                CLink l;
                l.SetPort(&p);
                p.ExpectWrite(Frame(S, 0xE1)).Send(Bytes(reply.begin(), reply.begin() + cut)).Timeout();
                if (restComesLate)
                    p.Send(Bytes(reply.begin() + cut, reply.end()));
                FailWiFiConfigReadThen(p, l, read);
                for (const auto& r : log.Records())
                    EXPECT_EQ(KeyTraceIn(r.text), "") << r.text;
            }
        }
    }
}

// The rest of a wifi configuration reply cut at its key arrives only after
// the next request, so the drop ahead of that request misses it. This key
// passes as a whole frame of another channel: still the read after does not
// follow its length, and logs only how many bytes it skipped.
TEST(LinkLog, AKeyThatPassesAsAnOutOfBandFrameIsLoggedByItsCountOnly)
{
    // The key makes the tail from the key on carry its own length as second byte and XOR to zero,
    // so it reads as a complete frame of another channel.
    const Bytes reply = Frame(M, 0xE1, WiFiConfigWithFrameLikeKey());
    const Bytes head(reply.begin(), reply.begin() + 3 + kWepKeyOffset);
    const Bytes tail(reply.begin() + 3 + kWepKeyOffset, reply.end());
    ASSERT_EQ(tail[1], tail.size());
    ASSERT_EQ(WithChecksum(tail).back(), 0) << "the tail's bytes XOR to 0";
    for (const ReadAfterCut& read : ReadsAfterCut()) {
        if (read.request.empty())
            continue; // no drop ahead of it: it meets the whole rest
        SCOPED_TRACE(read.name);
        CCapturedLog log;
        CScriptedPort p;
        CLink l;
        l.SetPort(&p);
        p.ExpectWrite(Frame(S, 0xE1)).Send(head).Timeout();
        FailWiFiConfigReadThen(p, l, read, tail);
        // The whole tail is logged as skipped bytes, by count, and no line reports it as
        // out-of-band data.
        EXPECT_TRUE(log.HasLine(FormatString("Extra bytes while draining stream: %zu bytes", tail.size())));
        EXPECT_FALSE(log.Contains("OOB Data")) << "not taken for a frame";
        for (const auto& r : log.Records())
            EXPECT_EQ(KeyTraceIn(r.text, FrameLikeWepKey()), "") << r.text;
    }
}

// What a run logged and failed with: a wifi configuration read cut after
// cut bytes of reply, its rest arriving after the next read's request.
std::vector<std::string> CutReplyTranscript(const Bytes& reply, size_t cut, const ReadAfterCut& read)
{
    CCapturedLog log;
    CScriptedPort p;
    CLink l;
    l.SetPort(&p);
    p.ExpectWrite(Frame(S, 0xE1)).Send(Bytes(reply.begin(), reply.begin() + cut)).Timeout();
    ScriptRead(p, read, Bytes(reply.begin() + cut, reply.end()));
    unsigned char config[65];
    // The transcript holds both failure texts, empty when a read succeeds, and every log line with
    // its level, so whole runs can be compared.
    std::vector<std::string> transcript{"wifi read: " + Catch([&] { l.GetWiFiConfig(config); }).message,
                                        "next read: " + Catch([&] { read.run(l); }).message};
    EXPECT_TRUE(p.Finished()) << p.Problems();
    wxLog::FlushActive();
    for (const auto& r : log.Records())
        transcript.push_back(FormatString("%d ", static_cast<int>(r.level)) + r.text);
    return transcript;
}

// The same late rest, cut at each byte of the key: the reader after it
// starts inside the reply, so a length or count it took from there would be
// a key byte. The log and the failures are the same whatever the key.
TEST(LinkLog, TheLateRestOfAReplyCutInItsKeyIsLoggedAlikeWhateverTheKey)
{
    // Every byte changed from the first key, or only the one that makes the
    // rest from the key on pass as a whole frame.
    const Bytes keys[] = {DistinctiveWepKey(), FrameLikeWepKey(), Hex("4A 07 58 3D 70 2B 5F 26 7B 37 3E 69 24")};
    for (const Bytes& key : keys) {
        const Bytes reply = WiFiConfigReplyWithKey(key);
        // No channel byte occurs past the first byte of any of the three replies. Each search runs
        // through the rest rather than stopping partway, so a run depends only on where the cut
        // falls.
        for (const unsigned char channel : {M, T, static_cast<unsigned char>(4), static_cast<unsigned char>(10)})
            ASSERT_EQ(std::count(reply.begin() + 1, reply.end(), channel), 0)
                << "a search for the channel byte would stop inside the rest";
    }
    const size_t keyInFrame = 3 + kWepKeyOffset;
    // Unlike the earlier loop, these cuts stay inside the key. The first key's transcript is the
    // reference that the other two keys must match line for line.
    for (size_t cut = keyInFrame; cut < keyInFrame + DistinctiveWepKey().size(); ++cut) {
        for (const ReadAfterCut& read : ReadsAfterCut()) {
            SCOPED_TRACE(FormatString("cut after %zu bytes, then %s", cut, read.name));
            const auto first = CutReplyTranscript(WiFiConfigReplyWithKey(keys[0]), cut, read);
            EXPECT_EQ(first[1], "next read: ") << "the read after gets its own reply";
            for (size_t k = 1; k < std::size(keys); ++k) {
                SCOPED_TRACE(FormatString("key %zu", k));
                EXPECT_EQ(CutReplyTranscript(WiFiConfigReplyWithKey(keys[k]), cut, read), first);
            }
        }
    }
}

// A reply whose length byte is short ends inside the record, here where
// its key begins; the drop ahead of the next request takes the rest and
// tells it by its count, though it passes for a whole frame.
TEST(LinkLog, ADroppedRestThatPassesAsAFrameIsToldByItsCountOnly)
{
    Bytes reply = Frame(M, 0xE1, WiFiConfigWithFrameLikeKey());
    // Code, all of the record ahead of the key but its last byte, and that
    // byte taken for the checksum.
    reply[1] = static_cast<unsigned char>(kWepKeyOffset + 3);
    CCapturedLog log;
    CScriptedPort p;
    CLink l;
    l.SetPort(&p);
    p.ExpectWrite(Frame(S, 0xE1)).Send(reply);
    p.ExpectWrite(Frame(T, 0x02)).Send(Frame(T, 0x02, Hex("03 02 01")));
    unsigned char config[65];
    // The frame read ends where its length says, so the record byte taken as checksum fails the
    // check.
    EXPECT_EQ(Catch([&] { l.GetWiFiConfig(config); }).message, "Checksum failed");
    unsigned char version[3];
    const CaughtFailure next = Catch([&] { l.GetVersion(version); });
    EXPECT_FALSE(next.thrown) << next.message;
    EXPECT_TRUE(p.Finished()) << p.Problems();
    wxLog::FlushActive();
    // The next request drops the rest of the frame that has arrived and logs its count. No line
    // holds ch , so the dropped bytes are never reported as a frame.
    EXPECT_TRUE(log.Contains("Dropped after a failed read: 19 bytes"));
    for (const auto& r : log.Records()) {
        EXPECT_EQ(r.text.find("ch "), std::string::npos) << r.text;
        EXPECT_EQ(KeyTraceIn(r.text, FrameLikeWepKey()), "") << r.text;
    }
}

// A stream read that fails leaves behind what the device still sends for
// it: the next request drops what has arrived by then, and its read gets its
// own reply.
TEST(LinkStale, AFailedStreamReadLeavesNothingToTheNextRequest)
{
    // GetCbVersion's request 05 fails in three ways: its reply arrives only after the timeout, the
    // reply is cut after four bytes, or another channel's frame is cut after its three header
    // bytes. Each failure leaves later bytes behind. The 0D request drops them, and GetExtraInfo
    // still gets its own 11 bytes.
    const Bytes version = StreamFrame(4, Hex("05 03 01 02 03 04"));
    const Bytes oob = Frame(M, 0x58, Hex("01 02"));
    const Bytes info = Hex("0D 0A 0B 0C 0D 0E 0F 10 11 12 13");
    const struct Case {
        const char* name;
        Bytes before, after; // around the timeout
        const char* message;
    } cases[] = {
        {"the reply comes after the timeout", {}, version, "Timeout while receiving data"},
        {"the reply is cut in its body", Bytes(version.begin(), version.begin() + 4),
         Bytes(version.begin() + 4, version.end()), "Timeout while reading (2)"},
        {"a frame of another channel is cut", Bytes(oob.begin(), oob.begin() + 3),
         Concat({Bytes(oob.begin() + 3, oob.end()), version}), "Timeout while reading (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCapturedLog log;
        CScriptedPort p;
        CLink l;
        l.SetPort(&p);
        p.ExpectWrite(StreamFrame(4, Hex("05")));
        if (!c.before.empty())
            p.Send(c.before);
        p.Timeout().Send(c.after).ExpectWrite(StreamFrame(4, Hex("0D"))).Send(StreamFrame(4, info));
        unsigned char buffer[11];
        EXPECT_EQ(Catch([&] { l.GetCbVersion(buffer); }).message, c.message);
        const CaughtFailure next = Catch([&] { l.GetExtraInfo(buffer); });
        EXPECT_FALSE(next.thrown) << next.message;
        EXPECT_EQ(Bytes(buffer, buffer + 11), info);
        EXPECT_TRUE(p.Finished()) << p.Problems();
        wxLog::FlushActive();
        EXPECT_TRUE(log.Contains("Dropped after a failed read: "));
    }
}

// Foreign frames met during a stream read. An error frame throws the link error on either channel.
// A cut body times out with (3). A length of 1 or 2 is an invalid response even when a code byte
// follows.
TEST_F(LinkTest, OutOfBandFailures)
{
    struct Case {
        const char* name;
        unsigned channel;
        Bytes input;
        const char* className;
        const char* message;
        int code;
    } cases[] = {
        {"error code", 4, Frame(M, 0xFF, Hex("00 01")), "CLinkException", "Link error received from interface", 0},
        {"error code on ch10", 10, Frame(M, 0xFF, Hex("00 01")), "CLinkException", "Link error received from interface", 0},
        {"rest missing", 4, Hex("4D 08 58 01"), "IOException", "Timeout while reading (3)", -1},
        {"length 2 leaves no code", 4, Hex("4D 02"), "CLinkException", "Invalid response received from interface", 1},
        {"length 1", 4, Hex("4D 01"), "CLinkException", "Invalid response received from interface", 1},
        {"length 2 on ch10", 10, Hex("4D 02 58"), "CLinkException", "Invalid response received from interface", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        p.Send(c.input);
        // Only the cut-body case needs the port to report a timeout after its input.
        if (c.code == -1)
            p.Timeout();
        CLink l;
        l.SetPort(&p);
        unsigned char buffer[8];
        const CaughtFailure f = Catch([&] { l.ReadStream(l.ReceiveQueue(c.channel), c.channel, buffer, 8); });
        EXPECT_EQ(f.className, c.className);
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// A device that never stops sending: frames of other channels during a
// stream read, bytes ahead of the XMODEM start or after a refused one. Each
// such loop ends once the port's read timeout has passed since it began, or
// at the exit.
TEST(LinkBounds, LoopsTheDeviceCouldKeepGoingEndOnTheirTimeoutOrTheExit)
{
    // 2000 M frames of 5 bytes each, with one channel-4 or channel-10 frame at the very end, and
    // 100000 'A' bytes with no pause.
    Bytes frames, frames10, bytes(100000, 'A');
    for (int i = 0; i < 2000; ++i) {
        const Bytes m = Frame(M, 0x58, Hex("01"));
        frames.insert(frames.end(), m.begin(), m.end());
    }
    frames10 = Concat({frames, StreamFrame(10, Hex("07 AA"))});
    frames = Concat({frames, StreamFrame(4, Hex("07 AA"))});
    const unsigned char image[10] = {};
    unsigned char buffer[8];
    const auto failure = [](const std::function<void()>& call) {
        const CaughtFailure f = Catch(call);
        return f.thrown ? f.message : std::string("none");
    };
    const struct Case {
        const char* name;
        int timeout;
        unsigned perRead;  // device time each read takes
        uint64_t exitAt;   // 0: no exit
        std::function<void(CScriptedPort&)> script;
        std::function<std::string(CLink&, CScriptedPort&)> run;
        std::string outcome;
        // Each endsBy is the deadline plus one more read period. At 250 ms per read, an M frame
        // comes every 500 ms.
        uint64_t endsBy;
    } cases[] = {
        {"'M' frames every 500 ms during a file channel read", 5000, 250, 0,
         [&](CScriptedPort& p) { p.Send(frames); },
         [&](CLink& l, CScriptedPort&) { return failure([&] { l.ReadStream(l.ReceiveQueue(4), 4, buffer, 8); }); },
         "Timeout while receiving data", 5000 + 500},
        {"'M' frames every 500 ms during a stream channel read", 5000, 250, 0,
         [&](CScriptedPort& p) { p.Send(frames10); },
         [&](CLink& l, CScriptedPort&) { return failure([&] { l.ReadStream(l.ReceiveQueue(10), 10, buffer, 8); }); },
         "Timeout while receiving data", 5000 + 500},
        {"the exit among 'M' frames", 600000, 250, 1000,
         [&](CScriptedPort& p) { p.Send(frames); },
         [&](CLink& l, CScriptedPort&) { return failure([&] { l.ReadStream(l.ReceiveQueue(4), 4, buffer, 8); }); },
         "Timeout while receiving data", 1000 + 500},
        {"bytes without a pause ahead of the XMODEM start", 10, 1, 0,
         [&](CScriptedPort& p) { p.Send(bytes); },
         [&](CLink&, CScriptedPort& p) { return failure([&] { CXfer::DrainInput(&p, static_cast<const CPort&>(p).Timeout()); }); },
         "none", 10 + 1},
        {"the exit during the drain", 600000, 1, 100,
         [&](CScriptedPort& p) { p.Send(bytes); },
         [&](CLink&, CScriptedPort& p) { return failure([&] { CXfer::DrainInput(&p, static_cast<const CPort&>(p).Timeout()); }); },
         "none", 100 + 1},
        {"bytes without a pause after a refused start", 3000, 1, 0,
         [&](CScriptedPort& p) {
             // 16 bytes are read, then three bytes of 18 are written, then the endless 'A' bytes
             // follow. Send returns kNoStart within 3000 ms after the refusal.
             p.Send(Bytes(16, 'A')).ExpectWrite({0x18}).ExpectWrite({0x18}).ExpectWrite({0x18}).Send(bytes);
         },
         [&](CLink&, CScriptedPort& p) { return std::to_string(CXfer().Send(&p, image, 10)); },
         std::to_string(CXfer::kNoStart), 16 + 3000 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CScopedClock scoped(clock);
        const uint64_t start = clock.SteadyMillis();
        CScriptedPort p;
        p.SetTimeout(c.timeout);
        // Each read advances the virtual clock by perRead. Once exitAt ms have passed, the device
        // exit signal is cancelled, which must end the loop long before its 600000 ms timeout.
        p.OnRead([&] {
            clock.Advance(c.perRead);
            if (c.exitAt && clock.SteadyMillis() - start >= c.exitAt)
                DeviceExitSignal().Cancel();
        });
        c.script(p);
        CLink l;
        l.SetPort(&p);
        EXPECT_EQ(c.run(l, p), c.outcome);
        // The exit signal is reset so the next case does not start cancelled.
        DeviceExitSignal().Reset();
        EXPECT_LE(clock.SteadyMillis() - start, c.endsBy);
        EXPECT_GT(p.Buffered(), 0u) << "the device had more to send";
    }
}

// Prompts that piled up while the host waited for the restarted device are
// all dropped, however slowly a loaded host reads them: the drain's short
// read timeout is no bound on the whole drain.
TEST(LinkBounds, TheDrainDropsEveryStalePromptOfASlowHost)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CScriptedPort p;
    // The read timeout is 10 ms but each read takes 20 ms, yet all six C bytes are dropped:
    // DrainInput's 5000 ms window bounds the drain, not the per-read timeout.
    p.SetTimeout(10);
    p.OnRead([&] { clock.Advance(20); });
    p.Send(Bytes(6, 'C')).Timeout();
    CCapturedLog log;
    CXfer::DrainInput(&p, 5000);
    EXPECT_EQ(p.Buffered(), 0u);
    EXPECT_TRUE(p.Finished()) << p.Problems();
    EXPECT_TRUE(log.Contains("Dropped before the transfer: 6 bytes"));
}

// Deadlines run on the steady clock: the wall clock set forward or back (a
// daylight saving change, a manual setting) neither ends nor stretches one.
TEST(LinkBounds, AWallClockSetForwardOrBackEndsNoSearch)
{
    unsigned char buffer[4];
    const struct Case {
        const char* name;
        int64_t shift;
        Bytes input;
        std::function<void(CLink&)> run;
    } cases[] = {
        {"reply search, an hour forward", 3600000, Concat({Bytes(30, 0x33), Frame(M, 0xFE)}),
         [](CLink& l) { EXPECT_EQ(l.ReadReply(M).Code(), 0xFE); }},
        {"reply search, an hour back", -3600000, Concat({Bytes(30, 0x33), Frame(M, 0xFE)}),
         [](CLink& l) { EXPECT_EQ(l.ReadReply(M).Code(), 0xFE); }},
        {"frames of other channels, an hour forward", 3600000,
         Concat({Frame(M, 0x58, Hex("01")), Frame(M, 0x58, Hex("01")), Frame(M, 0x58, Hex("01")),
                 StreamFrame(4, Hex("07 AA"))}),
         [&](CLink& l) { EXPECT_EQ(l.ReadStream(l.ReceiveQueue(4), 4, buffer, 2), 2u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CScopedClock scoped(clock);
        CScriptedPort p;
        p.SetTimeout(4000);
        unsigned reads = 0;
        // On the third read the wall clock moves an hour while the steady clock keeps its 10 ms
        // steps; every search must still finish normally.
        p.OnRead([&] {
            clock.Advance(10);
            if (++reads == 3)
                clock.ShiftWall(c.shift);
        });
        p.Send(c.input);
        CLink l;
        l.SetPort(&p);
        const CaughtFailure f = Catch([&] { c.run(l); });
        EXPECT_FALSE(f.thrown) << f.message;
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// A missing or partial header fails with Timeout while receiving data. A short body, or a length
// smaller than the header, fails with (2) and logs Read 0 bytes, expected more at error level.
TEST_F(LinkTest, StreamFrameFailures)
{
    struct Case {
        const char* name;
        unsigned channel;
        Bytes input;
        const char* message;
        const char* errorLog;
    } cases[] = {
        {"no header", 4, Hex("04"), "Timeout while receiving data", nullptr},
        {"no header ch10", 10, Hex("0A 05"), "Timeout while receiving data", nullptr},
        {"short body", 4, Hex("04 06 01"), "Timeout while reading (2)", "Read 0 bytes, expected more"},
        {"length below header", 4, Hex("04 01"), "Timeout while reading (2)", "Read 0 bytes, expected more"},
        {"length below header ch10", 10, Hex("0A 02 00"), "Timeout while reading (2)", "Read 0 bytes, expected more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        CCapturedLog caseLog;
        p.Send(c.input).Timeout();
        CLink l;
        l.SetPort(&p);
        unsigned char buffer[8];
        const CaughtFailure f = Catch([&] { l.ReadStream(l.ReceiveQueue(c.channel), c.channel, buffer, 8); });
        EXPECT_EQ(f.message, c.message);
        if (c.errorLog) {
            ASSERT_EQ(caseLog.Records().size(), 1u);
            EXPECT_EQ(caseLog.Records()[0].level, wxLOG_Error);
            EXPECT_EQ(caseLog.Records()[0].text, c.errorLog);
        }
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

TEST_F(LinkTest, StreamChecksumFailureEmptiesTheQueue)
{
    // 04 05 09 09 00 has a bad checksum: 04 ^ 05 ^ 09 ^ 09 = 01, not 00. The failure empties the
    // whole queue, including the three bytes left from the first frame.
    port.Send(StreamFrame(4, Hex("01 02 03 04"))).Send(Hex("04 05 09 09 00"));
    auto& queue = link.ReceiveQueue(4);
    unsigned char buffer[8];
    EXPECT_EQ(link.ReadStream(queue, 4, buffer, 1), 1u);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(Catch([&] { link.ReadStream(queue, 4, buffer, 8); }).message, "Checksum failed");
    EXPECT_TRUE(queue.empty());
}

TEST_F(LinkTest, ReceiveReplyPerChannel)
{
    Bytes big(600);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i);
    // The 600 bytes on channel 10 answer as code 00 with a 511-byte payload, so 512 bytes are
    // taken and 88 stay queued. The frames 04 03 07 and 0A 04 00 0E have valid checksums but empty
    // bodies, so their readers time out, the channel-10 one as CLinkException type 3.
    port.Send(StreamFrame(10, big))
        .Send(Frame(M, 0x16, Hex("00")))
        .Send(Hex("04 03 07"))
        .Send(Hex("0A 04 00 0E"));
    const CLinkPacket first = link.ReceiveReply(10);
    EXPECT_EQ(first.Code(), 0);
    EXPECT_EQ(first.Payload().Size(), 511u);
    EXPECT_EQ(link.ReceiveQueue(10).size(), 88u) << "the rest waits in the queue";
    link.ReceiveQueue(10).clear();
    EXPECT_EQ(link.ReceiveReply(S).Code(), 0x16) << "'S' is answered on 'M'";
    EXPECT_EQ(Catch([&] { link.ReceiveReply(4); }).message, "Timeout while receiving data");
    const CaughtFailure f = Catch([&] { link.ReceiveReply(10); });
    EXPECT_EQ(f.className, "CLinkException");
    EXPECT_EQ(f.code, 3);
}

TEST_F(LinkTest, DumpBytesAndLogTextKeepTheBytesVerbatim)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    // DumpBytes writes the prefix, then each byte as two upper-case hex digits followed by '|'.
    link.DumpBytes("P:", bytes, 2);
    // LogText does no formatting, so %s and %n stay literal. It widens each byte to one character,
    // turning E9 into the UTF-8 pair C3 A9.
    LogText("100% %s %n\xE9");
    const auto lines = Logged(wxLOG_Message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "P:0A|FF|");
    EXPECT_EQ(lines[1], "100% %s %n\xC3\xA9") << "widened per character, never a format";
}

TEST(LinkPacket, AssignmentCopiesCodeAndPayloadButKeepsTheChannel)
{
    const unsigned char data[] = {1, 2, 3};
    CLinkPacket request(0x04, data, 3, 0x53);
    // A null data pointer with a size of 5 gives an empty payload.
    CLinkPacket reply(0xFE, nullptr, 5);
    EXPECT_EQ(reply.Payload().Size(), 0u);
    // Assignment takes the code and a separate copy of the payload but keeps the target's channel,
    // 0 here rather than 53. Self-assignment leaves the payload intact.
    reply = request;
    EXPECT_EQ(reply.Code(), 0x04);
    EXPECT_EQ(reply.Channel(), 0);
    ASSERT_EQ(reply.Payload().Size(), 3u);
    EXPECT_NE(reply.Payload().Data(), request.Payload().Data());
    request = request;
    EXPECT_EQ(request.Payload().Size(), 3u);
}

} // namespace
