// The UDP port on real sockets inside the test's private network namespace.
#include "UdpPort.h"

#include "CancelSignal.h"
#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Link.h"

#include <Device.h>
#include <Frame.h>
#include <UdpFrontEnd.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Bytes = std::vector<unsigned char>;

// A plain socket standing in for a device (or a stranger) on the LAN.
class Endpoint {
public:
    explicit Endpoint(const char* address, uint16_t port = 777)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(address, port);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Endpoint() { close(fd_); }
    bool Ok() const { return ok_; }

    void SendToPort(const Bytes& data)
    {
        sockaddr_in to = Address("127.0.0.1", CUdpPort::kLocalPort);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram and its sender's port, or nothing within a second.
    bool Receive(Bytes& data, uint16_t& fromPort)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            return false;
        data.resize(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        data.resize(n < 0 ? 0 : size_t(n));
        fromPort = ntohs(from.sin_port);
        return n >= 0;
    }

private:
    static sockaddr_in Address(const char* address, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        return a;
    }
    int fd_ = -1;
    bool ok_ = false;
};

std::string TextOf(kzrutil::Throwable& e)
{
    return e.what();
}

long MillisSince(std::chrono::steady_clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Datagrams that sockets of this network namespace have taken in so far
// (the kernel counts a datagram when it is received, not when it arrives).
long DatagramsTakenIn()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    while (std::getline(snmp, line)) {
        std::istringstream fields(line);
        std::string heading, first;
        fields >> heading >> first;
        if (heading == "Udp:" && first != "InDatagrams")
            return std::stol(first);
    }
    return -1;
}

// The process's exit is reused by the next test.
struct ExitResetAtEnd {
    ~ExitResetAtEnd() { ExitSignal().Reset(); }
};

class UdpPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.Ok());
        port.SetPeer("127.0.0.2");
        port.SetTimeout(200);
        port.Open();
    }
    Endpoint device{"127.0.0.2"};
    CUdpPort port;
};

} // namespace

TEST_F(UdpPortTest, EachWriteIsOneDatagramFromLocalPort1777)
{
    const Bytes frame{0x53, 0x04, 0x16, 0x45};
    EXPECT_EQ(port.Write(frame.data(), int(frame.size())), 4);
    Bytes got;
    uint16_t from = 0;
    ASSERT_TRUE(device.Receive(got, from));
    EXPECT_EQ(got, frame);
    EXPECT_EQ(from, CUdpPort::kLocalPort);
}

TEST_F(UdpPortTest, ReadsSplitAndJoinDatagrams)
{
    CCapturedLog log;
    device.SendToPort({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    unsigned char got[10] = {};
    ASSERT_EQ(port.Read(got, 4), 4);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{0, 1, 2, 3}));
    port.SetTimeout(0);
    ASSERT_EQ(port.Read(got, 6), 6); // already buffered
    EXPECT_EQ(Bytes(got, got + 6), (Bytes{4, 5, 6, 7, 8, 9}));
    port.SetTimeout(1000);
    device.SendToPort({1, 2});
    device.SendToPort({3});
    ASSERT_EQ(port.Read(got, 3), 3);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(port.Read(got, 0), 0);
    EXPECT_FALSE(log.Contains("UDP socket read timed out"));
}

TEST_F(UdpPortTest, ATimeoutReturnsNothingAndKeepsWhatCame)
{
    CCapturedLog log;
    device.SendToPort({7});
    unsigned char got[2] = {};
    EXPECT_EQ(port.Read(got, 2), 0);
    EXPECT_TRUE(log.Contains("UDP socket read timed out"));
    device.SendToPort({8});
    ASSERT_EQ(port.Read(got, 2), 2);
    EXPECT_EQ(Bytes(got, got + 2), (Bytes{7, 8}));
}

TEST_F(UdpPortTest, ForeignSendersAreDroppedWithoutHoldingTheRead)
{
    Endpoint stranger("127.0.0.3");
    ASSERT_TRUE(stranger.Ok());
    std::atomic<bool> stop{false};
    // A steady stream from another host, for far longer than the read may wait.
    std::thread flood([&] {
        for (int i = 0; i < 400 && !stop; ++i) {
            stranger.SendToPort({0xEE});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    unsigned char got[1] = {};
    EXPECT_EQ(port.Read(got, 1), 0);
    EXPECT_LT(MillisSince(start), 2000);
    device.SendToPort({0x42});
    port.SetTimeout(1000);
    EXPECT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 0x42);
    stop = true;
    flood.join();
}

TEST_F(UdpPortTest, EmptyDatagramsAddNothingAndFailNoRead)
{
    Endpoint stranger("127.0.0.3");
    ASSERT_TRUE(stranger.Ok());
    stranger.SendToPort({});
    device.SendToPort({});
    device.SendToPort({0x42});
    port.SetTimeout(1000);
    unsigned char got[1] = {};
    ASSERT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 0x42);
    CCapturedLog log;
    port.SetTimeout(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(got, 1), 0); // the socket still waits as before
    EXPECT_GE(MillisSince(start), 250);
    EXPECT_TRUE(log.Contains("UDP socket read timed out"));
}

// Datagrams from the peer that do not complete the read give it no fresh
// wait: it ends once its timeout has passed since it began.
TEST_F(UdpPortTest, APeerThatKeepsSendingHoldsNoReadPastItsTimeout)
{
    const int timeout = 1000;
    const struct Case {
        const char* name;
        Bytes datagram;
        unsigned count;
    } cases[] = {
        {"empty datagrams", {}, 1},
        {"one byte at a time, fewer than asked for", {0x5A}, 1000},
    };
    port.Close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCapturedLog log;
        CUdpPort reader;
        reader.SetPeer("127.0.0.2");
        reader.SetTimeout(timeout);
        reader.Open();
        std::atomic<bool> returned{false};
        // Far more often than the timeout, and until the read has returned
        // (ten times the timeout at most, so that a held read still ends).
        std::thread peer([&] {
            for (int i = 0; i < 100 && !returned; ++i) {
                device.SendToPort(c.datagram);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::vector<unsigned char> got(c.count);
        const int result = reader.Read(got.data(), c.count);
        const long took = MillisSince(start);
        returned = true;
        peer.join();
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, timeout);
        EXPECT_LT(took, 3 * timeout);
        EXPECT_TRUE(log.Contains("UDP socket read timed out"));
    }
}

// The exit ends a read that waits for the peer at once, long before its timeout.
TEST_F(UdpPortTest, TheExitEndsAWaitingRead)
{
    ExitResetAtEnd resetAtEnd;
    CCapturedLog log;
    port.SetTimeout(60000);
    std::atomic<bool> tookItIn{false}, returned{false};
    std::chrono::steady_clock::time_point raisedAt;
    // The exit comes once the read has taken the peer's first datagram in,
    // so the read is then waiting for more.
    const long before = DatagramsTakenIn();
    ASSERT_GE(before, 0);
    std::thread utility([&] {
        device.SendToPort({0x01});
        while (DatagramsTakenIn() == before && !returned)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tookItIn = DatagramsTakenIn() != before;
        raisedAt = std::chrono::steady_clock::now();
        ExitSignal().Cancel();
    });
    unsigned char got[2] = {};
    const int result = port.Read(got, 2);
    const auto returnedAt = std::chrono::steady_clock::now();
    returned = true;
    utility.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(tookItIn) << "the read ended before it took the datagram in";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - raisedAt).count(), 10000);
    EXPECT_TRUE(log.Contains("UDP socket read timed out"));
    // The byte that came stays buffered.
    ExitSignal().Reset();
    port.SetTimeout(0);
    EXPECT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 0x01);
}

namespace {

std::atomic<int> g_signalsTaken{0};

extern "C" void CountSignal(int)
{
    ++g_signalsTaken;
}

// Installs a real handler for SIGUSR1 for the scope, with the flags given.
class SignalHandlerScope {
public:
    explicit SignalHandlerScope(int flags)
    {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &m_previous);
    }
    ~SignalHandlerScope() { sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

} // namespace

// Signals that reach the reading thread while the peer stays silent neither
// end the read early nor hold it past its timeout.
TEST_F(UdpPortTest, SignalsDuringAReadFromASilentPeerLeaveItsTimeout)
{
    const int timeout = 1000;
    // Long after the read should have ended: the peer then speaks, so that a
    // read held in the receive returns (with a byte) rather than hang the test.
    const auto release = std::chrono::milliseconds(timeout + 10000);
    const struct Case {
        const char* name;
        int flags;
    } cases[] = {{"without SA_RESTART", 0}, {"with SA_RESTART", SA_RESTART}};
    port.SetTimeout(timeout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalHandlerScope handler(c.flags);
        g_signalsTaken = 0;
        CCapturedLog log;
        const pthread_t reader = pthread_self();
        std::atomic<bool> returned{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread signaller([&] {
            while (!returned && std::chrono::steady_clock::now() - start < release) {
                pthread_kill(reader, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!returned)
                device.SendToPort({0x42});
        });
        int result = -1;
        unsigned char got[1] = {};
        EXPECT_NO_THROW(result = port.Read(got, 1));
        const long took = MillisSince(start);
        returned = true;
        signaller.join();
        EXPECT_EQ(result, 0);
        EXPECT_GE(took, timeout);
        EXPECT_LT(took, timeout + 10000);
        EXPECT_GE(g_signalsTaken.load(), 2) << "the signals reached the read";
        EXPECT_TRUE(log.Contains("UDP socket read timed out"));
        port.Open(); // a release byte that came too late goes with the old socket
    }
}

// A device that sends a valid reply in pieces, each in time for the read
// that waits for it but the whole later than the timeout: the reads after
// the request share one end, so the identify ends at the timeout from its
// request, however the reply is cut and whatever comes ahead of it.
TEST_F(UdpPortTest, AReplyInPiecesHoldsAnIdentifyNoLongerThanItsTimeout)
{
    const int timeout = 1000;
    const unsigned char checksum = 0x4D ^ 0x04 ^ 0xFE;
    const struct Case {
        const char* name;
        std::vector<Bytes> pieces;
    } cases[] = {
        {"header, code, checksum", {{0x4D, 0x04}, {0xFE}, {checksum}}},
        {"two stray bytes first", {{0x11, 0x22}, {0x4D}, {0x04}, {0xFE}, {checksum}}},
    };
    port.Close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCapturedLog log;
        CUdpPort udp;
        udp.SetPeer("127.0.0.2");
        udp.SetTimeout(timeout);
        udp.Open();
        CLink link;
        link.SetPort(&udp);
        std::mutex mutex;
        std::condition_variable ended;
        bool returned = false;
        const auto hasReturned = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return returned;
        };
        // Paced from the request's arrival; stops once the identify has ended.
        std::thread sender([&] {
            Bytes request;
            uint16_t from = 0;
            while (!device.Receive(request, from))
                if (hasReturned())
                    return;
            for (const Bytes& piece : c.pieces) {
                std::unique_lock<std::mutex> lock(mutex);
                if (ended.wait_for(lock, std::chrono::milliseconds(900), [&] { return returned; }))
                    return;
                device.SendToPort(piece);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        bool failed = false;
        try {
            link.Identify();
        } catch (kzrutil::Exception&) {
            failed = true;
        }
        const long took = MillisSince(start);
        {
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        ended.notify_all();
        sender.join();
        EXPECT_TRUE(failed) << "the reply was whole only after the timeout";
        EXPECT_LT(took, 1600);
        EXPECT_TRUE(log.Contains("UDP socket read timed out"));
    }
}

TEST_F(UdpPortTest, AnOversizedDatagramIsCutTo512Bytes)
{
    CCapturedLog log;
    device.SendToPort(Bytes(600, 0x11));
    std::vector<unsigned char> got(513);
    EXPECT_EQ(port.Read(got.data(), 512), 512);
    EXPECT_EQ(port.Read(got.data(), 1), 0);
    EXPECT_TRUE(log.Contains("UDP datagram of 600 bytes cut to 512"));
}

TEST_F(UdpPortTest, ClosedPortsFailWithSocketClosed)
{
    port.Close();
    port.Close();
    unsigned char b[1] = {0};
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                port.Write(b, 1);
            else
                port.Read(b, 1);
            FAIL();
        } catch (kzrutil::IOException& e) {
            EXPECT_EQ(TextOf(e), "Socket closed");
            EXPECT_EQ(e.getCode(), -1);
        }
    }
}

TEST_F(UdpPortTest, ReopeningBindsPort1777Again)
{
    port.Open();
    port.Open();
    CUdpPort second;
    second.SetPeer("127.0.0.2");
    second.Open(); // address reuse: a new port binds at once
    second.Close();
    device.SendToPort({5});
    unsigned char got[1] = {};
    port.SetTimeout(1000);
    ASSERT_EQ(port.Read(got, 1), 1);
    EXPECT_EQ(got[0], 5);
}

TEST(UdpPortAgainstTheSimulator, IdentifyIsAnsweredFromTheDevicesAddress)
{
    sim::Device device;
    sim::UdpFrontEnd lan;
    lan.Add("127.0.0.2", device);
    lan.Start();
    CUdpPort port;
    port.SetPeer("127.0.0.2");
    port.SetTimeout(2000);
    port.Open();
    const sim::Bytes identify = sim::EncodeFrame('S', 0x16, {});
    port.Write(identify.data(), int(identify.size()));
    unsigned char reply[4] = {};
    ASSERT_EQ(port.Read(reply, 4), 4);
    EXPECT_EQ(sim::Bytes(reply, reply + 4), sim::EncodeFrame('M', 0xFE, {}));
    EXPECT_EQ(device.Record().beeps, 1u);
}
