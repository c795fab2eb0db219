/*
 * Tests the XMODEM receiver as a state machine without a line. Hand-built sender blocks go in
 * through Feed, and OnTimeout stands in for a silent sender. Each test checks the answer bytes
 * returned, the state, the collected image, the statistics and the end-handler calls. Injections
 * chosen by point and attempt alter only the answer sent, never what is kept. The last test runs
 * the sx program across a pseudo-terminal as a real sender, and is skipped when sx is missing.
 */
#include "XmodemReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using sim::XmodemReceiver;
using Bytes = XmodemReceiver::Bytes;
using State = XmodemReceiver::State;
using Mode = XmodemReceiver::Mode;
using Point = XmodemReceiver::Point;

namespace {

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// A block as a sender builds it: number, complement, 128 data bytes, check.
Bytes MakeBlock(unsigned number, const Bytes& data, Mode mode)
{
    // The cast keeps the block number modulo 256, and the third byte is its complement: block 1
    // gives 0x01 0xFE, and block 256 gives 0x00 0xFF.
    Bytes block{SOH, static_cast<uint8_t>(number), static_cast<uint8_t>(0xFF - (number & 0xFF))};
    Bytes padded = data;
    // Short data is zero-filled to the fixed 128-byte payload; resize would cut longer data.
    padded.resize(128, 0);
    block.insert(block.end(), padded.begin(), padded.end());
    // CRC mode appends the CRC-16 high byte first (133 bytes in all); checksum mode appends the
    // low 8 bits of the byte sum (132 bytes).
    if (mode == Mode::Crc) {
        const uint16_t crc = sim::XmodemCrc16(padded.data(), 128);
        block.push_back(static_cast<uint8_t>(crc >> 8));
        block.push_back(static_cast<uint8_t>(crc));
    } else {
        unsigned sum = 0;
        for (uint8_t b : padded)
            sum += b;
        block.push_back(static_cast<uint8_t>(sum));
    }
    return block;
}

Bytes Pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

// The image as padded by the sender of the product: one 0x1A then zeros, and
// always a last block, so lengths that are a multiple of 128 get one more.
Bytes PadLikeProduct(Bytes image)
{
    image.push_back(0x1A);
    // Worked sizes: 300 bytes become 301, rounded up to 384 (three blocks); 256 become 257, also
    // 384; an empty image becomes one 128-byte block.
    image.resize((image.size() + 127) / 128 * 128, 0);
    return image;
}

Bytes Slice(const Bytes& image, size_t block)
{
    // The caller must keep block below image.size() / 128.
    return Bytes(image.begin() + block * 128, image.begin() + (block + 1) * 128);
}

// Sends every block of a padded image once and returns the receiver's answers.
Bytes SendAll(XmodemReceiver& rx, const Bytes& padded, unsigned firstNumber = 1)
{
    Bytes answers;
    for (size_t i = 0; i < padded.size() / 128; ++i) {
        // Numbers rise by one per block from firstNumber, and the block format follows the
        // receiver's own mode so its size matches.
        Bytes reply = rx.Feed(MakeBlock(firstNumber + i, Slice(padded, i), rx.GetConfig().mode));
        answers.insert(answers.end(), reply.begin(), reply.end());
    }
    return answers;
}

} // namespace

TEST(XmodemCrc16, MatchesTheCatalogueCheckValue)
{
    const char digits[] = "123456789";
    // The nine ASCII digits give the check value, and empty input returns the initial value of
    // zero.
    EXPECT_EQ(0x31C3, sim::XmodemCrc16(reinterpret_cast<const uint8_t*>(digits), 9));
    EXPECT_EQ(0x0000, sim::XmodemCrc16(nullptr, 0));
    const uint8_t one = 'A';
    EXPECT_EQ(0x58E5, sim::XmodemCrc16(&one, 1));
}

TEST(XmodemReceiver, StartByteFollowsTheConfiguredMode)
{
    struct Case {
        Mode mode;
        uint8_t configured;
        uint8_t sent;
        size_t blockSize;
    } cases[] = {
        {Mode::Crc, 0, 'C', 133}, {Mode::Crc, 'D', 'D', 133}, {Mode::Crc, 'F', 'F', 133},
        {Mode::Checksum, 0, NAK, 132},
    };
    for (const Case& c : cases) {
        XmodemReceiver::Config config;
        config.mode = c.mode;
        config.startByte = c.configured;
        XmodemReceiver rx(config);
        EXPECT_EQ(Bytes{c.sent}, rx.Start());
        EXPECT_EQ(Bytes{}, rx.Start()) << "Start asks only once";
        EXPECT_EQ(Bytes{c.sent}, rx.OnTimeout()) << "a silent host is asked again";
        EXPECT_EQ(c.blockSize, rx.BlockSize());
        // Both the byte from Start and the one from the timeout count.
        EXPECT_EQ(2u, rx.GetStats().startBytesSent);
    }
}

TEST(XmodemReceiver, GivesUpAfterTheConfiguredStartBytes)
{
    XmodemReceiver::Config config;
    // The limit counts Start's byte plus the bytes sent on two timeouts, so the third timeout
    // sends nothing and ends the transfer as Failed.
    config.maxStartBytes = 3;
    XmodemReceiver rx(config);
    State ended = State::Receiving;
    rx.SetEndHandler([&](State s) { ended = s; });
    EXPECT_EQ(Bytes{'C'}, rx.Start());
    EXPECT_EQ(Bytes{'C'}, rx.OnTimeout());
    EXPECT_EQ(Bytes{'C'}, rx.OnTimeout());
    EXPECT_EQ(Bytes{}, rx.OnTimeout());
    EXPECT_EQ(State::Failed, rx.GetState());
    EXPECT_EQ(State::Failed, ended);
}

TEST(XmodemReceiver, ReceivesAnImageInBothModesKeepingThePadding)
{
    for (Mode mode : {Mode::Crc, Mode::Checksum}) {
        // Sizes 0 and 1 pad to one block, and 256 and 300 pad to three; 256 shows the extra block
        // that a multiple of 128 gets.
        for (size_t size : {size_t(0), size_t(1), size_t(256), size_t(300)}) {
            XmodemReceiver::Config config;
            config.mode = mode;
            XmodemReceiver rx(config);
            int ends = 0;
            rx.SetEndHandler([&](State s) {
                ++ends;
                EXPECT_EQ(State::Complete, s);
            });
            rx.Start();
            const Bytes padded = PadLikeProduct(Pattern(size, 1));
            EXPECT_EQ(Bytes(padded.size() / 128, ACK), SendAll(rx, padded));
            // With the default configuration the first EOT gets a NAK and the end handler waits;
            // only the second EOT completes the transfer.
            EXPECT_EQ(Bytes{NAK}, rx.Feed(Bytes{EOT})) << "the first EOT is questioned";
            EXPECT_EQ(0, ends);
            EXPECT_EQ(Bytes{ACK}, rx.Feed(Bytes{EOT}));
            EXPECT_EQ(State::Complete, rx.GetState());
            EXPECT_EQ(1, ends);
            // The receiver keeps the 0x1A and the zero fill, so the image equals the padded data,
            // not the original.
            EXPECT_EQ(padded, rx.Image());
            EXPECT_EQ(padded.size() / 128, rx.GetStats().blocksAccepted);
            EXPECT_EQ(0u, rx.GetStats().naks);
            EXPECT_EQ(Bytes{ACK}, rx.Feed(Bytes{EOT})) << "a repeated EOT is acknowledged again";
            EXPECT_EQ(1, ends);
        }
    }
}

TEST(XmodemReceiver, AcceptsBytesInAnySplit)
{
    // 500 bytes pad to 512, which is four blocks; with the two EOTs the stream is 4 × 133 + 2 =
    // 534 bytes.
    const Bytes padded = PadLikeProduct(Pattern(500, 2));
    Bytes stream;
    for (size_t i = 0; i < padded.size() / 128; ++i) {
        Bytes block = MakeBlock(i + 1, Slice(padded, i), Mode::Crc);
        stream.insert(stream.end(), block.begin(), block.end());
    }
    stream.push_back(EOT);
    stream.push_back(EOT);
    // The chunk sizes are: single bytes, cuts that fall inside blocks, exactly one block per Feed,
    // and the whole stream at once.
    for (size_t chunk : {size_t(1), size_t(7), size_t(133), size_t(1000)}) {
        XmodemReceiver rx;
        rx.Start();
        Bytes answers;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            Bytes reply = rx.Feed(stream.data() + at, n);
            answers.insert(answers.end(), reply.begin(), reply.end());
        }
        Bytes expected(padded.size() / 128, ACK);
        expected.push_back(NAK);
        expected.push_back(ACK);
        EXPECT_EQ(expected, answers) << "chunk " << chunk;
        EXPECT_EQ(padded, rx.Image());
    }
}

TEST(XmodemReceiver, RefusesDamagedBlocksAndTakesTheRepeat)
{
    const Bytes data = Pattern(128, 3);
    const Bytes good = MakeBlock(1, data, Mode::Crc);
    Bytes badCrc = good;
    // Byte 132 is the low CRC byte, byte 50 lies in the data, and byte 2 is the number's
    // complement; each fault alone must draw exactly one NAK.
    badCrc[132] ^= 0x01;
    Bytes badData = good;
    badData[50] ^= 0x80;
    Bytes badComplement = good;
    badComplement[2] = 0x00;
    for (const Bytes& bad : {badCrc, badData, badComplement}) {
        XmodemReceiver rx;
        rx.Start();
        EXPECT_EQ(Bytes{NAK}, rx.Feed(bad));
        EXPECT_EQ(Bytes{ACK}, rx.Feed(good));
        EXPECT_EQ(data, rx.Image());
        EXPECT_EQ(1u, rx.GetStats().naks);
    }
    XmodemReceiver::Config config;
    config.mode = Mode::Checksum;
    XmodemReceiver rx(config);
    Bytes badSum = MakeBlock(1, data, Mode::Checksum);
    // Byte 131 is the checksum in a 132-byte block; this receiver is fed without Start and still
    // refuses the block.
    badSum[131] ^= 0x10;
    EXPECT_EQ(Bytes{NAK}, rx.Feed(badSum));
}

TEST(XmodemReceiver, Block256CarriesNumberZero)
{
    XmodemReceiver rx;
    rx.Start();
    // 38390 bytes plus the 0x1A make 38391, rounded up to 38400: 300 blocks, so block 256 goes out
    // with number byte 0 and must be accepted in sequence. No EOT is sent, so the state stays
    // Receiving.
    const Bytes padded = PadLikeProduct(Pattern(300 * 128 - 10, 4));
    EXPECT_EQ(Bytes(300, ACK), SendAll(rx, padded));
    EXPECT_EQ(300u, rx.GetStats().blocksAccepted);
    EXPECT_EQ(padded, rx.Image());
    EXPECT_EQ(State::Receiving, rx.GetState());
}

TEST(XmodemReceiver, CancelsWhenTheSequenceIsLost)
{
    XmodemReceiver rx;
    State ended = State::Receiving;
    rx.SetEndHandler([&](State s) { ended = s; });
    rx.Start();
    EXPECT_EQ(Bytes{ACK}, rx.Feed(MakeBlock(1, Pattern(128, 5), Mode::Crc)));
    // Skipping block 2 is answered with two CANs and ends as Failed; after that even the missing
    // block 2 gets no answer.
    EXPECT_EQ((Bytes{CAN, CAN}), rx.Feed(MakeBlock(3, Pattern(128, 6), Mode::Crc)));
    EXPECT_EQ(State::Failed, ended);
    EXPECT_EQ(Bytes{}, rx.Feed(MakeBlock(2, Pattern(128, 6), Mode::Crc)));

    XmodemReceiver first;
    first.Start();
    EXPECT_EQ((Bytes{CAN, CAN}), first.Feed(MakeBlock(0, Pattern(128, 5), Mode::Crc)))
        << "block 0 cannot come first";
}

TEST(XmodemReceiver, CancelsAfterTooManyErrorsOnOneBlock)
{
    XmodemReceiver::Config config;
    // With a limit of 3, the bad block and the timeout each draw a NAK, and the third error
    // cancels. The cancel is not counted as a NAK, which leaves two.
    config.maxErrors = 3;
    XmodemReceiver rx(config);
    rx.Start();
    Bytes bad = MakeBlock(1, Pattern(128, 7), Mode::Crc);
    bad[10] ^= 1;
    EXPECT_EQ(Bytes{NAK}, rx.Feed(bad));
    EXPECT_EQ(Bytes{NAK}, rx.OnTimeout());
    EXPECT_EQ((Bytes{CAN, CAN}), rx.Feed(bad));
    EXPECT_EQ(State::Failed, rx.GetState());
    EXPECT_EQ(2u, rx.GetStats().naks);
}

TEST(XmodemReceiver, TimeoutDropsAPartialBlockAndAsksAgain)
{
    XmodemReceiver rx;
    rx.Start();
    const Bytes block = MakeBlock(1, Pattern(128, 8), Mode::Crc);
    // 60 of the 133 bytes give no answer. The timeout throws the partial block away and NAKs, so
    // the full block that follows is read from its start.
    EXPECT_EQ(Bytes{}, rx.Feed(block.data(), 60));
    EXPECT_EQ(Bytes{NAK}, rx.OnTimeout());
    EXPECT_EQ(Bytes{ACK}, rx.Feed(block));
    EXPECT_EQ(1u, rx.GetStats().naks);
    EXPECT_EQ(1u, rx.GetStats().timeouts);
}

TEST(XmodemReceiver, IgnoresLineNoiseBetweenBlocks)
{
    XmodemReceiver rx;
    rx.Start();
    // None of these four bytes starts a block, so each is counted as garbage and none is answered.
    EXPECT_EQ(Bytes{}, rx.Feed(Bytes{0x41, 0x90, 0xFF, 0x02}));
    EXPECT_EQ(Bytes{ACK}, rx.Feed(MakeBlock(1, Pattern(128, 9), Mode::Crc)));
    EXPECT_EQ(4u, rx.GetStats().garbageBytes);
}

TEST(XmodemReceiver, SenderCancelNeedsTwoCans)
{
    XmodemReceiver rx;
    rx.Start();
    // A lone CAN draws no answer and does not end the transfer.
    EXPECT_EQ(Bytes{}, rx.Feed(Bytes{CAN}));
    EXPECT_EQ(Bytes{ACK}, rx.Feed(MakeBlock(1, Pattern(128, 10), Mode::Crc)))
        << "one CAN followed by a block is noise";
    State ended = State::Receiving;
    rx.SetEndHandler([&](State s) { ended = s; });
    // Two CANs in a row end the transfer with no answer, and the third CAN changes nothing.
    EXPECT_EQ(Bytes{}, rx.Feed(Bytes{CAN, CAN, CAN}));
    EXPECT_EQ(State::CancelledBySender, ended);

    XmodemReceiver waiting;
    waiting.Start();
    waiting.Feed(Bytes{CAN, CAN, CAN});
    EXPECT_EQ(State::CancelledBySender, waiting.GetState()) << "a sender that saw no start byte";
}

TEST(XmodemReceiver, EotNaksAreSettable)
{
    for (unsigned naks : {0u, 1u, 3u}) {
        XmodemReceiver::Config config;
        // With 0 the first EOT is acknowledged at once; with 3 the sender must send EOT four
        // times. The loop caps answers at 10 so a receiver that never finishes cannot hang the
        // test.
        config.eotNaks = naks;
        XmodemReceiver rx(config);
        rx.Start();
        rx.Feed(MakeBlock(1, Pattern(128, 11), Mode::Crc));
        Bytes answers;
        while (!rx.IsFinished() && answers.size() < 10) {
            Bytes reply = rx.Feed(Bytes{EOT});
            answers.insert(answers.end(), reply.begin(), reply.end());
        }
        Bytes expected(naks, NAK);
        expected.push_back(ACK);
        EXPECT_EQ(expected, answers);
        EXPECT_EQ(State::Complete, rx.GetState());
    }
}

TEST(XmodemReceiver, InjectionsChangeOnlyTheAnswer)
{
    struct Case {
        const char* name;
        XmodemReceiver::Injection injection;
        Bytes answerToBlock2;
        State after;
    } cases[] = {
        {"high byte first", {Point::Block, 2, 1, {0x90}, std::nullopt, false}, {0x90, ACK}, State::Receiving},
        {"garbage instead", {Point::Block, 2, 1, {}, Bytes{0x41}, false}, {0x41}, State::Receiving},
        {"CAN then other", {Point::Block, 2, 1, {}, Bytes{CAN, 0x41}, false}, {CAN, 0x41}, State::Receiving},
        {"NAK a good block", {Point::Block, 2, 1, {}, Bytes{NAK}, false}, {NAK}, State::Receiving},
        {"lost answer", {Point::Block, 2, 1, {}, Bytes{}, false}, {}, State::Receiving},
        {"CAN CAN", {Point::Block, 2, 1, {}, Bytes{CAN, CAN}, false}, {CAN, CAN}, State::Cancelled},
        {"vanish after ACK", {Point::Block, 2, 1, {}, std::nullopt, true}, {ACK}, State::Vanished},
        {"vanish silently", {Point::Block, 2, 1, {}, Bytes{}, true}, {}, State::Vanished},
    };
    const Bytes padded = PadLikeProduct(Pattern(300, 12));
    for (const Case& c : cases) {
        XmodemReceiver rx;
        rx.AddInjection(c.injection);
        std::vector<State> ends;
        rx.SetEndHandler([&](State s) { ends.push_back(s); });
        rx.Start();
        EXPECT_EQ(Bytes{ACK}, rx.Feed(MakeBlock(1, Slice(padded, 0), Mode::Crc))) << c.name;
        const Bytes block2 = MakeBlock(2, Slice(padded, 1), Mode::Crc);
        EXPECT_EQ(c.answerToBlock2, rx.Feed(block2)) << c.name;
        EXPECT_EQ(c.after, rx.GetState()) << c.name;
        // Block 2 is kept whatever the answer was, so the image already holds two blocks.
        EXPECT_EQ(256u, rx.Image().size()) << c.name << ": the block is kept";
        if (c.after == State::Receiving) {
            // The sender's repeat is a duplicate: it is acknowledged again but not appended a
            // second time.
            EXPECT_EQ(Bytes{ACK}, rx.Feed(block2)) << c.name << ": the repeat is acknowledged";
            EXPECT_EQ(1u, rx.GetStats().duplicates) << c.name;
            EXPECT_EQ(Bytes{ACK}, rx.Feed(MakeBlock(3, Slice(padded, 2), Mode::Crc))) << c.name;
            EXPECT_EQ(padded, rx.Image()) << c.name;
            EXPECT_TRUE(ends.empty()) << c.name;
        } else {
            // After Cancelled or Vanished nothing is answered and the end handler has run exactly
            // once.
            EXPECT_EQ(Bytes{}, rx.Feed(block2)) << c.name << ": nothing more is answered";
            EXPECT_EQ(Bytes{}, rx.OnTimeout()) << c.name;
            EXPECT_EQ(std::vector<State>{c.after}, ends) << c.name;
        }
    }
}

TEST(XmodemReceiver, InjectionsHitTheChosenAttemptStartAndEot)
{
    XmodemReceiver rx;
    // The Start injection hits only the first start byte, so the timeout sends a plain 'C'. The
    // Block injection hits the second arrival of block 1. The Eot injection hits the second EOT,
    // which is acknowledged before the transfer vanishes.
    rx.AddInjection({Point::Start, 1, 1, {}, Bytes{0x90}, false});
    rx.AddInjection({Point::Block, 1, 2, {}, Bytes{0x41}, false});
    rx.AddInjection({Point::Eot, 2, 1, {}, std::nullopt, true});
    EXPECT_EQ(Bytes{0x90}, rx.Start());
    EXPECT_EQ(Bytes{'C'}, rx.OnTimeout());
    const Bytes block = MakeBlock(1, Pattern(128, 13), Mode::Crc);
    EXPECT_EQ(Bytes{ACK}, rx.Feed(block));
    EXPECT_EQ(Bytes{0x41}, rx.Feed(block)) << "second arrival of block 1";
    EXPECT_EQ(Bytes{ACK}, rx.Feed(block));
    EXPECT_EQ(Bytes{NAK}, rx.Feed(Bytes{EOT}));
    EXPECT_EQ(Bytes{ACK}, rx.Feed(Bytes{EOT}));
    EXPECT_EQ(State::Vanished, rx.GetState()) << "restart after the transfer";
    EXPECT_EQ(Pattern(128, 13), rx.Image());
}

namespace {

// Runs lrzsz's sx on the far side of a pseudo-terminal and feeds our receiver.
class SxPeer {
public:
    explicit SxPeer(const std::string& file)
    {
        // If any pty step fails, pid_ stays -1 and Started() reports false.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return;
        termios tio{};
        tcgetattr(slave, &tio);
        // Raw mode keeps the line discipline from echoing or translating the binary XMODEM bytes.
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        pid_ = fork();
        // The child puts the slave on stdin and stdout, discards stderr and runs sx on the file;
        // if exec fails it exits with 127.
        if (pid_ == 0) {
            dup2(slave, 0);
            dup2(slave, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(master_);
            execlp("sx", "sx", "-X", "-b", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the parent's copy closed, sx holds the only slave descriptors, so once it exits a
        // read on the master fails and Run stops.
        close(slave);
    }

    ~SxPeer()
    {
        // The child is killed and reaped only when Wait has not reaped it already.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    bool Started() const { return pid_ > 0; }

    // Partial writes are continued until all bytes are out; an error stops silently, leaving the
    // rest unsent.
    void Write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // Drives the transfer until the receiver finishes or the peer goes away.
    void Run(XmodemReceiver& rx)
    {
        // The start byte goes out first. Each second of silence calls OnTimeout, and the loop
        // gives up after 60 s in all.
        Write(rx.Start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!rx.IsFinished() && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{master_, POLLIN, 0};
            const int ready = poll(&pfd, 1, 1000);
            if (ready == 0) {
                Write(rx.OnTimeout());
                continue;
            }
            uint8_t buffer[512];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            Write(rx.Feed(buffer, static_cast<size_t>(n)));
        }
    }

    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        // Returns sx's exit code, or -1 when it ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string WriteTempFile(const Bytes& content)
{
    // mkstemp replaces the X's in place; a short write empties the name so the caller's check
    // fails.
    char name[] = "/tmp/xmodem-sx-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            name[0] = 0;
        close(fd);
    }
    return name;
}

} // namespace

TEST(XmodemReceiver, ReceivesFromLrzszSx)
{
    if (system("command -v sx >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lrzsz's sx is not installed";
    struct Case {
        Mode mode;
        size_t size;
        bool nakBlock2; // answer a good block 2 with NAK: sx repeats it
    } cases[] = {
        {Mode::Crc, 1000, false}, {Mode::Crc, 1024, false},
        {Mode::Checksum, 1000, false}, {Mode::Checksum, 1024, false},
        {Mode::Crc, 700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.mode == Mode::Crc ? " CRC" : " checksum"));
        const Bytes content = Pattern(c.size, static_cast<unsigned>(c.size));
        const std::string file = WriteTempFile(content);
        ASSERT_FALSE(file.empty());
        XmodemReceiver::Config config;
        config.mode = c.mode;
        XmodemReceiver rx(config);
        if (c.nakBlock2)
            rx.AddInjection({Point::Block, 2, 1, {}, Bytes{NAK}, false});
        {
            // The scope ends the peer, killing sx if it still runs, before the file is removed and
            // the results are checked.
            SxPeer peer(file);
            ASSERT_TRUE(peer.Started());
            peer.Run(rx);
            EXPECT_EQ(0, peer.Wait()) << "sx reports success";
        }
        unlink(file.c_str());
        ASSERT_EQ(State::Complete, rx.GetState());
        // sx fills the last block with 0x1A and sends no extra block.
        Bytes expected = content;
        // Worked sizes: 1000 bytes become 1024 with 24 bytes of 0x1A, and 1024 stays 1024, unlike
        // PadLikeProduct's extra block.
        expected.resize((c.size + 127) / 128 * 128, 0x1A);
        EXPECT_EQ(expected, rx.Image());
        EXPECT_EQ(c.nakBlock2 ? 1u : 0u, rx.GetStats().duplicates);
        EXPECT_EQ(0u, rx.GetStats().naks);
    }
}
