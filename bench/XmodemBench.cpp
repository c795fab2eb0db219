// XMODEM throughput: CXfer through CHidPort to the simulated interface on a
// paced full-speed HID link, against the bound of stop-and-wait XMODEM on that
// link; and lrzsz's sx to rx over pseudo-terminals, for comparison.
//
// Run it through scripts/bench (it needs umockdev-wrapper and a private
// network namespace).

#include "HidPort.h"
#include "HidTestbed.h"
#include "Xfer.h"

#include <wx/init.h>
#include <wx/log.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef QV_SX_PROGRAM
#define QV_SX_PROGRAM ""
#endif
#ifndef QV_RX_PROGRAM
#define QV_RX_PROGRAM ""
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kBlockData = 128;
constexpr int kCrcBlock = 133;
constexpr int kReportPayload = sim::HidTestbed::kReportLength - 4; // P
constexpr unsigned kReportsPerMs = 1;

struct Run {
    bool ok = false;
    double seconds = 0;
    double endSeconds = 0;  // of it, the time from the last block's ACK to the end
    unsigned naks = 0;      // blocks the receiver asked for again
    unsigned unflushed = 0; // writes to the receiver before its input flush was seen
    std::string detail;     // what went wrong, or how the data compared
};

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double KiBps(size_t bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1024.0 / seconds : 0;
}

Bytes RandomImage(size_t size)
{
    std::mt19937 gen(734);
    Bytes image(size);
    for (auto& b : image)
        b = static_cast<unsigned char>(gen());
    return image;
}

// What CXfer sends: the image, one 0x1A, zeros to the block end (a whole
// number of blocks gets a block of its own).
Bytes PaddedByXfer(const Bytes& image)
{
    Bytes padded = image;
    padded.push_back(0x1A);
    padded.resize((image.size() / kBlockData + 1) * kBlockData, 0);
    return padded;
}

// What sx sends: the image, 0x1A to the block end.
Bytes PaddedBySx(const Bytes& image)
{
    Bytes padded = image;
    padded.resize((image.size() + kBlockData - 1) / kBlockData * kBlockData, 0x1A);
    return padded;
}

std::string Compare(const Bytes& received, const Bytes& expected, const char* padding)
{
    if (received == expected)
        return std::string("received image equals the sent one (plus ") + padding + ")";
    const auto diff = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
    return "MISMATCH: received " + std::to_string(received.size()) + " bytes, expected " +
           std::to_string(expected.size()) + ", first difference at byte " +
           std::to_string(diff.first - received.begin());
}

// Stop-and-wait on the paced link: each CRC block takes ceil(133 / P) output
// reports, then the ACK takes one input report, one report per ms each way.
struct Bound {
    int reportsOut = (kCrcBlock + kReportPayload - 1) / kReportPayload;
    int reportsIn = 1;
    double msPerBlock = double(reportsOut + reportsIn) / kReportsPerMs;
    // The simulated link paces each direction on its own, so the ACK may
    // travel in the millisecond of the report that completed the block.
    double floorMsPerBlock = double(std::max(reportsOut, reportsIn)) / kReportsPerMs;
};

double BlockKiBps(double msPerBlock)
{
    return kBlockData / 1024.0 / (msPerBlock / 1000.0);
}

Run SendOverHid(const Bytes& image)
{
    Run run;
    sim::Device device;
    device.SetRestartPolicy({100, -1, 0}); // stays away once the image is in
    device.EnterFirmwareReceive();
    sim::HidTestbed::Options options;
    options.reportsPerMs = kReportsPerMs;
    sim::HidTestbed bed(device, options);
    CHidPort port;
    port.vendorId = 0x0483;
    port.productId = 0xA00F;
    port.Open();
    if (!bed.WaitForHostOpen(5000)) {
        run.detail = "the simulated interface never saw the port open";
        return run;
    }
    port.SetTimeout(3000);
    CXfer xfer;
    xfer.SetStrict(true);
    const auto start = Clock::now();
    const int32_t result = xfer.Send(&port, image.data(), int32_t(image.size()));
    run.seconds = Seconds(start);
    port.Close();

    const Bytes expected = PaddedByXfer(image);
    if (result != int32_t(expected.size())) {
        run.detail = "CXfer::Send returned " + std::to_string(result);
        return run;
    }
    const auto images = device.Record().firmwareImages;
    if (images.size() != 1) {
        run.detail = "the simulated interface kept " + std::to_string(images.size()) + " images";
        return run;
    }
    run.detail = Compare(images[0], expected, "0x1A, zeros to the block end");
    run.ok = images[0] == expected;
    return run;
}

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/qv-xmodem-bench-XXXXXX";
        if (mkdtemp(name))
            m_path = name;
    }
    ~TempDir()
    {
        for (const char* file : {"image.bin", "received.bin", "sx.log", "rx.log"})
            unlink(File(file).c_str());
        if (!m_path.empty())
            rmdir(m_path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A raw pseudo-terminal; the parent closes the slave once a child has it.
class PtyPair {
public:
    PtyPair()
    {
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&m_master, &m_slave, nullptr, &raw, nullptr) != 0)
            m_master = m_slave = -1;
    }
    ~PtyPair()
    {
        CloseSlave();
        if (m_master >= 0)
            close(m_master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    bool Ok() const { return m_master >= 0; }
    int Master() const { return m_master; }
    int Slave() const { return m_slave; }
    void CloseSlave()
    {
        if (m_slave >= 0)
            close(m_slave);
        m_slave = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This process's environment without umockdev's preload: its wrappers around
// every read, write and ioctl would slow lrzsz down by two orders of magnitude.
std::vector<std::string> PlainEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_", 9) != 0)
            env.emplace_back(*e);
    return env;
}

// Runs program in dir with the given stdin and stdout, stderr to log.
pid_t Spawn(const std::string& dir, const std::vector<const char*>& argv, int in, int out, const char* log,
            const std::vector<int>& closeInChild)
{
    const std::vector<std::string> env = PlainEnvironment();
    std::vector<const char*> envp;
    for (const auto& e : env)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls until exec.
    setsid();
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    const int err = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0)
        dup2(err, 2);
    for (int fd : closeInChild)
        if (fd > 2)
            close(fd);
    execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    _exit(127);
}

// rx discards its pending input right after each reply byte, so bytes that
// reach it before that flush are lost and cost rx's 5 s timeout; sx on an
// unpaced pty answers within microseconds. The relay watches for the flush
// (packet mode on the master of rx's input pty) before it passes sx's next
// bytes on, and waits this long at most.
constexpr auto kFlushWait = std::chrono::milliseconds(20);

bool Exited(pid_t pid, bool& ok)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return false;
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}

void Kill(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Carries bytes between sx's pty and rx's two (rx reads one, writes the
// other, so that its final ACK survives the flush of its input tty at exit)
// until both programs have ended. The time runs from the start byte sx
// answered to rx's last reply.
class Relay {
public:
    Relay(int sx, int toRx, int fromRx) : m_sx(sx), m_toRx(toRx), m_fromRx(fromRx) {}

    bool Pump(pid_t sxPid, pid_t rxPid, Clock::time_point deadline, Run& run)
    {
        bool ok = true, sxDone = false, rxDone = false;
        while (!(sxDone && rxDone)) {
            if (Clock::now() > deadline) {
                Kill(sxPid);
                Kill(rxPid);
                return false;
            }
            Step();
            sxDone = sxDone || Exited(sxPid, ok);
            rxDone = rxDone || Exited(rxPid, ok);
        }
        run.seconds = std::chrono::duration<double>(m_lastReply - m_started).count();
        run.endSeconds = std::chrono::duration<double>(m_lastReply - m_replyBefore).count();
        run.naks = m_naks;
        run.unflushed = m_unflushed;
        return ok;
    }

private:
    enum { kFromRx, kRxStatus, kFromSx };

    void Step()
    {
        PassPending();
        pollfd fds[3] = {{m_open[kFromRx] ? m_fromRx : -1, POLLIN, 0},
                         {m_open[kRxStatus] ? m_toRx : -1, POLLIN | POLLPRI, 0},
                         {m_open[kFromSx] ? m_sx : -1, POLLIN, 0}};
        if (poll(fds, 3, 1) <= 0)
            return;
        unsigned char chunk[4096];
        ssize_t n[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            if (!fds[i].revents)
                continue;
            n[i] = ::read(fds[i].fd, chunk + i * 1024, 1024);
            // A pty whose other side has closed reads EIO: nothing more comes.
            if (n[i] == 0 || (n[i] < 0 && errno != EINTR && errno != EAGAIN))
                m_open[i] = false;
        }
        if (n[kFromRx] > 0)
            OnReply(chunk, size_t(n[kFromRx]));
        // In packet mode a lone status byte tells of the slave's flush.
        if (n[kRxStatus] > 0 && (chunk[1024] & TIOCPKT_FLUSHREAD))
            m_flushDue = false;
        if (n[kFromSx] > 0)
            OnSxBytes(chunk + 2048, size_t(n[kFromSx]));
    }

    void OnReply(const unsigned char* data, size_t size)
    {
        WriteAll(m_sx, data, size);
        m_replyBefore = m_lastReply;
        m_lastReply = Clock::now();
        if (m_sxStarted)
            m_naks += unsigned(std::count(data, data + size, CXfer::kNak));
    }

    void OnSxBytes(const unsigned char* data, size_t size)
    {
        if (!m_sxStarted)
            m_started = m_lastReply;
        m_sxStarted = true;
        if (m_pending.empty())
            m_heldSince = Clock::now();
        m_pending.insert(m_pending.end(), data, data + size);
    }

    void PassPending()
    {
        if (m_pending.empty())
            return;
        if (m_flushDue) {
            if (Clock::now() < m_heldSince + kFlushWait)
                return;
            ++m_unflushed;
        }
        WriteAll(m_toRx, m_pending.data(), m_pending.size());
        m_pending.clear();
        m_flushDue = true;
    }

    int m_sx;     // master of sx's pty
    int m_toRx;   // master of rx's input pty, in packet mode
    int m_fromRx; // master of rx's output pty
    bool m_open[3] = {true, true, true};
    Clock::time_point m_lastReply{};
    Clock::time_point m_replyBefore{};
    Clock::time_point m_started{};
    Clock::time_point m_heldSince{};
    bool m_sxStarted = false;
    bool m_flushDue = true; // rx flushes after its start byte too
    Bytes m_pending;        // from sx, held until rx's flush
    unsigned m_naks = 0;
    unsigned m_unflushed = 0;
};

Run SendWithSx(const Bytes& image)
{
    Run run;
    if (!*QV_SX_PROGRAM || !*QV_RX_PROGRAM) {
        run.detail = "lrzsz's sx or rx was not found at configure time (scripts/setup-deps installs lrzsz)";
        return run;
    }
    TempDir dir;
    if (!dir.Ok()) {
        run.detail = "cannot create a temporary folder";
        return run;
    }
    std::ofstream(dir.File("image.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    // rx reads one pty and writes another; the relay sees rx's input flushes
    // in packet mode.
    PtyPair sx, toRx, fromRx;
    int packetMode = 1;
    if (!sx.Ok() || !toRx.Ok() || !fromRx.Ok() || ioctl(toRx.Master(), TIOCPKT, &packetMode) != 0) {
        run.detail = "cannot open pseudo-terminals";
        return run;
    }
    const std::vector<int> fds{sx.Master(), sx.Slave(), toRx.Master(), toRx.Slave(), fromRx.Master(), fromRx.Slave()};
    // Restricted mode takes no absolute paths: both run in the folder.
    const pid_t sxPid =
        Spawn(dir.Path(), {QV_SX_PROGRAM, "-b", "-q", "image.bin", nullptr}, sx.Slave(), sx.Slave(), "sx.log", fds);
    const pid_t rxPid = Spawn(dir.Path(), {QV_RX_PROGRAM, "-b", "-q", "-c", "received.bin", nullptr}, toRx.Slave(),
                              fromRx.Slave(), "rx.log", fds);
    for (PtyPair* pty : {&sx, &toRx, &fromRx})
        pty->CloseSlave();
    if (sxPid < 0 || rxPid < 0) {
        for (pid_t pid : {sxPid, rxPid})
            if (pid > 0)
                Kill(pid);
        run.detail = "cannot start sx and rx";
        return run;
    }
    Relay relay(sx.Master(), toRx.Master(), fromRx.Master());
    const bool exited = relay.Pump(sxPid, rxPid, Clock::now() + std::chrono::seconds(300), run);

    const std::string got = ReadFile(dir.File("received.bin"));
    const Bytes received(got.begin(), got.end());
    const Bytes expected = PaddedBySx(image);
    run.detail = Compare(received, expected, "0x1A to the block end");
    run.ok = exited && received == expected;
    if (!exited)
        run.detail = "sx or rx failed; sx: " + ReadFile(dir.File("sx.log")) + " rx: " + ReadFile(dir.File("rx.log")) +
                     "; " + run.detail;
    return run;
}

bool ParseSize(int argc, char** argv, size_t& size)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--size" || i + 1 >= argc)
            return false;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[++i], &end, 10);
        // CXfer takes an int32_t length and counts 128 per block.
        if (*end || value == 0 || value > (1ull << 30))
            return false;
        size = size_t(value);
    }
    return true;
}

bool UnderUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev");
}

} // namespace

int main(int argc, char** argv)
{
    size_t size = 1 << 20;
    if (!ParseSize(argc, argv, size)) {
        std::fprintf(stderr, "usage: xmodem_bench [--size BYTES]   (1 to 1073741824 bytes, default 1048576)\n");
        return 2;
    }
    if (!UnderUmockdev()) {
        std::fprintf(stderr, "xmodem_bench must run under umockdev-wrapper: use scripts/bench\n");
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const Bytes image = RandomImage(size);
    const size_t blocks = image.size() / kBlockData + 1;
    std::printf("XMODEM benchmark: image of %zu bytes (%.1f KiB); CXfer sends %zu CRC blocks of 128 data bytes\n\n", size,
                size / 1024.0, blocks);

    std::printf("CXfer -> CHidPort -> simulated interface (full-speed HID: one 64-byte report per ms each way)\n");
    std::fflush(stdout);
    Run hid;
    try {
        hid = SendOverHid(image);
    } catch (const std::exception& e) {
        hid.detail = std::string("failed: ") + e.what();
    }
    const Bound bound;
    const double hidRate = KiBps(size, hid.seconds);
    std::printf("  elapsed       %.3f s\n", hid.seconds);
    std::printf("  throughput    %.2f KiB/s\n", hidRate);
    std::printf("  model bound   %.2f KiB/s (stop-and-wait, per 133-byte block %d output reports + %d ACK report:\n"
                "                %.0f ms per 128 bytes, %.3f s for this image)\n",
                BlockKiBps(bound.msPerBlock), bound.reportsOut, bound.reportsIn, bound.msPerBlock,
                blocks * bound.msPerBlock / 1000.0);
    std::printf("  ratio         %.3f of the bound\n", hidRate / BlockKiBps(bound.msPerBlock));
    std::printf("  link floor    %.2f KiB/s, ratio %.3f (the simulated link paces each direction on its own, so\n"
                "                the ACK can share the millisecond of the block's last report: %.0f ms per block)\n",
                BlockKiBps(bound.floorMsPerBlock), hidRate / BlockKiBps(bound.floorMsPerBlock),
                bound.floorMsPerBlock);
    std::printf("  %s\n\n", hid.detail.c_str());

    std::printf("lrzsz sx -> rx over pseudo-terminals (CRC, 128-byte blocks)\n");
    std::fflush(stdout);
    const Run sx = SendWithSx(image);
    std::printf("  elapsed       %.3f s (from the start byte sx answered to rx's last ACK), of which %.3f s\n"
                "                from the last block's ACK to the end (rx waits 1 s after EOT)\n",
                sx.seconds, sx.endSeconds);
    std::printf("  retries       %u NAKs from rx, %u writes to rx without waiting for its input flush\n", sx.naks,
                sx.unflushed);
    std::printf("  throughput    %.2f KiB/s, %.2f KiB/s without the time after the last block\n", KiBps(size, sx.seconds),
                KiBps(size, sx.seconds - sx.endSeconds));
    std::printf("  %s\n", sx.detail.c_str());
    return hid.ok && sx.ok ? 0 : 1;
}
