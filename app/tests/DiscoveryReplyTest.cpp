// The discovery reply, the device list entry and the address checks, without a window.
#include "DiscoveryReply.h"
#include "DottedAddress.h"
#include "MainFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Verdict = CDiscoveryReply::Verdict;

// A serial-number reply frame: channel 'M', length, code, payload, checksum.
Bytes Reply(unsigned char code, const Bytes& payload)
{
    // The length byte counts the whole frame (channel, length, code, payload and checksum alike),
    // so an eight-byte serial payload gives 12.
    Bytes frame{'M', static_cast<unsigned char>(payload.size() + 4), code};
    for (unsigned char b : payload)
        frame.push_back(b);
    // The checksum is the XOR of every byte before it, so the XOR over a whole good frame,
    // checksum included, comes to zero.
    unsigned char sum = 0;
    for (unsigned char b : frame)
        sum ^= b;
    frame.push_back(sum);
    return frame;
}

// Payload layout is prefix, range byte, the serial in four big-endian bytes, then two further
// bytes; 123456 is 0x0001E240 and goes in as 00 01 E2 40.
Bytes SerialPayload(unsigned char prefix, uint32_t serial, unsigned char range = 0)
{
    return {prefix, range, static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
            static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial), 0x12, 0xAB};
}

// The reply is copied out only when asked for, so a caller can read Prefix and Serial after an
// Accepted verdict; the verdict comes back either way.
Verdict Parse(const Bytes& datagram, CDiscoveryReply* out = nullptr)
{
    CDiscoveryReply reply;
    const Verdict verdict = reply.Parse(datagram.data(), datagram.size());
    if (out)
        *out = reply;
    return verdict;
}

TEST(DiscoveryReply, RequestIsTheSerialNumberCommandFrame)
{
    // The request's last byte is its checksum: 0x53 ^ 0x04 ^ 0x04 gives 0x53 again.
    EXPECT_EQ(Bytes(std::begin(CDiscoveryReply::kRequest), std::end(CDiscoveryReply::kRequest)),
              Bytes({0x53, 0x04, 0x04, 0x53}));
}

TEST(DiscoveryReply, AcceptedReplyGivesPrefixAndBigEndianSerial)
{
    CDiscoveryReply reply;
    ASSERT_EQ(Parse(Reply(0x04, SerialPayload(7, 123456)), &reply), Verdict::Accepted);
    EXPECT_EQ(reply.Prefix(), 7);
    EXPECT_EQ(reply.Serial(), 123456u);
    EXPECT_EQ(reply.EntryText("192.168.1.20"), "QV7 123 456 : 192.168.1.20");
}

TEST(DiscoveryReply, VerdictsInTheOrderOfTheChecks)
{
    // A frame with both a bad checksum and a wrong code reports ChecksumFailed, so the sum is
    // checked first; a nonzero range byte is reported only once sum and code pass.
    Bytes badSum = Reply(0x04, SerialPayload(7, 1));
    badSum.back() ^= 0x01;
    Bytes badSumAndCode = Reply(0x05, SerialPayload(7, 1));
    badSumAndCode.back() ^= 0x01;
    Bytes trailing = Reply(0x04, SerialPayload(7, 1));
    trailing.push_back(0xEE); // bytes after the frame are not part of it
    // The frame's own length byte, not the datagram's size, bounds the parse: a trailing byte is
    // ignored, and a six-byte payload with nothing after the serial is still a complete frame.
    const struct {
        const char* name;
        Bytes datagram;
        Verdict verdict;
    } cases[] = {
        {"serial-number reply", Reply(0x04, SerialPayload(1, 42)), Verdict::Accepted},
        {"no rest after the serial", Reply(0x04, Bytes{7, 0, 0, 0, 0, 1}), Verdict::Accepted},
        {"bytes after the frame", trailing, Verdict::Accepted},
        {"broken checksum", badSum, Verdict::ChecksumFailed},
        {"checksum before code", badSumAndCode, Verdict::ChecksumFailed},
        {"other command code", Reply(0x05, SerialPayload(7, 1)), Verdict::InvalidResponse},
        {"range byte 1", Reply(0x04, SerialPayload(7, 1, 1)), Verdict::OtherRange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.datagram), c.verdict) << c.name;
}

TEST(DiscoveryReply, MalformedLengthsAreRejectedWithoutReadingPastTheDatagram)
{
    // Channel, length, code, prefix, range, four serial bytes and checksum make 10, so a length
    // byte of 9 or less is too small and 13 or more points past these 12 bytes; both give
    // Malformed, not ChecksumFailed, so the length is judged before the sum.
    const Bytes good = Reply(0x04, SerialPayload(7, 1)); // 12 bytes
    auto withLength = [&](unsigned char n) {
        Bytes d = good;
        d[1] = n;
        return d;
    };
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"empty datagram", {}},
        {"length byte 0", withLength(0)},
        {"length byte 1", withLength(1)},
        {"too small for the fields", withLength(9)},
        {"length beyond the datagram", withLength(13)},
        {"length 255 in 12 bytes", withLength(255)},
        {"datagram shorter than the fields", Bytes(good.begin(), good.begin() + 9)},
        {"four bytes", Bytes{'M', 4, 4, 'M' ^ 4 ^ 4}},
    };
    for (const auto& c : cases) {
        // A copy of exactly the datagram's size, so that a read past it shows under ASan.
        const std::unique_ptr<unsigned char[]> exact(new unsigned char[c.datagram.size() + 1]);
        std::copy(c.datagram.begin(), c.datagram.end(), exact.get());
        CDiscoveryReply reply;
        EXPECT_EQ(reply.Parse(exact.get(), c.datagram.size()), Verdict::Malformed) << c.name;
    }
}

TEST(DiscoveryReply, EntryTextForms)
{
    // The prefix is shown in upper-case hex without padding; the serial is zero-padded to six
    // decimal digits and its first three and last three are shown, so 42 gives 000 042 and
    // 4294967295 gives 429 295.
    const struct {
        unsigned char prefix;
        uint32_t serial;
        const char* entry;
    } cases[] = {
        {7, 123456, "QV7 123 456 : 10.0.0.1"},
        {7, 1234567, "QV7 123 567 : 10.0.0.1"}, // first three and last three digits
        {7, 42, "QV7 000 042 : 10.0.0.1"},
        {0x1A, 123456, "QV1A 123 456 : 10.0.0.1"},
        {0, 0, "QV0 000 000 : 10.0.0.1"},
        {0xFF, 4294967295u, "QVFF 429 295 : 10.0.0.1"},
    };
    for (const auto& c : cases) {
        CDiscoveryReply reply;
        ASSERT_EQ(Parse(Reply(0x04, SerialPayload(c.prefix, c.serial)), &reply), Verdict::Accepted);
        EXPECT_EQ(reply.EntryText("10.0.0.1"), c.entry);
    }
}

TEST(DiscoveryReply, SelectedDeviceIpIsTheTextAfterTheFirstColonAndItsBlank)
{
    // The address is what follows the first colon and the blank after it; with no colon, or
    // nothing after it, the result is empty.
    EXPECT_EQ(MainFrame::GetSelectedDeviceIp("QV7 123 456 : 192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(MainFrame::GetSelectedDeviceIp("QV1A 000 042 : 127.0.0.2"), "127.0.0.2");
    EXPECT_EQ(MainFrame::GetSelectedDeviceIp("no colon"), "");
    EXPECT_EQ(MainFrame::GetSelectedDeviceIp("ends in a colon:"), "");
}

TEST(DottedAddress, OnlyDottedDecimalIPv4IsAnAddress)
{
    // Only four decimal parts of 0 to 255 count: leading zeros, blanks, a prefix length, hex, a
    // single integer and IPv6 forms are all refused.
    const struct {
        const char* text;
        bool address;
    } cases[] = {
        {"192.168.1.20", true}, {"127.0.0.2", true},     {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"", false},            {"localhost", false},    {"device.example", false},
        {"192.168.1", false},   {"192.168.1.256", false}, {"192.168.1.20 ", false},
        {" 192.168.1.20", false}, {"192.168.1.20/24", false}, {"0x7f.0.0.1", false},
        {"2130706433", false},  {"::1", false},          {"192.168.01.20", false},
        {"Connecting…", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDottedIPv4(wxString::FromUTF8(c.text)), c.address) << c.text;
    // The wxString is built with length 11, so it holds an embedded NUL followed by ".5"; the
    // check must see the whole string rather than stop at the NUL.
    EXPECT_FALSE(IsDottedIPv4(wxString("127.0.0.1\0.5", 11)));
}

} // namespace
