// CXfer against an independent receiver: lrzsz's rx on the other end of a
// pseudo-terminal.

#include "Port.h"
#include "Xfer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef QV_RX_PROGRAM
#define QV_RX_PROGRAM ""
#endif

namespace {

// A byte port on the master sides of two ptys (rx reads one, writes the
// other): all-or-nothing reads with a real timeout, as the HID port behaves.
//
// rx discards its pending input right after it sends a reply byte
// (tcflush), and discards both directions of its input tty when it exits;
// so writes wait a moment after the reply, and replies travel on a tty of
// their own, where the final ACK survives rx's exit.
class CPtyPort : public CPort {
public:
    CPtyPort(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {}
    void SetTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int Timeout() const override { return m_timeout; }
    void Open() override {}
    void Close() override {}

    int Read(unsigned char* buffer, unsigned count) override
    {
        while (m_buffer.size() < count) {
            pollfd pfd{m_readFd, POLLIN, 0};
            if (poll(&pfd, 1, m_timeout) <= 0)
                return 0;
            unsigned char chunk[512];
            const ssize_t n = ::read(m_readFd, chunk, sizeof chunk);
            if (n <= 0)
                return 0; // EIO once the receiver has gone
            m_buffer.insert(m_buffer.end(), chunk, chunk + n);
        }
        std::copy(m_buffer.begin(), m_buffer.begin() + count, buffer);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + count);
        return static_cast<int>(count);
    }

    int Write(const unsigned char* data, int count) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        int done = 0;
        while (done < count) {
            const ssize_t n = ::write(m_writeFd, data + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<int>(n);
        }
        return done;
    }

private:
    int m_readFd;
    int m_writeFd;
    int m_timeout = 10000;
    std::deque<unsigned char> m_buffer;
};

struct RxRun {
    int32_t result = 0;
    int exitStatus = -1;
    std::vector<unsigned char> received;
    std::string log;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RxRun SendToRx(const std::vector<unsigned char>& image, bool crc)
{
    RxRun run;
    char dirTemplate[] = "/tmp/qv-xfer-rx-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir)
        return run;
    const std::string out = std::string(dir) + "/received.bin";
    const std::string errors = std::string(dir) + "/rx.log";

    termios raw{};
    cfmakeraw(&raw);
    int toRx = -1, rxIn = -1, fromRx = -1, rxOut = -1;
    if (openpty(&toRx, &rxIn, nullptr, &raw, nullptr) != 0)
        return run;
    if (openpty(&fromRx, &rxOut, nullptr, &raw, nullptr) != 0)
        return run;

    const char* program = QV_RX_PROGRAM;
    std::vector<const char*> argv{program, "-b", "-q"};
    if (crc)
        argv.push_back("-c");
    argv.push_back("received.bin"); // restricted mode takes no absolute path
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        setsid();
        if (chdir(dir) != 0)
            _exit(126);
        dup2(rxIn, 0);
        dup2(rxOut, 1);
        const int err = open("rx.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, 2);
        for (int fd : {toRx, fromRx, rxIn, rxOut})
            if (fd > 2)
                close(fd);
        execv(program, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(rxIn);
    close(rxOut);

    // Longer than rx's own 5 s wait, after which it asks for the block again.
    CPtyPort port(fromRx, toRx);
    port.SetTimeout(10000);
    CXfer xfer;
    run.result = xfer.Send(&port, image.data(), static_cast<int32_t>(image.size()));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(toRx);
    close(fromRx);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string bytes = ReadFile(out);
    run.received.assign(bytes.begin(), bytes.end());
    run.log = ReadFile(errors);
    unlink(out.c_str());
    unlink(errors.c_str());
    rmdir(dir);
    return run;
}

std::vector<unsigned char> RandomImage(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> image(n);
    for (auto& b : image)
        b = static_cast<unsigned char>(gen() & 0xFF);
    return image;
}

// The image, one 0x1A, zeros to the block end; a whole number of blocks gets a
// block of its own for the 0x1A.
std::vector<unsigned char> Padded(const std::vector<unsigned char>& image)
{
    std::vector<unsigned char> padded = image;
    padded.push_back(0x1A);
    padded.resize((image.size() / 128 + 1) * 128, 0);
    return padded;
}

struct PeerCase {
    size_t length;
    bool crc;
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.length << (c.crc ? " bytes, CRC" : " bytes, checksum");
}

class XferAgainstRx : public ::testing::TestWithParam<PeerCase> {};

TEST_P(XferAgainstRx, ReceivedFileIsTheImagePlusPadding)
{
    ASSERT_STRNE(QV_RX_PROGRAM, "") << "lrzsz's rx was not found at configure time (scripts/setup-deps installs it)";
    ASSERT_EQ(access(QV_RX_PROGRAM, X_OK), 0) << QV_RX_PROGRAM;
    const PeerCase c = GetParam();
    const auto image = RandomImage(c.length, static_cast<unsigned>(c.length));
    const RxRun run = SendToRx(image, c.crc);
    const auto expected = Padded(image);
    EXPECT_EQ(run.result, static_cast<int32_t>(expected.size())) << run.log;
    EXPECT_EQ(run.exitStatus, 0) << run.log;
    EXPECT_EQ(run.received.size(), expected.size());
    EXPECT_TRUE(run.received == expected) << "received bytes differ";
}

// 33000 bytes take block numbers past 255.
INSTANTIATE_TEST_SUITE_P(Images, XferAgainstRx,
                         ::testing::Values(PeerCase{300, true}, PeerCase{300, false}, PeerCase{1024, true},
                                           PeerCase{33000, true}, PeerCase{33000, false}, PeerCase{1, false}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                             return std::to_string(info.param.length) + (info.param.crc ? "_crc" : "_checksum");
                         });

} // namespace
