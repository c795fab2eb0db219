/*
 * Drives CLink's device and interface commands against a scripted port. Each test queues the exact
 * request frame a command must write and the reply frames the port hands back, then checks the
 * bytes the command returns or the exception and log line it produces. Table-driven tests build a
 * fresh CScriptedPort and CLink per case, so no queued byte or log record carries over into the
 * next case. Finished and Problems report any scripted step left unused. Wi-Fi scans are covered
 * at length: how many replies they read, how they sort and skip records, and the port timeout they
 * restore.
 */
#include "LinkTestSupport.h"

#include "PingReply.h"
#include "PingRequest.h"
#include "WiFiConfigRecord.h"
#include "WiFiScanRecord.h"

#include <wx/log.h>

#include <cstring>

namespace {

// Channel bytes for building frames. Requests to the device go out on S and the interface's own
// commands on T. The replies to S commands come back on M, as the scripted exchanges below show.
const unsigned char M = 0x4D, S = 0x53, T = 0x54;

// Returns n bytes counting up from first, wrapping past FF; Filled(3) is 01 02 03. A copied prefix
// can then be told apart from bytes taken at another offset.
Bytes Filled(size_t n, unsigned char first = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(first + i);
    return b;
}

TEST_F(LinkTest, SerialNumberTextAndPacket)
{
    // 53 04 04 53 is the whole request: channel S, a length of 4 counting channel, length, code
    // and checksum, code 04, and 53 ^ 04 ^ 04 = 53 as the XOR checksum. The payload gives 01, then
    // a range byte of 00, then 00 01 E2 40 read as 123456, then 12 AB kept as hex, so the text is
    // 01-123456-12AB.
    port.ExpectWrite(Hex("53 04 04 53")).Send(Frame(M, 0x04, Hex("01 00 00 01 E2 40 12 AB")));
    std::string serial;
    const CLinkPacket reply = link.GetSerialNumber(serial);
    EXPECT_EQ(serial, "01-123456-12AB");
    // GetSerialNumber also returns the reply packet, whose payload is the raw eight bytes.
    EXPECT_EQ(Bytes(reply.Payload().Data(), reply.Payload().Data() + reply.Payload().Size()),
              Hex("01 00 00 01 E2 40 12 AB"));
}

TEST_F(LinkTest, SerialNumberRefusals)
{
    // Each refusal lists the reply frame, the exception text and code, and the error line logged,
    // if any. A nonzero range byte, a seven-byte payload, a foreign reply code and a one-byte
    // error payload are invalid responses with code 1. A full error frame maps its second byte to
    // a link error text with code 0.
    struct Case {
        Bytes reply;
        const char* message;
        int code;
        const char* errorLog;
    } cases[] = {
        {Frame(M, 0x04, Hex("01 02 00 01 E2 40 12 AB")), "Invalid response received from interface", 1, "Unsupported range: 0x2"},
        {Frame(M, 0x04, Hex("01 00 00 01 E2 40 12")), "Invalid response received from interface", 1, nullptr},
        {Frame(M, 0x05, Hex("01 00 00 01 E2 40 12 AB")), "Invalid response received from interface", 1, nullptr},
        {Frame(M, 0xFF, Hex("00 01")), "Link error received from interface: Invalid link command", 0, nullptr},
        {Frame(M, 0xFF, Hex("00")), "Invalid response received from interface", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.reply));
        CScriptedPort p;
        CCapturedLog caseLog;
        p.ExpectWrite(Frame(S, 0x04)).Send(c.reply);
        CLink l;
        l.SetPort(&p);
        // Pre-filled to show that no refusal writes a partial serial number.
        std::string serial = "untouched";
        const CaughtFailure f = Catch([&] { l.GetSerialNumber(serial); });
        EXPECT_EQ(f.className, "CLinkException");
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(serial, "untouched");
        const auto records = caseLog.Records();
        // Only the unsupported range case logs, at error level; the other refusals throw with no
        // log record.
        ASSERT_EQ(records.size(), c.errorLog ? 1u : 0u);
        if (c.errorLog) {
            EXPECT_EQ(records[0].level, wxLOG_Error);
            EXPECT_EQ(records[0].text, c.errorLog);
        }
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// One command, one scripted reply, and what the command made of it.
struct CommandCase {
    const char* name;
    unsigned char channel;
    unsigned char code;
    Bytes requestPayload;
    Bytes reply;                                   // the reply frame
    std::function<Bytes(CLink&)> call;             // returns the result bytes
    Bytes result;                                  // expected when nothing is thrown
    const char* message;                           // expected failure, or null
    // failureCode is -1 for messages of the command's own, 0 for link errors carried by an error
    // frame and 1 for invalid responses.
    int failureCode;
};

// Runs a fetch into size bytes pre-filled with EE. The result shows both what the command wrote
// and, by leftover EE, what it did not.
Bytes Fetch(size_t size, const std::function<void(CLink&, unsigned char*)>& f, CLink& link)
{
    Bytes out(size, 0xEE);
    f(link, out.data());
    return out;
}

TEST_F(LinkTest, CommandTable)
{
    // Each record byte holds its own index, so the set-wifi request payload can be checked byte
    // for byte.
    CWiFiConfigRecord config;
    for (size_t i = 0; i < CWiFiConfigRecord::kSize; ++i)
        config.bytes[i] = static_cast<unsigned char>(i);
    CPingRequest ping;
    ping.SetHost("example.lan");
    // The ping cases expect the whole CPingRequest::kSize bytes, host and timeout included, as the
    // request payload.
    ping.SetU16(CPingRequest::kTimeoutOffset, 1000);

    const auto reset = [](CLink& l) { l.ResetInterface(); return Bytes{}; };
    const auto version = [](CLink& l) { return Fetch(3, [](CLink& k, unsigned char* o) { k.GetVersion(o); }, l); };
    const auto state = [](CLink& l) { return Bytes{l.GetState()}; };
    const auto versions = [](CLink& l) { return Fetch(10, [](CLink& k, unsigned char* o) { k.GetVersions(o); }, l); };
    const auto sd = [](CLink& l) { return Fetch(31, [](CLink& k, unsigned char* o) { k.GetSdDetails(o); }, l); };
    const auto wifi = [](CLink& l) { return Fetch(65, [](CLink& k, unsigned char* o) { k.GetWiFiConfig(o); }, l); };
    const auto net = [](CLink& l) { return Fetch(29, [](CLink& k, unsigned char* o) { k.GetNetDetails(o); }, l); };
    const auto identify = [](CLink& l) { l.Identify(); return Bytes{}; };
    const auto setWifi = [&config](CLink& l) { l.SetWiFiConfig(config); return Bytes{}; };
    const auto startPing = [&ping](CLink& l) { l.StartPing(ping); return Bytes{}; };
    const Bytes configBytes(config.bytes, config.bytes + CWiFiConfigRecord::kSize);
    const Bytes pingBytes(ping.bytes, ping.bytes + CPingRequest::kSize);
    const char* invalid = "Invalid response received from interface";

    // Sized fetches copy a fixed prefix of the reply payload: versions takes 10 of 12 bytes and sd
    // 31 of 40. One byte short fails with the command's own message and code -1. Reset and
    // set-wifi accept only the FE acknowledgement, while identify also accepts a reply with code
    // 16. An error frame gives a link error with code 0, except where reset, version and ping map
    // it to texts of their own. An error frame lacking its code byte is an invalid response.
    const CommandCase cases[] = {
        {"reset", T, 0x01, {}, Frame(T, 0xFE), reset, {}, nullptr, 0},
        {"reset refused", T, 0x01, {}, Frame(T, 0x01), reset, {}, "Failed to reset interface", -1},
        {"reset error reply", T, 0x01, {}, Frame(T, 0xFF, Hex("00 01")), reset, {}, "Failed to reset interface", -1},
        {"version", T, 0x02, {}, Frame(T, 0x02, Hex("03 02 01 09")), version, Hex("03 02 01"), nullptr, 0},
        {"version other code", T, 0x02, {}, Frame(T, 0xFF, Hex("00 01")), version, {}, "Failed to get version (2)", -1},
        {"version bytes missing", T, 0x02, {}, Frame(T, 0x02, Hex("03 02")), version, {}, invalid, 1},
        {"state", T, 0x09, {}, Frame(T, 0x09, Hex("04")), state, Hex("04"), nullptr, 0},
        {"state error", T, 0x09, {}, Frame(T, 0xFF, Hex("00 04")), state, {}, "Link error received from interface: Receive timeout", 0},
        {"state other code", T, 0x09, {}, Frame(T, 0x08, Hex("04")), state, {}, invalid, 1},
        {"state byte missing", T, 0x09, {}, Frame(T, 0x09), state, {}, invalid, 1},
        {"error code missing", T, 0x09, {}, Frame(T, 0xFF, Hex("00")), state, {}, invalid, 1},
        {"versions", S, 0x14, {}, Frame(M, 0x14, Filled(12)), versions, Filled(10), nullptr, 0},
        {"versions short", S, 0x14, {}, Frame(M, 0x14, Filled(9)), versions, {}, "Failed to get versions", -1},
        {"identify ack", S, 0x16, {}, Frame(M, 0xFE), identify, {}, nullptr, 0},
        {"identify other reply", S, 0x16, {}, Frame(M, 0x16, Hex("01")), identify, {}, nullptr, 0},
        {"identify error", S, 0x16, {}, Frame(M, 0xFF, Hex("00 09")), identify, {}, "Link error received from interface: Invalid sync byte", 0},
        {"identify unknown error", S, 0x16, {}, Frame(M, 0xFF, Hex("00 4D")), identify, {}, "Link error received from interface: Unknown link error", 0},
        {"sd 40 bytes", S, 0x63, {}, Frame(M, 0x63, Filled(40)), sd, Filled(31), nullptr, 0},
        {"sd 30 bytes", S, 0x63, {}, Frame(M, 0x63, Filled(30)), sd, {}, "Failed to get SD details", -1},
        {"sd other code", S, 0x63, {}, Frame(M, 0x64, Filled(31)), sd, {}, "Failed to get SD details", -1},
        {"set wifi", S, 0xE0, configBytes, Frame(M, 0xFE), setWifi, {}, nullptr, 0},
        {"set wifi refused", S, 0xE0, configBytes, Frame(M, 0xE0), setWifi, {}, "Failed to reset interface", -1},
        {"wifi config", S, 0xE1, {}, Frame(M, 0xE1, Filled(65)), wifi, Filled(65), nullptr, 0},
        {"wifi config short", S, 0xE1, {}, Frame(M, 0xE1, Filled(64)), wifi, {}, "Failed to get wifi config", -1},
        {"net details", S, 0xE2, {}, Frame(M, 0xE2, Filled(29)), net, Filled(29), nullptr, 0},
        {"net details short", S, 0xE2, {}, Frame(M, 0xE2, Filled(28)), net, {}, "Failed to get net details", -1},
        {"ping", S, 0x58, pingBytes, Frame(M, 0xFE), startPing, {}, nullptr, 0},
        {"ping unresolved", S, 0x58, pingBytes, Frame(M, 0xFF, Hex("00 0F")), startPing, {}, "Failed to resolve domain name", -1},
        {"ping unavailable", S, 0x58, pingBytes, Frame(M, 0xFF, Hex("00 13")), startPing, {}, "Ping request not available", -1},
        {"ping not sent", S, 0x58, pingBytes, Frame(M, 0xFF, Hex("00 04")), startPing, {}, "Failed to send ping", -1},
        {"ping error code missing", S, 0x58, pingBytes, Frame(M, 0xFF), startPing, {}, invalid, 1},
    };
    // Each case checks both sides: the port must receive exactly the request frame, and Finished
    // fails if any scripted step was left unused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        p.ExpectWrite(Frame(c.channel, c.code, c.requestPayload)).Send(c.reply);
        CLink l;
        l.SetPort(&p);
        Bytes result;
        const CaughtFailure f = Catch([&] { result = c.call(l); });
        if (c.message) {
            EXPECT_EQ(f.className, "CLinkException");
            EXPECT_EQ(f.message, c.message);
            EXPECT_EQ(f.code, c.failureCode);
        } else {
            EXPECT_FALSE(f.thrown) << f.message;
            EXPECT_EQ(result, c.result);
        }
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// A fetch refused for a short reply writes nothing into the caller's buffer: all 31 bytes keep
// their EE fill.
TEST_F(LinkTest, RefusedFetchLeavesTheBufferUntouched)
{
    port.ExpectWrite(Frame(S, 0x63)).Send(Frame(M, 0x63, Filled(30)));
    Bytes out(31, 0xEE);
    EXPECT_TRUE(Catch([&] { link.GetSdDetails(out.data()); }).thrown);
    EXPECT_EQ(out, Bytes(31, 0xEE));
}

TEST_F(LinkTest, SetWiFiConfigSendsTheWholeRecord)
{
    CWiFiConfigRecord config;
    config.SetText(CWiFiConfigRecord::kNameOffset, CWiFiConfigRecord::kNameSize, "Home");
    config.bytes[CWiFiConfigRecord::kIpAssignmentOffset] = 1;
    config.bytes[CWiFiConfigRecord::kSecurityOffset] = 2;
    config.SetText(CWiFiConfigRecord::kPassphraseOffset, CWiFiConfigRecord::kPassphraseSize, "secret");
    // The length 91 is 145: three header bytes, the 141-byte record and the checksum.
    Bytes expected = Concat({Hex("53 91 E0"), Bytes(config.bytes, config.bytes + 141)});
    expected = WithChecksum(expected);
    port.ExpectWrite(expected).Send(Frame(M, 0xFE));
    link.SetWiFiConfig(config);
    EXPECT_TRUE(log.Records().empty()) << "the record carries the password: never logged";
}

TEST_F(LinkTest, PingReplies)
{
    // A 14-byte ping reply. C0 A8 01 01, read least significant byte first, gives Address
    // 0x0101A8C0. The 01, 0C and 0D bytes give Status 1, Time 12 and SecondTime 13.
    const Bytes reply14 = Hex("C0 A8 01 01 00 00 01 00 0C 00 0D 00 00 00");
    // ReadPingReply writes no request and throws on none of these replies. It copies 14 payload
    // bytes only for code 58 with at least 14 bytes, longer replies included. Otherwise it leaves
    // the record as it was, which the EE fill shows.
    struct Case {
        const char* name;
        Bytes frame;
        bool copied;
    } cases[] = {
        {"ping reply", Frame(M, 0x58, reply14), true},
        {"longer ping reply", Frame(M, 0x58, Concat({reply14, Hex("77 77")})), true},
        {"13 bytes", Frame(M, 0x58, Bytes(reply14.begin(), reply14.end() - 1)), false},
        {"error reply", Frame(M, 0xFF, Hex("00 04")), false},
        {"foreign kind", Frame(M, 0x59, reply14), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        p.Send(c.frame);
        CLink l;
        l.SetPort(&p);
        CPingReply reply;
        std::memset(reply.bytes, 0xEE, sizeof reply.bytes);
        l.ReadPingReply(reply);
        EXPECT_EQ(Bytes(reply.bytes, reply.bytes + 14), c.copied ? reply14 : Bytes(14, 0xEE));
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
    CPingReply parsed;
    std::memcpy(parsed.bytes, reply14.data(), 14);
    EXPECT_EQ(parsed.Address(), 0x0101A8C0u);
    EXPECT_EQ(parsed.Status(), 1);
    EXPECT_EQ(parsed.Time(), 12);
    EXPECT_EQ(parsed.SecondTime(), 13);
}

// Builds a 37-byte scan record: the announced total, this record's index, a 33-byte name field
// that is truncated and not terminated when full, then security and the sort key.
Bytes ScanRecord(unsigned char total, unsigned char index, const std::string& name, unsigned char security,
                 unsigned char key)
{
    Bytes r(37, 0);
    r[0] = total;
    r[1] = index;
    std::memcpy(r.data() + 2, name.data(), std::min<size_t>(name.size(), 33));
    r[35] = security;
    r[36] = key;
    return r;
}

std::vector<std::string> Names(const std::vector<CWiFiScanRecord>& list)
{
    std::vector<std::string> names;
    for (const auto& r : list)
        names.push_back(r.Name());
    return names;
}

TEST_F(LinkTest, ScanReadsEveryRecordAndSortsByKeyUnsigned)
{
    // Only the first reply must carry code E3; the later codes 00 and 17 are accepted. The record
    // whose name field begins with a NUL is left out. The rest are ordered from the largest key
    // down, compared unsigned: F0, then 80, then 20, where a signed compare would put 80 last. The
    // list's three preset entries are replaced, and the 40-character name is cut to its 33-byte
    // field.
    port.ExpectWrite(Hex("53 04 E3 B4"))
        .Send(Frame(M, 0xE3, ScanRecord(4, 0, "low", 2, 0x20)))
        .Send(Frame(M, 0x00, ScanRecord(4, 1, std::string("\0hidden", 7), 0, 0xFF)))
        .Send(Frame(M, 0xE3, ScanRecord(4, 2, "high", 1, 0xF0)))
        .Send(Frame(M, 0x17, ScanRecord(4, 3, std::string(40, 'N'), 3, 0x80)));
    std::vector<CWiFiScanRecord> list(3);
    link.ScanNetworks(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"high", std::string(33, 'N'), "low"}));
    EXPECT_EQ(list[0].Security(), 1);
    // The scan sets the port timeout to 10000 for the replies and back to 1000 afterwards.
    EXPECT_EQ(port.Timeouts(), (std::vector<int>{10000, 1000}));
}

TEST_F(LinkTest, ScanStopsAtTheLastIndex)
{
    // An announced total of 0 or of 1 both stop after the record at index 0, so no further reply
    // is awaited.
    for (unsigned char total : {0, 1}) {
        SCOPED_TRACE(int{total});
        CScriptedPort p;
        p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xE3, ScanRecord(total, 0, "only", 0, 1)));
        CLink l;
        l.SetPort(&p);
        std::vector<CWiFiScanRecord> list;
        l.ScanNetworks(list);
        EXPECT_EQ(Names(list), (std::vector<std::string>{"only"}));
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// The first reply's total of 3 caps the scan at three replies. This holds whether later replies
// repeat index 0 or announce a total of 200. After the third reply the scan throws an invalid
// response and keeps the three records it read. The script stops at its fourth step, so none of
// the endless frames are read, and the timeout is still restored.
TEST_F(LinkTest, AScanReadsNoMoreRepliesThanItsFirstReplyAnnounced)
{
    Bytes endless;
    for (int i = 0; i < 100; ++i)
        endless = Concat({endless, Frame(M, 0xE3, ScanRecord(3, 0, "again", 0, 1))});
    const struct {
        const char* name;
        std::vector<Bytes> replies; // after the first, which announces 3
        size_t kept;
    } cases[] = {
        {"index 0 of 3 for ever", {Frame(M, 0xE3, ScanRecord(3, 0, "a", 0, 1)),
                                   Frame(M, 0xE3, ScanRecord(3, 0, "a", 0, 1))}, 3},
        {"a later reply announcing more", {Frame(M, 0xE3, ScanRecord(200, 1, "b", 0, 1)),
                                           Frame(M, 0xE3, ScanRecord(200, 2, "c", 0, 1))}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xE3, ScanRecord(3, 0, "a", 0, 1)));
        for (const auto& reply : c.replies)
            p.Send(reply);
        p.Send(endless);
        CLink l;
        l.SetPort(&p);
        std::vector<CWiFiScanRecord> list;
        const CaughtFailure f = Catch([&] { l.ScanNetworks(list); });
        EXPECT_EQ(f.className, "CLinkException");
        EXPECT_EQ(f.code, 1);
        EXPECT_EQ(f.message, "Invalid response received from interface");
        EXPECT_EQ(list.size(), c.kept);
        EXPECT_EQ(p.Problems(), "script stopped at step 4 of 5\n") << "the endless replies stay unread";
        EXPECT_EQ(p.Timeouts(), (std::vector<int>{10000, 1000}));
    }
}

// 255 is the largest total a one-byte count can announce; all 255 records, indexes 0 to 254, are
// read.
TEST_F(LinkTest, AScanOf255RecordsIsReadWhole)
{
    port.ExpectWrite(Frame(S, 0xE3));
    for (int i = 0; i < 255; ++i)
        port.Send(Frame(M, 0xE3, ScanRecord(255, static_cast<unsigned char>(i), "n" + std::to_string(i), 0, 1)));
    std::vector<CWiFiScanRecord> list;
    link.ScanNetworks(list);
    EXPECT_EQ(list.size(), 255u);
}

// However a scan ends, the port timeout goes back to 1000 and the records read before the failure
// stay in the list. An error frame as the first reply gives the link error, but one in place of a
// later record is an invalid response. A 36-byte record is one byte short and is also invalid.
TEST_F(LinkTest, ScanFailuresLeaveTheTimeoutAt1000)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedPort&)> script;
        const char* message;
        size_t kept;
    } cases[] = {
        {"no reply", [](CScriptedPort& p) { p.ExpectWrite(Frame(S, 0xE3)).Timeout(); }, "Timeout while reading", 0},
        {"port write fails", [](CScriptedPort& p) { p.WriteFails("Success"); }, "Success", 0},
        {"error reply", [](CScriptedPort& p) { p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xFF, Hex("00 01"))); },
         "Link error received from interface: Invalid link command", 0},
        {"short record", [](CScriptedPort& p) { p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xE3, Bytes(36, 1))); },
         "Invalid response received from interface", 0},
        {"further reply missing",
         [](CScriptedPort& p) {
             p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xE3, ScanRecord(3, 0, "a", 0, 1)))
                 .Send(Frame(M, 0xE3, ScanRecord(3, 1, "b", 0, 9))).Timeout();
         },
         "Timeout while reading", 2},
        {"further reply an error", [](CScriptedPort& p) {
             p.ExpectWrite(Frame(S, 0xE3)).Send(Frame(M, 0xE3, ScanRecord(2, 0, "a", 0, 1))).Send(Frame(M, 0xFF, Hex("00 01")));
         },
         "Invalid response received from interface", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        c.script(p);
        CLink l;
        l.SetPort(&p);
        std::vector<CWiFiScanRecord> list;
        EXPECT_EQ(Catch([&] { l.ScanNetworks(list); }).message, c.message);
        EXPECT_EQ(list.size(), c.kept);
        EXPECT_EQ(p.Timeouts(), (std::vector<int>{10000, 1000}));
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

} // namespace
