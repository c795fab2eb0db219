#include "Clock.h"
#include "LinkTestSupport.h"
#include "Utility.h"

#include <wx/log.h>

using lumora::CLinkException;

namespace {

const unsigned char M = 0x4D, S = 0x53, T = 0x54;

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
    const Bytes big(252, 0x11);
    const CaughtFailure tooLong = Catch([&] { link.SendCommand(CLinkPacket(1, big.data(), 252, S)); });
    EXPECT_EQ(tooLong.className, "IOException");
    EXPECT_TRUE(port.Writes().empty()) << "the length byte would have wrapped";

    const Bytes largest(251, 0x22);
    port.ExpectWrite(Concat({Hex("53 FF 01"), largest, {static_cast<unsigned char>(0x53 ^ 0xFF ^ 0x01 ^ 0x22)}}))
        .ExpectWrite(Hex("54 04 01 51"), 3);
    link.SendCommand(CLinkPacket(1, largest.data(), 251, S));
    const CaughtFailure shortWrite = Catch([&] { link.SendCommand(CLinkPacket(1, nullptr, 0, T)); });
    EXPECT_EQ(shortWrite.message, "Write error");
    EXPECT_EQ(shortWrite.code, -1);
}

TEST_F(LinkTest, TransactReadsTheReplyChannel)
{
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
    const CLinkPacket first = link.ReadReply(M);
    EXPECT_EQ(first.Code(), 0x58);
    EXPECT_EQ(first.Payload().Size(), 2u);
    const CLinkPacket second = link.ReadReply(M);
    EXPECT_EQ(second.Code(), 0xFE);
    EXPECT_EQ(Logged(wxLOG_Message), (std::vector<std::string>{"Extra bytes while draining stream: 5|A|4D|",
                                                               "Extra bytes while draining stream: 5|"}));
}

TEST_F(LinkTest, EndlessGarbageIsSearchedThroughButLoggedCapped)
{
    Bytes garbage;
    for (int i = 0; i < 5000; ++i)
        garbage.push_back(static_cast<unsigned char>(0x25 + i % 3)); // '%', '&', '\''
    port.Send(garbage).Send(Frame(M, 0xFE));
    EXPECT_EQ(link.ReadReply(M).Code(), 0xFE);
    const auto lines = Logged(wxLOG_Message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Extra bytes while draining stream: 25|26|27|25|", 0), 0u);
    EXPECT_LE(lines[0].size(), 300u);
}

TEST_F(LinkTest, AReplySearchThatNeverMeetsTheChannelEndsOnceTheReadTimeoutHasPassed)
{
    // The device keeps talking, a byte every 100 ms, never sending 'M'.
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CScriptedPort chatty;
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
    EXPECT_EQ(lines[0].rfind("Extra bytes while draining stream: 20|21|22|", 0), 0u);
    EXPECT_LE(lines[0].size(), 300u);
}

TEST_F(LinkTest, AReplySearchThatMeetsTheChannelInTimeGoesOn)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    port.SetTimeout(4000);
    port.OnRead([&] { clock.Advance(100); });
    port.Send(Concat({Bytes(30, 0x33), Frame(M, 0xFE)})); // 'M' after about 3 s
    EXPECT_EQ(link.ReadReply(M).Code(), 0xFE);
}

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
         "Extra bytes while draining stream: 5|A|33|"},
        {"no length after resync", [](CScriptedPort& p) { p.Send({5, M}).Timeout(); }, "Read error(2)",
         "Extra bytes while draining stream: 5|"},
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

    const Bytes over(65532, 0);
    EXPECT_EQ(Catch([&] { link.WriteStream(4, over.data(), 253); }).className, "IOException");
    EXPECT_EQ(Catch([&] { link.WriteStream(10, over.data(), 65532); }).className, "IOException");
    EXPECT_EQ(port.Writes().size(), 4u) << "refused frames are never written";
}

TEST_F(LinkTest, StreamReadsTakeQueuedBytesInPieces)
{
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
    port.Send(Frame(M, 0x58, Hex("01 02")))
        .Send(Frame(S, 0x00))
        .Send(StreamFrame(4, Hex("05 01 02 03 04 05")));
    unsigned char buffer[6];
    EXPECT_EQ(link.ReadStream(link.ReceiveQueue(4), 4, buffer, 6), 6u);
    EXPECT_EQ(Bytes(buffer, buffer + 6), Hex("05 01 02 03 04 05"));
    EXPECT_EQ(Logged(wxLOG_Error), (std::vector<std::string>{"OOB data received!", "OOB data received!"}));
    EXPECT_EQ(Logged(wxLOG_Message),
              (std::vector<std::string>{"OOB Data ch77: 4d|06|58|", "OOB Data ch83: 53|04|00|57|"}));
}

TEST_F(LinkTest, OutOfBandOnChannel10TakesTheThirdHeaderByteAsCode)
{
    // 'M' frame of length 5: the three-byte header holds M, 5, code; two more bytes follow.
    port.Send(Frame(M, 0x58, Hex("01")))
        .Send(StreamFrame(10, Hex("07 AA")));
    unsigned char buffer[4];
    EXPECT_EQ(link.ReadStream(link.ReceiveQueue(10), 10, buffer, 4), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), Hex("07 AA"));
    EXPECT_EQ(Logged(wxLOG_Message), (std::vector<std::string>{"OOB Data ch77: 4d|05|58|"}));
}

TEST_F(LinkTest, AnOutOfBandReplyIsLoggedByChannelCodeAndLengthOnly)
{
    // A wifi configuration reply arriving late, its key among the bytes.
    const std::string marker = "KEY-MARKER-7731";
    Bytes payload(65, 0);
    std::copy(marker.begin(), marker.end(), payload.begin() + 47);
    port.Send(Frame(M, 0xE1, payload)).Send(StreamFrame(4, Hex("05 00")));
    unsigned char buffer[2];
    EXPECT_EQ(link.ReadStream(link.ReceiveQueue(4), 4, buffer, 2), 2u);
    wxLog::FlushActive();
    EXPECT_EQ(Logged(wxLOG_Message), (std::vector<std::string>{"OOB Data ch77: 4d|45|E1|"}));
    Bytes markerBytes(marker.begin(), marker.end());
    std::string markerHex;
    for (unsigned char b : markerBytes)
        markerHex += FormatString("%.2X|", b);
    for (const auto& r : log.Records()) {
        EXPECT_EQ(r.text.find(marker), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find(markerHex.substr(0, 12)), std::string::npos) << r.text;
    }
}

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
        {"short body", 4, Hex("04 06 01"), "Timeout while reading (2)", "Read 0 bytes, expected: 4"},
        {"length below header", 4, Hex("04 01"), "Timeout while reading (2)", "Read 0 bytes, expected: 65535"},
        {"length below header ch10", 10, Hex("0A 02 00"), "Timeout while reading (2)", "Read 0 bytes, expected: 65535"},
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
    link.DumpBytes("P:", bytes, 2);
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
    CLinkPacket reply(0xFE, nullptr, 5);
    EXPECT_EQ(reply.Payload().Size(), 0u);
    reply = request;
    EXPECT_EQ(reply.Code(), 0x04);
    EXPECT_EQ(reply.Channel(), 0);
    ASSERT_EQ(reply.Payload().Size(), 3u);
    EXPECT_NE(reply.Payload().Data(), request.Payload().Data());
    request = request;
    EXPECT_EQ(request.Payload().Size(), 3u);
}

} // namespace
