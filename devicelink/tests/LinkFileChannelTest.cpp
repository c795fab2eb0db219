/*
 * Exercises CLink's file channel, channel 4, whose stream frames carry an operation code followed
 * by its data: open 02, close 03, write 04, code block version 05 and extra info 0D. Each test
 * scripts the stream frames the port must receive and return. It then checks results, exceptions,
 * log lines and what stays in the channel's receive queue. Result codes from the device become
 * IOExceptions carrying that code, and malformed replies become CLinkException with code 1.
 */
#include "LinkTestSupport.h"

#include <wx/log.h>

#include <cstring>

namespace {

// The 57-byte open request as it must appear on the wire: operation code 2, the mode, and a
// 55-byte path field. The path field is cut with no terminating NUL when the path fills it.
Bytes OpenRequest(unsigned char mode, const std::string& path)
{
    Bytes r(57, 0);
    r[0] = 2;
    r[1] = mode;
    std::memcpy(r.data() + 2, path.data(), std::min<size_t>(path.size(), 55));
    return r;
}

Bytes Filled11()
{
    return Hex("0D 0A 0B 0C 0D 0E 0F 10 11 12 13");
}

// Fills a caller's request buffer with 99 in byte 0, so the tests can check that FileOpen replaces
// it with 2.
void FillOpen(unsigned char request[57], unsigned char mode, const std::string& path)
{
    std::memset(request, 0, 57);
    request[0] = 0x99; // the operation writes its own code
    request[1] = mode;
    std::memcpy(request + 2, path.data(), std::min<size_t>(path.size(), 55));
}

TEST_F(LinkTest, OpenWriteCloseAFile)
{
    Bytes data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    // Open result 08 for mode 3 passes with no exception or log line. Each write frame carries 250
    // data bytes, so a 600-byte write sends 250 and returns the device's count FA, 250. The next
    // call's 350 bytes also go out as 250, but the call returns the reported count 64, 100.
    port.ExpectWrite(StreamFrame(4, OpenRequest(3, "/fw")))
        .Send(StreamFrame(4, Hex("02 08")))
        .ExpectWrite(StreamFrame(4, OpenRequest(1, "/fw/5.bin")))
        .Send(StreamFrame(4, Hex("02 00")))
        .ExpectWrite(StreamFrame(4, Concat({{4}, Bytes(data.begin(), data.begin() + 250)})))
        .Send(StreamFrame(4, Hex("04 00 FA")))
        .ExpectWrite(StreamFrame(4, Concat({{4}, Bytes(data.begin() + 250, data.begin() + 500)})))
        .Send(StreamFrame(4, Hex("04 00 64")))
        .ExpectWrite(StreamFrame(4, Hex("03")))
        .Send(StreamFrame(4, Hex("03 00")));
    unsigned char request[57];
    FillOpen(request, 3, "/fw");
    link.FileOpen(request);
    EXPECT_EQ(request[0], 2);
    FillOpen(request, 1, "/fw/5.bin");
    link.FileOpen(request);
    EXPECT_EQ(link.FileWrite(data.data(), 600), 250);
    EXPECT_EQ(link.FileWrite(data.data() + 250, 350), 100);
    link.FileClose();
    EXPECT_TRUE(log.Records().empty()) << "an existing directory is no failure";
    // 254 bytes is channel, length, op code 04, 250 data bytes and the checksum. The open frame is
    // 60 bytes: two header bytes, the 57-byte request and the checksum.
    EXPECT_EQ(port.Writes()[2].size(), 254u);
    EXPECT_EQ(port.Writes()[0].size(), 60u);
}

TEST_F(LinkTest, LongPathIsCutWithoutNul)
{
    // Of this 71-character path only the first 55 bytes are sent, filling the field with no NUL.
    const std::string path = "/" + std::string(70, 'd');
    unsigned char request[57];
    std::memset(request, 0, 57);
    request[1] = 1;
    std::memcpy(request + 2, path.data(), 55);
    port.ExpectWrite(StreamFrame(4, OpenRequest(1, path))).Send(StreamFrame(4, Hex("02 00")));
    link.FileOpen(request);
}

// A result code becomes an IOException with that result as its code. Open failures also log a
// description at message level; write and close failures log nothing.
TEST_F(LinkTest, FileResultFailures)
{
    struct Case {
        const char* name;
        std::function<void(CLink&)> call;
        Bytes request;
        Bytes reply;
        const char* message;
        int code;
        const char* logged;
    } cases[] = {
        {"open denied", [](CLink& l) { unsigned char r[57]; FillOpen(r, 1, "/5.bin"); l.FileOpen(r); },
         OpenRequest(1, "/5.bin"), Hex("02 08"), "Failed to open file: 8", 8, "Access denied due to prohibited access"},
        {"open result 25", [](CLink& l) { unsigned char r[57]; FillOpen(r, 3, "/d"); l.FileOpen(r); },
         OpenRequest(3, "/d"), Hex("02 19"), "Failed to open file: 25", 25, "Unkown error"},
        {"open no path", [](CLink& l) { unsigned char r[57]; FillOpen(r, 1, "/x/y"); l.FileOpen(r); },
         OpenRequest(1, "/x/y"), Hex("02 05"), "Failed to open file: 5", 5, "Could not find the path"},
        {"write result", [](CLink& l) { const unsigned char d[] = {9, 9}; l.FileWrite(d, 2); },
         Hex("04 09 09"), Hex("04 07 00"), "Failed to write file: 7", 7, nullptr},
        {"close result", [](CLink& l) { l.FileClose(); }, Hex("03"), Hex("03 01"), "Failed to close file: 1", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        CCapturedLog caseLog;
        p.ExpectWrite(StreamFrame(4, c.request)).Send(StreamFrame(4, c.reply));
        CLink l;
        l.SetPort(&p);
        const CaughtFailure f = Catch([&] { c.call(l); });
        EXPECT_EQ(f.className, "IOException");
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.code, c.code);
        const auto records = caseLog.Records();
        ASSERT_EQ(records.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(records[0].level, wxLOG_Message);
            EXPECT_EQ(records[0].text, c.logged);
        }
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// Each malformed reply throws CLinkException code 1 and leaves channel 4's queue empty. The cases
// are a write reply missing its count byte, a count above the bytes sent, an operation code other
// than the request's, and an extra-info reply shorter than 11 bytes.
TEST_F(LinkTest, InvalidFileReplies)
{
    struct Case {
        const char* name;
        std::function<void(CLink&)> call;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"write reply of 2 bytes", [](CLink& l) { const unsigned char d[] = {1}; l.FileWrite(d, 1); }, Hex("04 01"), Hex("04 00")},
        {"write count above sent", [](CLink& l) { const unsigned char d[] = {1, 2}; l.FileWrite(d, 2); }, Hex("04 01 02"), Hex("04 00 03")},
        {"foreign op code", [](CLink& l) { l.FileClose(); }, Hex("03"), Hex("04 00")},
        {"cb version foreign", [](CLink& l) { unsigned char v[6]; l.GetCbVersion(v); }, Hex("05"), Hex("06 01 02 03 04 05")},
        {"extra info short", [](CLink& l) { unsigned char v[11]; l.GetExtraInfo(v); }, Hex("0D"), Hex("0D 01 02 03")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        p.ExpectWrite(StreamFrame(4, c.request)).Send(StreamFrame(4, c.reply));
        CLink l;
        l.SetPort(&p);
        const CaughtFailure f = Catch([&] { c.call(l); });
        EXPECT_EQ(f.className, "CLinkException");
        EXPECT_EQ(f.code, 1);
        EXPECT_TRUE(l.ReceiveQueue(4).empty()) << "the bytes it brought are taken";
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

// The open reply carries one byte past 02 00. That byte stays queued, so the close reads it where
// 03 belongs and rejects the reply.
TEST_F(LinkTest, StaleReplyBytesComeFirstInTheNextRead)
{
    port.ExpectWrite(StreamFrame(4, OpenRequest(1, "/a")))
        .Send(StreamFrame(4, Hex("02 00 02")))
        .ExpectWrite(StreamFrame(4, Hex("03")))
        .Send(StreamFrame(4, Hex("03 00")));
    unsigned char request[57];
    FillOpen(request, 1, "/a");
    link.FileOpen(request);
    EXPECT_EQ(link.ReceiveQueue(4).size(), 1u);
    const CaughtFailure f = Catch([&] { link.FileClose(); });
    EXPECT_EQ(f.code, 1) << "the stale 02 stands where the close code 03 belongs";
    EXPECT_EQ(link.ReceiveQueue(4).size(), 1u);
}

TEST_F(LinkTest, CodeBlockVersionAndExtraInfoKeepTheOpCode)
{
    // Both reads copy the whole reply, op code included, into the caller's buffer. An M frame
    // arriving ahead of the extra info is passed over.
    port.ExpectWrite(Hex("04 04 05 05")).Send(StreamFrame(4, Hex("05 01 02 03 04 05")))
        .ExpectWrite(Hex("04 04 0D 0D")).Send(Concat({Frame(0x4D, 0x58), StreamFrame(4, Filled11())}));
    unsigned char version[6];
    link.GetCbVersion(version);
    EXPECT_EQ(Bytes(version, version + 6), Hex("05 01 02 03 04 05"));
    unsigned char info[11];
    link.GetExtraInfo(info);
    EXPECT_EQ(Bytes(info, info + 11), Filled11());
}

} // namespace
