// XMODEM senders side by side on one transport: CXfer and lrzsz's sx each
// send the same image over a raw pseudo-terminal, through the same relay, to
// the same receiver, lrzsz's rx.
//
// Run it through scripts/bench. It must not run under umockdev-wrapper: its
// wrappers around every read, write and ioctl would slow both senders down.

#include "BenchSupport.h"
#include "Exceptions.h"
#include "LinkBounds.h"
#include "Port.h"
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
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

using namespace bench;

constexpr int kRounds = 5;

struct Run {
    bool ok = false;
    double seconds = 0;
    double endSeconds = 0;  // of it, the time from the last block's ACK to the end
    unsigned naks = 0;      // blocks the receiver asked for again
    unsigned unflushed = 0; // writes to the receiver before its input flush was seen
    std::string detail;     // what went wrong, or how the data compared
};

// What sx sends: the image, 0x1A to the block end.
Bytes PaddedBySx(const Bytes& image)
{
    Bytes padded = image;
    padded.resize((image.size() + kXmodemData - 1) / kXmodemData * kXmodemData, 0x1A);
    return padded;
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

// Carries bytes between the sender's pty and rx's two (rx reads one, writes the
// other, so that its final ACK survives the flush of its input tty at exit)
// until both have ended. The time runs from the start byte the sender
// answered to rx's last reply.
class Relay {
public:
    Relay(int sx, int toRx, int fromRx) : m_sx(sx), m_toRx(toRx), m_fromRx(fromRx) {}

    // senderDone(ok) tells whether the sender has ended, and clears ok when
    // it failed; stopSender ends it at the deadline.
    bool Pump(const std::function<bool(bool&)>& senderDone, const std::function<void()>& stopSender, pid_t rxPid,
              Clock::time_point deadline, Run& run)
    {
        bool ok = true, sxDone = false, rxDone = false;
        while (!(sxDone && rxDone)) {
            if (Clock::now() > deadline) {
                Kill(rxPid);
                stopSender();
                return false;
            }
            Step();
            sxDone = sxDone || senderDone(ok);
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

    int m_sx;     // master of the sender's pty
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

// A CPort on the slave side of a pseudo-terminal, where sx has its stdin and
// stdout: all-or-nothing reads within the timeout, whole writes.
class PtyPort : public CPort {
public:
    explicit PtyPort(int fd) : m_fd(fd) {}
    const char* getClassName() const override { return "PtyPort"; }
    void SetTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int Timeout() const override { return m_timeout; }
    void Open() override {}
    void Close() override {}
    int Read(unsigned char* buffer, unsigned count) override
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeout);
        while (m_received.size() < count && !m_abort) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0)
                break;
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, int(left)) <= 0)
                continue;
            unsigned char chunk[1024];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0)
                m_received.insert(m_received.end(), chunk, chunk + n);
        }
        if (m_received.size() < count)
            return 0;
        std::copy(m_received.begin(), m_received.begin() + count, buffer);
        m_received.erase(m_received.begin(), m_received.begin() + count);
        return int(count);
    }
    int Write(const unsigned char* data, int count) override
    {
        if (m_abort || !WriteAll(m_fd, data, size_t(count)))
            throw kzrutil::IOException("pty write failed");
        return count;
    }
    // Ends a transfer that its receiver has left.
    void Abort() { m_abort = true; }

private:
    int m_fd;
    int m_timeout = 3000;
    std::deque<unsigned char> m_received;
    std::atomic<bool> m_abort{false};
};

// Starts a sender on the slave of its pty (the image is image.bin in dir);
// done(ok) tells whether it has ended and clears ok when it failed; stop
// ends it at the deadline; finish waits for it and releases what it holds.
struct Sender {
    std::function<bool(const TempDir& dir, PtyPair& pty, const std::vector<int>& fds)> start;
    std::function<bool(bool& ok)> done;
    std::function<void()> stop;
    std::function<void()> finish;
};

Run SendToRx(const Bytes& image, const Bytes& expected, const char* padding, Sender sender)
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
    PtyPair senderPty, toRx, fromRx;
    int packetMode = 1;
    if (!senderPty.Ok() || !toRx.Ok() || !fromRx.Ok() || ioctl(toRx.Master(), TIOCPKT, &packetMode) != 0) {
        run.detail = "cannot open pseudo-terminals";
        return run;
    }
    const std::vector<int> fds{senderPty.Master(), senderPty.Slave(), toRx.Master(),
                               toRx.Slave(),       fromRx.Master(),   fromRx.Slave()};
    // Restricted mode takes no absolute paths: rx runs in the folder.
    const pid_t rxPid = Spawn(dir.Path(), {QV_RX_PROGRAM, "-b", "-q", "-c", "received.bin", nullptr}, toRx.Slave(),
                              fromRx.Slave(), "rx.log", fds);
    toRx.CloseSlave();
    fromRx.CloseSlave();
    if (rxPid < 0 || !sender.start(dir, senderPty, fds)) {
        if (rxPid > 0)
            Kill(rxPid);
        sender.finish();
        run.detail = "cannot start the sender and rx";
        return run;
    }
    Relay relay(senderPty.Master(), toRx.Master(), fromRx.Master());
    const bool exited = relay.Pump(sender.done, sender.stop, rxPid, Clock::now() + std::chrono::seconds(300), run);
    sender.finish();

    const std::string got = ReadFile(dir.File("received.bin"));
    const Bytes received(got.begin(), got.end());
    run.detail = Compare(received, expected, padding);
    run.ok = exited && received == expected;
    if (!exited)
        run.detail = "the sender or rx failed; sx: " + ReadFile(dir.File("sx.log")) +
                     " rx: " + ReadFile(dir.File("rx.log")) + "; " + run.detail;
    return run;
}

Run SendWithSx(const Bytes& image)
{
    pid_t sxPid = -1;
    Sender sx;
    sx.start = [&](const TempDir& dir, PtyPair& pty, const std::vector<int>& fds) {
        sxPid = Spawn(dir.Path(), {QV_SX_PROGRAM, "-b", "-q", "image.bin", nullptr}, pty.Slave(), pty.Slave(),
                      "sx.log", fds);
        pty.CloseSlave();
        return sxPid > 0;
    };
    sx.done = [&](bool& ok) { return Exited(sxPid, ok); };
    sx.stop = [&] { Kill(sxPid); };
    sx.finish = [] {};
    return SendToRx(image, PaddedBySx(image), "0x1A to the block end", sx);
}

// CXfer as the update session runs it: strict, 3000 ms read timeout.
Run SendWithXfer(const Bytes& image)
{
    std::unique_ptr<PtyPort> port;
    std::thread thread;
    std::atomic<bool> ended{false};
    int32_t result = 0;
    const Bytes expected = PaddedByXfer(image);
    Sender xfer;
    xfer.start = [&](const TempDir&, PtyPair& pty, const std::vector<int>&) {
        port = std::make_unique<PtyPort>(pty.Slave());
        thread = std::thread([&] {
            try {
                CXfer sender;
                sender.SetStrict(true);
                result = sender.Send(port.get(), image.data(), int32_t(image.size()));
            } catch (const kzrutil::IOException&) {
                result = -100;
            }
            ended = true;
        });
        return true;
    };
    xfer.done = [&](bool& ok) {
        if (!ended)
            return false;
        ok = ok && result == int32_t(expected.size());
        return true;
    };
    xfer.stop = [&] { port->Abort(); };
    xfer.finish = [&] {
        if (thread.joinable())
            thread.join();
    };
    Run run = SendToRx(image, expected, "0x1A, zeros to the block end", xfer);
    if (result != int32_t(expected.size()))
        run.detail = "CXfer::Send returned " + std::to_string(result) + "; " + run.detail;
    return run;
}

void Print(const char* title, const Run& run, size_t size)
{
    std::printf("%s\n", title);
    std::printf("  elapsed       %.3f s (from the start byte the sender answered to rx's last reply), of which\n"
                "                %.3f s from the last block's ACK to the end (rx waits 1 s after EOT)\n",
                run.seconds, run.endSeconds);
    std::printf("  retries       %u NAKs from rx, %u writes to rx without waiting for its input flush\n", run.naks,
                run.unflushed);
    std::printf("  throughput    %.2f KiB/s, %.2f KiB/s without the time after the last block\n",
                KiBps(size, run.seconds), KiBps(size, run.seconds - run.endSeconds));
    std::printf("  %s\n", run.detail.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    size_t size = 256 * 1024;
    if (!ParseSize(argc, argv, size)) {
        std::fprintf(stderr, "usage: xmodem_pty_bench [--size BYTES]   (1 to 1073741824 bytes, default 262144)\n");
        return 2;
    }
    if (UnderUmockdev()) {
        std::fprintf(stderr, "xmodem_pty_bench must not run under umockdev-wrapper: use scripts/bench\n");
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning); // CXfer's NAK lines would slow it down

    const Bytes image = RandomImage(size);
    std::printf("XMODEM senders over a raw pseudo-terminal to lrzsz rx (CRC, 128-byte blocks), image of %zu bytes\n"
                "(%.1f KiB); the same relay carries both and holds each block until rx has flushed its input.\n"
                "%d rounds, the two senders taking turns; each one's fastest round is shown (the others were\n"
                "slowed by the machine's other work)\n\n",
                size, size / 1024.0, kRounds);
    // The fastest round: the time without rx's wait after EOT.
    auto blocksTime = [](const Run& run) { return run.seconds - run.endSeconds; };
    Run xfer, sx;
    std::string xferRounds, sxRounds;
    for (int round = 0; round < kRounds; ++round) {
        const Run x = SendWithXfer(image);
        const Run s = SendWithSx(image);
        xferRounds += " " + std::to_string(blocksTime(x)).substr(0, 5);
        sxRounds += " " + std::to_string(blocksTime(s)).substr(0, 5);
        if (round == 0 || !x.ok || (xfer.ok && blocksTime(x) < blocksTime(xfer)))
            xfer = x;
        if (round == 0 || !s.ok || (sx.ok && blocksTime(s) < blocksTime(sx)))
            sx = s;
    }
    Print("CXfer -> pty -> rx", xfer, size);
    Print("lrzsz sx -> pty -> rx", sx, size);
    std::printf("CXfer against sx, same receiver and transport (rounds, without the end: CXfer%s s; sx%s s)\n",
                xferRounds.c_str(), sxRounds.c_str());
    PrintRatio("time", xfer.seconds, sx.seconds, "s", "sx");
    PrintRatio("w/o end", blocksTime(xfer), blocksTime(sx), "s", "sx");
    return xfer.ok && sx.ok ? 0 : 1;
}
