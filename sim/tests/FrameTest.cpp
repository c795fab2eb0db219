/*
 * Checks frame encoding and the incremental FrameParser. A frame is channel, length, code, payload
 * and an XOR checksum that makes the XOR of all its bytes zero. The parser accepts bytes in any
 * split, yields whole frames one at a time and sets aside bytes that cannot start a frame.
 */
#include "Frame.h"

#include <gtest/gtest.h>

using namespace sim;

TEST(FrameCodec, EncodesFramesWithTheirLengthAndXor)
{
    // Worked: 0x53 ^ 0x04 ^ 0x04 = 0x53, so a frame without payload is four bytes, and the length
    // counts itself and the checksum.
    EXPECT_EQ(EncodeFrame('S', 0x04, {}), (Bytes{0x53, 0x04, 0x04, 0x53}));
    EXPECT_EQ(EncodeFrame('M', 0xFE, {}), (Bytes{0x4D, 0x04, 0xFE, 0x4D ^ 0x04 ^ 0xFE}));
    // The stream channel uses a two-byte length, low byte first: 304 = 0x0130 gives 0x30 then
    // 0x01, for 300 data bytes plus four of framing.
    const Bytes stream = EncodeStream(kChStream, Bytes(300, 0));
    ASSERT_EQ(stream.size(), 304u);
    EXPECT_EQ(stream[1], 0x30);
    EXPECT_EQ(stream[2], 0x01);
    EXPECT_EQ(XorOf(stream.data(), stream.size()), 0);
    // kChFile keeps a single length byte, 0xFF for 252 data bytes.
    EXPECT_EQ(EncodeStream(kChFile, Bytes(252, 1))[1], 0xFF);
}

TEST(FrameParser, SplitsAJoinedStreamAndKeepsPartialFrames)
{
    FrameParser parser;
    Bytes bytes = EncodeFrame('T', 0x02, {});
    const Bytes second = EncodeFrame('S', 0x16, {1, 2});
    // The second frame goes in without its last byte, so it must wait in the parser.
    bytes.insert(bytes.end(), second.begin(), second.end() - 1);
    parser.Push(bytes.data(), bytes.size());
    auto first = parser.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->channel, 'T');
    EXPECT_EQ(first->code, 0x02);
    EXPECT_TRUE(first->checksumOk);
    EXPECT_FALSE(parser.Next()); // the second lacks its checksum byte
    parser.Push(&second.back(), 1);
    auto next = parser.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, (Bytes{1, 2}));
}

TEST(FrameParser, DropsStrayBytesAndFlagsABadChecksum)
{
    FrameParser parser;
    Bytes bytes{0x00, 0x99, 'S', 0x02}; // unknown channels, then a length too short
    Bytes frame = EncodeFrame('S', 0x04, {});
    // The frame is still returned and flagged through checksumOk, not dropped as stray.
    frame.back() ^= 1;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    parser.Push(bytes.data(), bytes.size());
    auto got = parser.Next();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->checksumOk);
    EXPECT_EQ(parser.TakeStray(), (Bytes{0x00, 0x99, 'S', 0x02}));
}

TEST(FrameParser, ReadsTheTwoByteLengthOfChannelTen)
{
    FrameParser parser;
    const Bytes data(600, 0x41);
    const Bytes frame = EncodeStream(kChStream, data);
    parser.Push(frame.data(), frame.size());
    auto got = parser.Next();
    ASSERT_TRUE(got);
    // length counts the framing too: 600 data bytes plus four.
    EXPECT_EQ(got->length, 604u);
    EXPECT_EQ(got->Data(), data);
}
