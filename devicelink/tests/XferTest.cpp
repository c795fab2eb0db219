/*
 * Tests CXfer's sending side against a scripted port. Each test queues the bytes a receiver would
 * send and the writes it expects, then calls Send and checks the returned count, the exact block
 * bytes, the listener counts and the logged lines. Expected blocks are built here with their own
 * CRC, so a framing or CRC difference in the sender shows up as an unexpected write. The fixture's
 * TearDown requires that every scripted step was used, so a test also fails when the sender stops
 * early or writes too much.
 */
#include "EventLoopHelpers.h"
#include "ScriptedPort.h"
#include "TransferListener.h"
#include "Xfer.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>

namespace {

const unsigned char SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// Bit by bit, independent of the sender's table.
uint16_t ReferenceCrc(const unsigned char* data, size_t length)
{
    // CRC-16 with polynomial 0x1021, initial value 0, most significant bit first and no final XOR,
    // computed one bit at a time.
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes Image(size_t n)
{
    Bytes image(n);
    for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<unsigned char>((i * 31 + 7) & 0xFF);
    return image;
}

// The block a receiver expects for number (1-based count of blocks) from offset.
Bytes Block(const Bytes& image, size_t blockIndex, bool crc)
{
    Bytes data(128, 0);
    const size_t offset = blockIndex * 128;
    // take is 0 once offset reaches the image end. For a 256-byte image, block index 2 has offset
    // 256, so its data is 0x1A and 127 zeros.
    const size_t take = offset < image.size() ? std::min<size_t>(128, image.size() - offset) : 0;
    std::copy(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + take), data.begin());
    if (take < 128)
        data[take] = 0x1A;
    // Numbers are blockIndex + 1 mod 256, so index 255 gives number 0 with complement 0xFF.
    const auto number = static_cast<unsigned char>((blockIndex + 1) & 0xFF);
    Bytes block{SOH, number, static_cast<unsigned char>(255 - number)};
    block.insert(block.end(), data.begin(), data.end());
    if (crc) {
        const uint16_t c = ReferenceCrc(data.data(), 128);
        block.push_back(static_cast<unsigned char>(c >> 8));
        block.push_back(static_cast<unsigned char>(c & 0xFF));
    } else {
        unsigned sum = 0;
        for (unsigned char b : data)
            sum += b;
        block.push_back(static_cast<unsigned char>(sum));
    }
    return block;
}

size_t BlockCount(size_t length)
{
    // There is always one more block than whole blocks, because the 0x1A needs room: 300 gives 3,
    // 256 gives 3 and 0 gives 1.
    return length / 128 + 1;
}

// A receiver that acknowledges every block and the end.
void ScriptCleanTransfer(CScriptedPort& port, const Bytes& image, unsigned char start)
{
    port.Send({start});
    for (size_t i = 0; i < BlockCount(image.size()); ++i)
        port.ExpectWrite(Block(image, i, start != NAK)).Send({ACK});
    port.ExpectWrite({EOT}).Send({ACK});
}

// Counts the listener callbacks so tests can check that the sender reports each byte it writes and
// each byte it reads.
class CCountingListener : public CTransferListener {
public:
    void OnByteSent() override { ++sent; }
    void OnByteReceived() override { ++received; }
    int sent = 0;
    int received = 0;
};

class XferTest : public ::testing::Test {
protected:
    void SetUp() override { xfer.SetListener(&listener); }
    void TearDown() override { EXPECT_TRUE(port.Finished()) << port.Problems(); }

    int32_t Send(const Bytes& image) { return xfer.Send(&port, image.data(), static_cast<int32_t>(image.size())); }

    CCapturedLog log;
    CScriptedPort port;
    CCountingListener listener;
    CXfer xfer;
};

TEST(XferCrc16, MatchesTheCatalogueCheckValue)
{
    // Leading zeros leave a CRC with initial value 0 unchanged.
    Bytes block(128, 0);
    const std::string digits = "123456789";
    std::copy(digits.begin(), digits.end(), block.end() - 9);
    EXPECT_EQ(XferCrc16(block.data()), 0x31C3);
    const Bytes image = Image(128);
    EXPECT_EQ(XferCrc16(image.data()), ReferenceCrc(image.data(), 128));
}

TEST_F(XferTest, CleanTransfersInBothModes)
{
    struct Case {
        size_t length;
        unsigned char start;
        int32_t result;
    } cases[] = {
        {300, 'C', 384}, {256, 'C', 384}, {0, 'C', 128}, {300, NAK, 384}, {127, 'D', 128}, {129, 'F', 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " start " + std::to_string(c.start));
        CScriptedPort p;
        const Bytes image = Image(c.length);
        ScriptCleanTransfer(p, image, c.start);
        CCountingListener counts;
        CXfer x;
        x.SetListener(&counts);
        EXPECT_EQ(x.Send(&p, image.data(), static_cast<int32_t>(image.size())), c.result);
        EXPECT_EQ(x.Count(), c.result);
        // Three header bytes and 128 data bytes, plus a 1-byte sum (132) or a 2-byte CRC (133).
        const int blockSize = c.start == NAK ? 132 : 133;
        // Each block plus the single EOT byte: 300 bytes in CRC mode give 3 * 133 + 1 = 400.
        EXPECT_EQ(counts.sent, static_cast<int>(BlockCount(c.length)) * blockSize + 1);
        // The start byte, one ACK per block and the ACK for EOT: 3 + 2 = 5 for 300 bytes.
        EXPECT_EQ(counts.received, static_cast<int>(BlockCount(c.length)) + 2);
        EXPECT_TRUE(p.Finished()) << p.Problems();
    }
}

TEST_F(XferTest, ThreeHundredBytesAreThreeBlocksPadded)
{
    const Bytes image = Image(300);
    ScriptCleanTransfer(port, image, 'C');
    EXPECT_EQ(Send(image), 384);
    ASSERT_EQ(port.Writes().size(), 4u);
    const Bytes& third = port.Writes()[2];
    ASSERT_EQ(third.size(), 133u);
    // Block 3 carries number 3 and complement 255 - 3 = 0xFC.
    EXPECT_EQ(Bytes(third.begin(), third.begin() + 3), (Bytes{SOH, 3, 0xFC}));
    // Image bytes 256 to 299 fill positions 3 to 46; 0x1A follows at 47, and zeros fill 48 to 130
    // ahead of the CRC.
    EXPECT_EQ(Bytes(third.begin() + 3, third.begin() + 47), Bytes(image.begin() + 256, image.end()));
    EXPECT_EQ(third[47], 0x1A);
    EXPECT_EQ(Bytes(third.begin() + 48, third.begin() + 131), Bytes(83, 0));
    EXPECT_EQ(port.Writes()[0][1], 1);
    EXPECT_EQ(port.Writes()[1][1], 2);
}

TEST_F(XferTest, ChecksumModeEndsBlocksWithTheByteSum)
{
    const Bytes image = Image(10);
    ScriptCleanTransfer(port, image, NAK);
    EXPECT_EQ(Send(image), 128);
    const Bytes& block = port.Writes()[0];
    ASSERT_EQ(block.size(), 132u);
    unsigned sum = 0;
    for (size_t i = 3; i < 131; ++i)
        sum += block[i];
    EXPECT_EQ(block[131], sum & 0xFF);
}

TEST_F(XferTest, BlockNumbersWrapAfter255)
{
    // 255 * 128 + 1 bytes need 256 blocks, and the last one's number wraps to 0.
    const Bytes image = Image(255 * 128 + 1);
    ScriptCleanTransfer(port, image, 'C');
    EXPECT_EQ(Send(image), 256 * 128);
    const Bytes& block256 = port.Writes()[255];
    EXPECT_EQ(block256[1], 0x00);
    EXPECT_EQ(block256[2], 0xFF);
}

TEST_F(XferTest, HighBytesCountAsNothing)
{
    const Bytes image = Image(5);
    // The bytes read are 0x90, 0xC3, 'C', 0x90, ACK, 0xFF and ACK, seven in all. The bytes above
    // 0x7F and the 0xFF are ignored as replies.
    port.Send({0x90, 0xC3, 'C'}).ExpectWrite(Block(image, 0, true)).Send({0x90, ACK}).ExpectWrite({EOT}).Send({0xFF, ACK});
    // The EOT answer 0xFF is no ACK: EOT goes out again.
    port.ExpectWrite({EOT});
    EXPECT_EQ(Send(image), 128);
    EXPECT_EQ(listener.received, 7) << "every byte read is reported, high ones included";
}

TEST_F(XferTest, RetriesAfterNakCanAndGarbage)
{
    const Bytes image = Image(5);
    const Bytes block = Block(image, 0, true);
    // Each reply here forces the block out again: a NAK, a single CAN followed by another byte, a
    // garbage byte and a timeout. The NAK after the EOT makes the EOT go out again.
    port.Send({'C'})
        .ExpectWrite(block).Send({NAK})
        .ExpectWrite(block).Send({CAN, 'x'})
        .ExpectWrite(block).Send({'%'})
        .ExpectWrite(block).Timeout(2)
        .ExpectWrite(block).Send({ACK})
        .ExpectWrite({EOT}).Send({NAK})
        .ExpectWrite({EOT}).Send({ACK});
    EXPECT_EQ(Send(image), 128);
    std::vector<std::string> lines;
    for (const auto& r : log.Records()) {
        EXPECT_EQ(r.level, wxLOG_Message);
        lines.push_back(r.text);
    }
    // One line each for the block's NAK, CAN and '%', and none for the timeout or for the NAK
    // after the EOT; garbage is logged in hex with its character.
    EXPECT_EQ(lines, (std::vector<std::string>{"Xfer received NAK", "Xfer received CAN",
                                               "Xfer received garbage: 25 (%)"}));
}

TEST_F(XferTest, Failures)
{
    const Bytes image = Image(5);
    const Bytes block = Block(image, 0, true);
    const Bytes cans{CAN};
    struct Case {
        const char* name;
        bool strict;
        std::function<void(CScriptedPort&)> script;
        int32_t result;
    } cases[] = {
        {"no start byte", false,
         [&](CScriptedPort& p) {
             // Timeouts and stray bytes, among them a lone CAN, never give a start byte. The
             // sender gives up with three one-byte CAN writes.
             p.Timeout(10).Send({'x', 0x99, CAN, 'y', 'z'}).Timeout(2);
             p.ExpectWrite(cans).ExpectWrite(cans).ExpectWrite(cans).Send({'q'}).Timeout();
         },
         CXfer::kNoStart},
        {"cancelled at the start", false,
         [&](CScriptedPort& p) { p.Send({CAN, CAN}).ExpectWrite({ACK}).Send({'r', 0x80}); }, CXfer::kCancelled},
        {"cancelled in a block", false,
         [&](CScriptedPort& p) { p.Send({'C'}).ExpectWrite(block).Send({CAN, CAN}).ExpectWrite({ACK}).Timeout(); },
         CXfer::kCancelled},
        {"strict garbage", true,
         [&](CScriptedPort& p) { p.Send({'C'}).ExpectWrite(block).Send({'A'}); }, CXfer::kEndFailed},
        {"short block write", false,
         [&](CScriptedPort& p) { p.Send({'C'}).ExpectWrite(block, 64); }, CXfer::kBlockFailed},
        {"25 tries", false,
         [&](CScriptedPort& p) {
             // 25 NAKs for one block end the transfer with three CAN writes and kBlockFailed.
             p.Send({'C'});
             for (int i = 0; i < 25; ++i)
                 p.ExpectWrite(block).Send({NAK});
             p.ExpectWrite(cans).ExpectWrite(cans).ExpectWrite(cans).Timeout();
         },
         CXfer::kBlockFailed},
        {"EOT never acknowledged", false,
         [&](CScriptedPort& p) {
             // Ten EOTs answered with NAK are all the sender tries before kEndFailed.
             p.Send({'C'}).ExpectWrite(block).Send({ACK});
             for (int i = 0; i < 10; ++i)
                 p.ExpectWrite({EOT}).Send({NAK});
         },
         CXfer::kEndFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPort p;
        CCapturedLog caseLog;
        c.script(p);
        CXfer x;
        x.SetStrict(c.strict);
        EXPECT_EQ(x.Send(&p, image.data(), static_cast<int32_t>(image.size())), c.result);
        EXPECT_TRUE(p.Finished()) << p.Problems();
        // In strict mode the garbage byte 'A' ends the transfer, and it must still be logged.
        if (c.strict) {
            EXPECT_TRUE(caseLog.Contains("Xfer received garbage: 41 (A)"));
        }
    }
}

TEST_F(XferTest, PortFailuresPassThrough)
{
    const Bytes image = Image(5);
    // The port's read failure while waiting for the EOT answer must reach the caller as the same
    // IOException. The block had already been acknowledged, so Count stays 128.
    port.Send({'C'}).ExpectWrite(Block(image, 0, true)).Send({ACK}).ExpectWrite({EOT}).ReadFails("The device is not connected.");
    try {
        Send(image);
        FAIL() << "no exception";
    } catch (kzrutil::IOException& e) {
        EXPECT_STREQ(e.what(), "The device is not connected.");
    }
    EXPECT_EQ(xfer.Count(), 128) << "the session reports what was acknowledged";
}

} // namespace
