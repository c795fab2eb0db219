// LAN discovery, identify and the web app on the real main window, with
// simulated devices and sockets of the test's own on port 777 inside the
// test's private network namespace.
#include "AppDrivingTest.h"
#include "DiscoveryPort.h"
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "ModalDialogTracker.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"
#include "platform/Browser.h"

#include "EventLoopHelpers.h"

#include <Device.h>
#include <UdpFrontEnd.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

const Bytes kRequest{0x53, 0x04, 0x04, 0x53};

sockaddr_in Address(const char* address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A socket of the test's own on the LAN: it stands in for a device that sends
// crafted replies, or captures what the utility sends.
class Endpoint {
public:
    struct Datagram {
        Bytes data;
        uint16_t fromPort = 0;
        std::string to; // the destination address
        Clock::time_point at;
    };

    explicit Endpoint(const char* address, uint16_t port = 777)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        const sockaddr_in a = Address(address, port);
        m_ok = bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~Endpoint() { close(m_fd); }
    bool Ok() const { return m_ok; }

    void SendToUtility(const Bytes& data)
    {
        const sockaddr_in to = Address("127.0.0.1", 2777);
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Takes whatever has arrived, without waiting.
    const std::vector<Datagram>& Drain()
    {
        for (;;) {
            Datagram d;
            d.data.resize(2048);
            sockaddr_in from{};
            char control[256];
            iovec io{d.data.data(), d.data.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_fd, &msg, 0);
            if (n < 0)
                break;
            d.at = Clock::now();
            d.data.resize(size_t(n));
            d.fromPort = ntohs(from.sin_port);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    char text[INET_ADDRSTRLEN] = "";
                    const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
                    inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
                    d.to = text;
                }
            m_received.push_back(std::move(d));
        }
        return m_received;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::vector<Datagram> m_received;
};

// The serial-number reply frame a device sends: 'M', 12, 0x04, prefix, range,
// the serial big-endian, the last group, the checksum.
Bytes SerialReply(unsigned char prefix, uint32_t serial, unsigned char code = 0x04, unsigned char range = 0)
{
    Bytes frame{'M', 12, code, prefix, range, static_cast<unsigned char>(serial >> 24),
                static_cast<unsigned char>(serial >> 16), static_cast<unsigned char>(serial >> 8),
                static_cast<unsigned char>(serial), 0x12, 0xAB};
    unsigned char sum = 0;
    for (unsigned char b : frame)
        sum ^= b;
    frame.push_back(sum);
    return frame;
}

using discovery_port::DiscoveryQueue;
using discovery_port::SDiscoveryQueue;

// Sends data to the utility's discovery port from the local address source,
// whatever address the socket is bound to.
void SendFrom(int fd, const in_addr& source, const Bytes& data)
{
    sockaddr_in to = Address("127.0.0.1", 2777);
    iovec io{const_cast<unsigned char*>(data.data()), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = source;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    sendmsg(fd, &msg, 0);
}

// Hosts on the LAN that answer every request with the same kReplies distinct
// serial-number replies (prefix 7, numbers 1 to kReplies), reply n from
// source (n - 1) % sources, at SourceAddress of that index. They send them in
// small batches and wait until the utility has read each batch, so that none
// is lost in the utility's receive buffer and the counts are exact. With a
// hold, their first answer, after kBeforeHold replies, keeps repeating its
// first reply until released: the flood goes on for as long as the test needs.
class FloodingHost {
public:
    static constexpr uint32_t kReplies = 8000;
    static constexpr uint32_t kBeforeHold = 1000;
    static constexpr uint32_t kBatch = 50;
    enum class Hold { None, FirstAnswer };

    // 127.0.1.1 to 127.0.1.200, then 127.0.2.1 and on.
    static std::string SourceAddress(unsigned index)
    {
        return "127.0." + std::to_string(1 + index / 200) + "." + std::to_string(1 + index % 200);
    }

    explicit FloodingHost(unsigned sources = 1, Hold hold = Hold::None) : m_hold(hold == Hold::FirstAnswer)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in any = Address("0.0.0.0", 777);
        m_ok = bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && pipe2(m_wake, O_CLOEXEC) == 0;
        for (unsigned i = 0; i < sources; ++i)
            m_sources.push_back(Address(SourceAddress(i).c_str(), 0).sin_addr);
        if (m_ok)
            m_thread = std::thread([this] { Run(); });
    }
    ~FloodingHost()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            const char stop = 's';
            (void)!write(m_wake[1], &stop, 1);
            m_thread.join();
        }
        close(m_wake[0]);
        close(m_wake[1]);
        close(m_fd);
    }
    bool Ok() const { return m_ok; }
    // Requests before this are read and left unanswered.
    void Arm() { m_armed = true; }
    void Release() { m_released = true; }
    bool Holding() const { return m_holding; }
    unsigned Ignored() const { return m_ignored; }
    // Requests answered in full, every reply read by the utility.
    unsigned Answered() const { return m_answered; }

private:
    void Run()
    {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            unsigned char request[64];
            if (recv(m_fd, request, sizeof request, 0) < 0)
                continue;
            if (!m_armed) {
                ++m_ignored;
                continue;
            }
            Answer(m_hold && m_answered == 0);
            if (m_stop)
                return;
            ++m_answered;
        }
    }
    void Answer(bool withHold)
    {
        for (uint32_t n = 0; n < kReplies && !m_stop;) {
            if (withHold && n == kBeforeHold)
                Hold();
            for (uint32_t k = 0; k < kBatch && n < kReplies; ++k, ++n)
                Send(n, SerialReply(7, n + 1));
            WaitUntilRead();
        }
    }
    void Hold()
    {
        m_holding = true;
        while (!m_released && !m_stop) {
            for (uint32_t k = 0; k < kBatch; ++k)
                Send(0, SerialReply(7, 1));
            WaitUntilRead();
        }
        m_holding = false;
    }
    // Reply index n goes out from its source's address.
    void Send(uint32_t n, const Bytes& reply) { SendFrom(m_fd, m_sources[n % m_sources.size()], reply); }
    void WaitUntilRead()
    {
        while (!m_stop && DiscoveryQueue().waiting > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const bool m_hold;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    std::vector<in_addr> m_sources;
    std::atomic<bool> m_stop{false}, m_armed{false}, m_released{false}, m_holding{false};
    std::atomic<unsigned> m_ignored{0}, m_answered{0};
    std::thread m_thread;
};

// The serial-number payload of a simulated device: prefix 1, number n.
void SetSerial(sim::Device& device, uint32_t n)
{
    device.Update([n](sim::DeviceData& d) {
        d.serial = {0x01, 0x00, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x12, 0xAB};
    });
}

// Records the modal dialogs that would open and answers them at once.
class AnsweringModalHook : public wxModalDialogHook {
public:
    struct Shown {
        wxString message;
        wxString title;
        wxWindow* parent;
        long style;
    };
    AnsweringModalHook() { Register(); }
    std::vector<Shown> shown;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        shown.push_back({box ? box->GetMessage() : wxString(), dialog->GetTitle(), dialog->GetParent(),
                         box ? box->GetMessageDialogStyle() : 0});
        return wxID_OK;
    }
};

class MainFrameDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600)); }
    void TearDown() override
    {
        SetBrowserLauncher(nullptr);
        m_frame->Shutdown();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    wxListBox* List() const { return static_cast<wxListBox*>(m_frame->FindWindow(MainFrame::ID_DEVICE_LIST)); }
    std::vector<wxString> Entries() const
    {
        std::vector<wxString> entries;
        for (unsigned i = 0; i < List()->GetCount(); ++i)
            entries.push_back(List()->GetString(i));
        return entries;
    }
    std::set<wxString> EntrySet() const
    {
        const std::vector<wxString> entries = Entries();
        return {entries.begin(), entries.end()};
    }
    bool Enabled(int id) const { return m_frame->FindWindow(id)->IsEnabled(); }

    // The value label beside "IP Address", which the USB poll fills.
    void SetIpLabel(const wxString& text)
    {
        std::vector<wxWindow*> pending{m_frame};
        while (!pending.empty()) {
            wxWindow* w = pending.back();
            pending.pop_back();
            auto* label = dynamic_cast<wxStaticText*>(w);
            if (label && label->GetLabel() == "IP Address") {
                auto* value = dynamic_cast<wxStaticText*>(label->GetNextSibling());
                ASSERT_NE(value, nullptr);
                value->SetLabel(text);
                return;
            }
            for (wxWindow* child : w->GetChildren())
                pending.push_back(child);
        }
        FAIL() << "no IP Address label";
    }

    void Click(int id)
    {
        wxWindow* button = m_frame->FindWindow(id);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    // What the toolkit sends when the user picks (or double-clicks) an entry.
    void UserSelects(int index, wxEventType type = wxEVT_LISTBOX)
    {
        List()->SetSelection(index);
        wxCommandEvent event(type, MainFrame::ID_DEVICE_LIST);
        event.SetEventObject(List());
        event.SetInt(index);
        if (index != wxNOT_FOUND)
            event.SetString(List()->GetString(index));
        List()->GetEventHandler()->ProcessEvent(event);
    }

    // Sends a reply from a sender of the test's own and waits until it is listed.
    void ListReplyFrom(Endpoint& sender, const Bytes& reply, const wxString& entry)
    {
        sender.SendToUtility(reply);
        ASSERT_TRUE(RunEventLoopUntil([&] { return List()->FindString(entry) != wxNOT_FOUND; })) << entry;
    }

    void RecordBrowser()
    {
        SetBrowserLauncher([this](const wxString& url) {
            m_opened.push_back(url);
            return true;
        });
    }

    MainFrame* m_frame = nullptr;
    std::vector<wxString> m_opened;
};

size_t CountRecords(const CCapturedLog& log, const std::string& text, wxLogLevel level)
{
    const auto records = log.Records();
    return size_t(std::count_if(records.begin(), records.end(),
                                [&](const CCapturedLog::Record& r) { return r.text == text && r.level == level; }));
}

TEST(MainFrameDiscoverySocket, SetUpOnPort2777OrLoggedAsFailed)
{
    {
        CCapturedLog log;
        auto* frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600));
        EXPECT_EQ(CountRecords(log, "Socket setup OK.", wxLOG_Message), 1u);
        EXPECT_EQ(CountRecords(log, "Socket option failed.", wxLOG_Error), 0u);
        frame->Shutdown();
        ASSERT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }
    // Port 2777 taken: the window works without discovery, and says why.
    const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = Address("0.0.0.0", 2777);
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    CCapturedLog log;
    auto* frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600));
    EXPECT_EQ(CountRecords(log, "Failed to create socket.", wxLOG_Error), 1u);
    frame->StartLanScan();
    EXPECT_EQ(CountRecords(log, "Starting scan.", wxLOG_Message), 1u);
    EXPECT_EQ(CountRecords(log, "Socket not OK.", wxLOG_Message), 1u) << "the broadcast only: the label is empty";
    frame->SendUnicastProbe("127.0.0.5", nullptr);
    EXPECT_EQ(CountRecords(log, "Socket is NULL.", wxLOG_Message), 1u);
    frame->Shutdown();
    ASSERT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    close(taken);
}

TEST_F(MainFrameDiscoveryTest, WireBytesTwiceToBroadcastAndTheIpLabelsAddress)
{
    Endpoint broadcast("0.0.0.0");
    Endpoint unicast("127.0.0.5");
    ASSERT_TRUE(broadcast.Ok() && unicast.Ok());
    SetIpLabel("127.0.0.5");
    CCapturedLog log;
    m_frame->StartLanScan();
    ASSERT_TRUE(RunEventLoopUntil([&] { return broadcast.Drain().size() >= 2 && unicast.Drain().size() >= 2; }));
    RunEventLoopFor(700); // the repeat is not repeated
    const auto& b = broadcast.Drain();
    const auto& u = unicast.Drain();
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(u.size(), 2u);
    for (const auto* d : {&b[0], &b[1], &u[0], &u[1]}) {
        EXPECT_EQ(d->data, kRequest);
        EXPECT_EQ(d->fromPort, 2777);
    }
    EXPECT_EQ(b[0].to, "255.255.255.255");
    EXPECT_EQ(b[1].to, "255.255.255.255");
    EXPECT_EQ(u[0].to, "127.0.0.5");
    // Timers never fire early: the repeat comes a full 500 ms after the start.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(b[1].at - b[0].at).count(), 480);
    EXPECT_EQ(CountRecords(log, "Starting scan.", wxLOG_Message), 1u);
}

TEST_F(MainFrameDiscoveryTest, OnlyTheBroadcastWithoutADottedAddressInTheIpLabel)
{
    Endpoint broadcast("0.0.0.0");
    ASSERT_TRUE(broadcast.Ok());
    // Whatever else the label reads is sent nowhere, and no name is looked up.
    for (const wxString& label : {wxString::FromUTF8("Connecting…"), wxString(), wxString("localhost")}) {
        SCOPED_TRACE(label.utf8_string());
        SetIpLabel(label);
        const size_t before = broadcast.Drain().size();
        m_frame->StartLanScan();
        ASSERT_TRUE(RunEventLoopUntil([&] { return broadcast.Drain().size() >= before + 2; }));
        RunEventLoopFor(200);
        const auto& all = broadcast.Drain();
        ASSERT_EQ(all.size(), before + 2) << "a unicast to the any-address socket would show here";
        for (size_t i = before; i < all.size(); ++i)
            EXPECT_EQ(all[i].to, "255.255.255.255");
    }
}

TEST_F(MainFrameDiscoveryTest, RoundListsEachDeviceOnceAlthoughItAnswersEveryRequest)
{
    sim::Device first, second, twin;
    SetSerial(first, 123456);
    SetSerial(second, 654321);
    SetSerial(twin, 123456); // the same serial number at another address
    sim::UdpFrontEnd lan;
    lan.Add("127.0.0.2", first);
    lan.Add("127.0.0.3", second);
    lan.Add("127.0.0.4", twin);
    lan.Start();
    SetIpLabel("127.0.0.2");
    m_frame->StartLanScan();
    ASSERT_TRUE(RunEventLoopUntil([&] {
        return lan.Received("127.0.0.2").size() == 4 && lan.Received("127.0.0.3").size() == 2 &&
               lan.Received("127.0.0.4").size() == 2 && List()->GetCount() == 3;
    })) << List()->GetCount();
    RunEventLoopFor(200); // the last answers have been handled
    EXPECT_EQ(EntrySet(), std::set<wxString>({"QV1 123 456 : 127.0.0.2", "QV1 654 321 : 127.0.0.3",
                                              "QV1 123 456 : 127.0.0.4"}));
    EXPECT_EQ(List()->GetSelection(), 0);
    EXPECT_TRUE(Enabled(MainFrame::ID_IDENTIFY));
    EXPECT_TRUE(Enabled(MainFrame::ID_WEB_APP));
    // A new round starts from an empty list; the buttons stay as they were.
    lan.Stop();
    m_frame->StartLanScan();
    EXPECT_EQ(List()->GetCount(), 0u);
    EXPECT_TRUE(Enabled(MainFrame::ID_IDENTIFY));
}

size_t CountStartingWith(const CCapturedLog& log, const std::string& prefix)
{
    const auto records = log.Records();
    return size_t(std::count_if(records.begin(), records.end(),
                                [&](const CCapturedLog::Record& r) { return r.text.rfind(prefix, 0) == 0; }));
}

// The round's drop lines: "Device list full: ..." and "Other serial numbers
// from listed addresses: ...".
size_t CountDropLines(const CCapturedLog& log)
{
    const auto records = log.Records();
    const std::string end = " replies dropped.";
    return size_t(std::count_if(records.begin(), records.end(), [&](const CCapturedLog::Record& r) {
        return r.text.size() >= end.size() && r.text.compare(r.text.size() - end.size(), end.size(), end) == 0;
    }));
}

// The drop lines of `rounds` ended rounds: each line once a round, at warning
// level, and no other.
void ExpectRoundEndedWith(const CCapturedLog& log, const std::vector<std::string>& lines, size_t rounds)
{
    for (const std::string& line : lines)
        EXPECT_EQ(CountRecords(log, line, wxLOG_Warning), rounds) << line;
    EXPECT_EQ(CountDropLines(log), rounds * lines.size());
}

// The kernel dropped none of a flood's replies, so its counts are exact, and
// the shutdown ends the second round with its own drop lines.
void ExpectSecondRoundEndsWithItsDrops(MainFrame* frame, const CCapturedLog& log, const std::vector<std::string>& lines)
{
    const SDiscoveryQueue queue = DiscoveryQueue();
    ASSERT_TRUE(queue.found);
    EXPECT_EQ(queue.drops, 0u) << "the kernel lost replies: the counts above do not hold";
    frame->Shutdown();
    ExpectRoundEndedWith(log, lines, 2);
}

TEST_F(MainFrameDiscoveryTest, FloodOfDistinctRepliesStopsAt256AndEachRoundLogsItsDropsOnce)
{
    // 400 hosts, each listed once at most: the cap is what stops the list.
    FloodingHost host(400, FloodingHost::Hold::FirstAnswer);
    ASSERT_TRUE(host.Ok());
    m_frame->SetPollPeriods(3600000, 3600000, 3600000); // no USB poll meanwhile
    RecordBrowser();
    CCapturedLog log;
    m_frame->Show();
    m_frame->Raise();
    wxWindow* webApp = m_frame->FindWindow(MainFrame::ID_WEB_APP);
    // Showing starts a round of two requests, which the host lets pass.
    ASSERT_TRUE(RunEventLoopUntil([&] { return webApp->IsShownOnScreen() && host.Ignored() >= 2; }));
    host.Arm();
    m_frame->StartLanScan();
    ASSERT_TRUE(RunEventLoopUntil([&] { return host.Holding() || List()->GetCount() > 256; }));
    ASSERT_EQ(List()->GetCount(), 256u);

    // A real click while the host keeps sending: the window still answers.
    wxUIActionSimulator input;
    input.MouseMove(webApp->GetScreenRect().GetPosition() + wxPoint(webApp->GetSize().x / 2, webApp->GetSize().y / 2));
    input.MouseClick();
    EXPECT_TRUE(RunEventLoopUntil([&] { return !m_opened.empty(); }));
    EXPECT_EQ(m_opened, std::vector<wxString>({"http://127.0.1.1"}));
    EXPECT_TRUE(host.Holding());
    host.Release();

    // Each answer: the first reply of 256 hosts listed or already there; the
    // other 7744 dropped. The full list drops the 144 other hosts' 20 replies
    // each (2880); the listed hosts' 19 later ones each (4864) are other
    // serial numbers from listed addresses. Two answers a round.
    const std::vector<std::string> dropped = {"Device list full: 5760 replies dropped.",
                                              "Other serial numbers from listed addresses: 9728 replies dropped."};
    ASSERT_TRUE(RunEventLoopUntil([&] { return host.Answered() == 2; }, 120000));
    EXPECT_EQ(List()->GetCount(), 256u);
    EXPECT_EQ(List()->GetString(0), "QV7 000 001 : 127.0.1.1");
    EXPECT_EQ(List()->GetString(255), "QV7 000 256 : 127.0.2.56");
    EXPECT_EQ(CountDropLines(log), 0u) << "the round is still open";
    m_frame->StartLanScan(); // ends the round
    ExpectRoundEndedWith(log, dropped, 1);
    ASSERT_TRUE(RunEventLoopUntil([&] { return host.Answered() == 4; }, 120000));
    EXPECT_EQ(List()->GetCount(), 256u);
    EXPECT_EQ(List()->GetSelection(), 0);
    ExpectSecondRoundEndsWithItsDrops(m_frame, log, dropped);
}

// One host floods every request with 8000 serial numbers while three devices
// answer 2, 20 and 300 ms after each request.
TEST_F(MainFrameDiscoveryTest, FloodFromOneHostLeavesRoomForTheDevicesInEveryRound)
{
    FloodingHost host;
    ASSERT_TRUE(host.Ok());
    m_frame->SetPollPeriods(3600000, 3600000, 3600000); // no USB poll meanwhile
    const struct {
        const char* address;
        uint32_t serial;
        unsigned delayMs;
    } answering[] = {{"127.0.0.2", 2, 2}, {"127.0.0.3", 20, 20}, {"127.0.0.4", 300, 300}};
    sim::Device devices[3];
    sim::UdpFrontEnd lan;
    for (size_t i = 0; i < 3; ++i) {
        SetSerial(devices[i], answering[i].serial);
        devices[i].InjectFault(
            sim::Fault::On(sim::Fault::Kind::Delay, 0x53, 0x04).DelayMs(answering[i].delayMs).Times(0));
        lan.Add(answering[i].address, devices[i]);
    }
    lan.Start();
    const std::vector<wxString> expected = {"QV7 000 001 : 127.0.1.1", "QV1 000 002 : 127.0.0.2",
                                            "QV1 000 020 : 127.0.0.3", "QV1 000 300 : 127.0.0.4"};
    // Waits until each has been asked `requests` times in all and every entry
    // is there, or there are more entries than addresses.
    auto everyoneListed = [&](unsigned requests) {
        ASSERT_TRUE(RunEventLoopUntil(
            [&] {
                for (const auto& device : answering)
                    if (lan.Received(device.address).size() < requests)
                        return false;
                if (host.Answered() < requests)
                    return false;
                return List()->GetCount() > expected.size() ||
                       std::all_of(expected.begin(), expected.end(),
                                   [&](const wxString& e) { return List()->FindString(e) != wxNOT_FOUND; });
            },
            120000));
        EXPECT_EQ(List()->GetCount(), expected.size());
        for (const wxString& entry : expected)
            EXPECT_NE(List()->FindString(entry), wxNOT_FOUND) << entry;
        EXPECT_EQ(List()->GetSelection(), 0);
    };
    // Per round the host's other 7999 replies to each of its two requests,
    // from its listed address; the list is not full. The devices' second
    // answers are duplicates and count for nothing.
    const std::vector<std::string> dropped = {"Other serial numbers from listed addresses: 15998 replies dropped."};
    CCapturedLog log;
    host.Arm();
    m_frame->StartLanScan();
    {
        SCOPED_TRACE("first round");
        everyoneListed(2);
    }
    m_frame->StartLanScan(); // ends the first round
    ExpectRoundEndedWith(log, dropped, 1);
    EXPECT_EQ(CountStartingWith(log, "Device list full"), 0u);
    {
        SCOPED_TRACE("second round");
        everyoneListed(4);
    }
    ExpectSecondRoundEndsWithItsDrops(m_frame, log, dropped);
}

// Replies waiting in the socket's buffer are all read on one wake, so that a
// burst finds the buffer empty.
TEST_F(MainFrameDiscoveryTest, OneSocketEventReadsEveryReplyWaiting)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Waits without running the event loop, which would read the replies.
    auto waitingAtLeast = [](unsigned long bytes) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (DiscoveryQueue().waiting < bytes && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return DiscoveryQueue().waiting >= bytes;
    };
    constexpr unsigned kWaiting = 100; // well within the buffer
    auto source = [](unsigned i) { return Address(FloodingHost::SourceAddress(i).c_str(), 0).sin_addr; };
    SendFrom(fd, source(0), SerialReply(7, 1));
    ASSERT_TRUE(waitingAtLeast(1));
    const unsigned long each = DiscoveryQueue().waiting; // the same for every reply of this size
    for (unsigned i = 1; i < kWaiting; ++i)
        SendFrom(fd, source(i), SerialReply(7, i + 1));
    ASSERT_TRUE(waitingAtLeast(kWaiting * each)) << DiscoveryQueue().waiting << " bytes waiting, " << each << " each";

    wxSocketEvent wake(MainFrame::ID_SOCKET);
    m_frame->GetEventHandler()->ProcessEvent(wake);
    close(fd);
    EXPECT_EQ(DiscoveryQueue().waiting, 0u);
    ASSERT_EQ(List()->GetCount(), kWaiting);
    EXPECT_EQ(List()->GetString(kWaiting - 1), "QV7 000 100 : 127.0.1.100");
}

// A good reply and, behind it, a datagram that the kernel announces and then
// drops as it is read (a bad checksum): the handler's next read finds
// nothing. It must end the handler's reads, not wait for another datagram:
// a waiting toolkit read runs the event loop inside the handler, where a
// timer, or an exit that deletes the window, runs under it.
TEST_F(MainFrameDiscoveryTest, ADatagramDroppedAsItIsReadEndsTheHandlersReadsAtOnce)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    auto source = [](unsigned i) { return Address(FloodingHost::SourceAddress(i).c_str(), 0).sin_addr; };
    auto waitingMoreThan = [](unsigned long bytes) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (DiscoveryQueue().waiting <= bytes && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return DiscoveryQueue().waiting > bytes;
    };
    bool bothWaiting = false, badSent = false, handling = false, timerInside = false, handled = false;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!handling)
            return;
        timerInside = true;
        // Ends a read that waits, so that the test reports instead of hanging.
        SendFrom(fd, source(1), SerialReply(7, 2));
    });
    // The datagrams are queued and the handler runs in one go on the GUI
    // thread: no socket event of the toolkit's comes in between.
    m_frame->CallAfter([&] {
        SendFrom(fd, source(0), SerialReply(7, 1));
        const bool goodWaiting = waitingMoreThan(0);
        const unsigned long good = DiscoveryQueue().waiting;
        badSent = discovery_port::SendWithBadChecksum("127.0.0.77", 100);
        bothWaiting = goodWaiting && badSent && waitingMoreThan(good);
        tick.StartOnce(1);
        handling = true;
        wxSocketEvent wake(MainFrame::ID_SOCKET);
        m_frame->GetEventHandler()->ProcessEvent(wake);
        handling = false;
        handled = true;
    });
    ASSERT_TRUE(RunEventLoopUntil([&] { return handled; }));
    close(fd);
    ASSERT_TRUE(badSent) << "no raw socket";
    ASSERT_TRUE(bothWaiting) << DiscoveryQueue().waiting << " bytes waiting";
    EXPECT_FALSE(timerInside) << "the handler's read waited, running the event loop inside it";
    EXPECT_EQ(DiscoveryQueue().waiting, 0u) << "the dropped datagram was read";
    EXPECT_EQ(Entries(), std::vector<wxString>({"QV7 000 001 : 127.0.1.1"})) << "the good reply alone";
    // The toolkit still announces the datagrams that come later.
    Endpoint device("127.0.0.9");
    ListReplyFrom(device, SerialReply(7, 3), "QV7 000 003 : 127.0.0.9");
}

TEST_F(MainFrameDiscoveryTest, RejectedRepliesAreLoggedAndNotListed)
{
    Endpoint device("127.0.0.9");
    ASSERT_TRUE(device.Ok());
    CCapturedLog log;
    Bytes badSum = SerialReply(7, 1);
    badSum.back() ^= 0x40;
    auto withLength = [](unsigned char n) {
        Bytes d = SerialReply(7, 1);
        d[1] = n;
        return d;
    };
    const Bytes rejected[] = {
        SerialReply(7, 1, 0x04, 1), // range byte 1: dropped without a word
        SerialReply(7, 1, 0x05),    // "Invalid response"
        badSum,                     // "Checksum failed"
        withLength(0),  withLength(13), withLength(9), Bytes{'M', 4, 4, 'M'}, Bytes{}, // malformed
    };
    for (const Bytes& d : rejected)
        device.SendToUtility(d);
    // The socket still listens after all of them, an empty datagram included.
    ListReplyFrom(device, SerialReply(0x1A, 1234567), "QV1A 123 567 : 127.0.0.9");
    EXPECT_EQ(Entries(), std::vector<wxString>({"QV1A 123 567 : 127.0.0.9"}));
    EXPECT_EQ(CountRecords(log, "Checksum failed", wxLOG_Error), 1u);
    EXPECT_EQ(CountRecords(log, "Invalid response", wxLOG_Error), 6u);
    EXPECT_EQ(log.Records().size(), 7u) << "the range-1 reply logs nothing";
    Endpoint other("127.0.0.10"); // an address lists one entry
    ListReplyFrom(other, SerialReply(7, 42), "QV7 000 042 : 127.0.0.10");
}

TEST_F(MainFrameDiscoveryTest, UserChoiceSurvivesLaterRepliesUntilTheNextRound)
{
    Endpoint a("127.0.0.7"), b("127.0.0.8"), c("127.0.0.9"), d("127.0.0.10");
    ListReplyFrom(a, SerialReply(7, 1), "QV7 000 001 : 127.0.0.7");
    ListReplyFrom(b, SerialReply(7, 2), "QV7 000 002 : 127.0.0.8");
    EXPECT_EQ(List()->GetSelection(), 0);
    // Selected by the program, not by the user: a reply still selects the first.
    List()->SetSelection(1);
    ListReplyFrom(c, SerialReply(7, 3), "QV7 000 003 : 127.0.0.9");
    EXPECT_EQ(List()->GetSelection(), 0);

    UserSelects(1);
    a.SendToUtility(SerialReply(7, 1));
    ListReplyFrom(d, SerialReply(7, 4), "QV7 000 004 : 127.0.0.10");
    EXPECT_EQ(List()->GetStringSelection(), "QV7 000 002 : 127.0.0.8");
    RecordBrowser();
    Click(MainFrame::ID_WEB_APP);
    EXPECT_EQ(m_opened, std::vector<wxString>({"http://127.0.0.8"}));

    m_frame->StartLanScan();
    ListReplyFrom(c, SerialReply(7, 3), "QV7 000 003 : 127.0.0.9");
    ListReplyFrom(b, SerialReply(7, 2), "QV7 000 002 : 127.0.0.8");
    EXPECT_EQ(List()->GetSelection(), 0) << "a new round forgets the choice";
}

TEST_F(MainFrameDiscoveryTest, SelectionEnablesOrDisablesTheActions)
{
    Endpoint device("127.0.0.9");
    ListReplyFrom(device, SerialReply(7, 1), "QV7 000 001 : 127.0.0.9");
    UserSelects(wxNOT_FOUND);
    EXPECT_FALSE(Enabled(MainFrame::ID_IDENTIFY));
    EXPECT_FALSE(Enabled(MainFrame::ID_WEB_APP));
    UserSelects(0);
    EXPECT_TRUE(Enabled(MainFrame::ID_IDENTIFY));
    EXPECT_TRUE(Enabled(MainFrame::ID_WEB_APP));
}

TEST_F(MainFrameDiscoveryTest, WebAppOpensHttpAndTheSelectedAddressFromButtonAndDoubleClick)
{
    Endpoint device("127.0.0.2");
    ListReplyFrom(device, SerialReply(7, 123456), "QV7 123 456 : 127.0.0.2");
    RecordBrowser();
    Click(MainFrame::ID_WEB_APP);
    UserSelects(0, wxEVT_LISTBOX_DCLICK);
    EXPECT_EQ(m_opened, std::vector<wxString>({"http://127.0.0.2", "http://127.0.0.2"}));
}

TEST_F(MainFrameDiscoveryTest, WithoutASelectionIdentifyAndWebAppDoNothing)
{
    Endpoint device("127.0.0.9");
    ListReplyFrom(device, SerialReply(7, 1), "QV7 000 001 : 127.0.0.9");
    m_frame->StartLanScan(); // empties the list; the buttons stay enabled
    ASSERT_TRUE(Enabled(MainFrame::ID_IDENTIFY));
    RecordBrowser();
    AnsweringModalHook boxes;
    CCapturedLog log;
    Click(MainFrame::ID_IDENTIFY);
    Click(MainFrame::ID_WEB_APP);
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(log.Records().empty());
    EXPECT_TRUE(device.Drain().empty()) << "nothing sent to the device";
}

TEST_F(MainFrameDiscoveryTest, RefreshScansOnlyWhileTheNetworkIsAlive)
{
    Endpoint device("127.0.0.9");
    ListReplyFrom(device, SerialReply(7, 1), "QV7 000 001 : 127.0.0.9");
    m_frame->SetNetworkAlive(false);
    {
        CCapturedLog log;
        Click(MainFrame::ID_REFRESH);
        EXPECT_EQ(CountRecords(log, "No network available", wxLOG_Message), 1u);
        EXPECT_EQ(CountRecords(log, "Starting scan.", wxLOG_Message), 0u);
        EXPECT_EQ(List()->GetCount(), 1u) << "the list keeps its entries";
    }
    m_frame->SetNetworkAlive(true);
    CCapturedLog log;
    Click(MainFrame::ID_REFRESH);
    EXPECT_EQ(CountRecords(log, "Starting scan.", wxLOG_Message), 1u);
    EXPECT_EQ(List()->GetCount(), 0u);
}

TEST_F(MainFrameDiscoveryTest, IdentifyMakesTheSelectedDeviceBeep)
{
    sim::Device first, second;
    SetSerial(second, 654321);
    sim::UdpFrontEnd lan;
    lan.Add("127.0.0.2", first);
    lan.Add("127.0.0.3", second);
    lan.Start();
    m_frame->StartLanScan();
    ASSERT_TRUE(RunEventLoopUntil([&] { return List()->GetCount() == 2; }));
    UserSelects(List()->FindString("QV1 654 321 : 127.0.0.3"));
    AnsweringModalHook boxes;
    Click(MainFrame::ID_IDENTIFY);
    EXPECT_EQ(second.Record().beeps, 1u);
    EXPECT_EQ(first.Record().beeps, 0u);
    EXPECT_TRUE(boxes.shown.empty());
    Click(MainFrame::ID_IDENTIFY); // a new port each time, on local port 1777 again
    EXPECT_EQ(second.Record().beeps, 2u);
}

TEST_F(MainFrameDiscoveryTest, IdentifyWithoutAnAnswerShowsTheFailureAfterThePortsTimeout)
{
    {
        Endpoint device("127.0.0.9");
        ListReplyFrom(device, SerialReply(7, 1), "QV7 000 001 : 127.0.0.9");
    } // nobody listens there any more
    AnsweringModalHook boxes;
    CCapturedLog log;
    const auto start = Clock::now();
    Click(MainFrame::ID_IDENTIFY);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 4000);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, "Failed to send identify command");
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_TRUE(boxes.shown[0].style & wxOK);
    const auto records = log.Records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const CCapturedLog::Record& r) { return r.level == wxLOG_Error; }));
}

// Tells the box it was answered, as its OK button does.
void AnswerNativeBox(wxDialog* box)
{
    using Response = void (*)(void*, int);
    auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(respond, nullptr);
    ASSERT_NE(box->GetHandle(), nullptr);
    respond(box->GetHandle(), -5 /* GTK_RESPONSE_OK */);
}

class WatchingModalHook : public wxModalDialogHook {
public:
    WatchingModalHook() { Register(); }
    wxDialog* box = nullptr;
    std::function<void()> onGone; // runs as the box goes

protected:
    int Enter(wxDialog* dialog) override
    {
        box = dialog;
        return wxID_NONE; // shown for real
    }
    void Exit(wxDialog*) override
    {
        if (onGone)
            onGone();
        box = nullptr;
    }
};

// The utility with one entry listed, from a host at 127.0.0.9 that answers
// discovery but not the identify command.
class IdentifyFailureBoxTest : public AppDrivingTest {
protected:
    void StartWithASilentHostListed()
    {
        ASSERT_TRUE(wxGetApp().OnInit());
        tray = wxGetApp().TrayIcon();
        ASSERT_NE(tray, nullptr);
        frame = tray->Frame();
        auto* list = static_cast<wxListBox*>(frame->FindWindow(MainFrame::ID_DEVICE_LIST));
        host.SendToUtility(SerialReply(7, 1));
        ASSERT_TRUE(RunEventLoopUntil([&] { return list->GetCount() == 1; }));
    }
    void ClickIdentify()
    {
        wxCommandEvent click(wxEVT_BUTTON, MainFrame::ID_IDENTIFY);
        frame->GetEventHandler()->ProcessEvent(click);
    }

    Endpoint host{"127.0.0.9"};
    CTrayIcon* tray = nullptr;
    wxWeakRef<MainFrame> frame;
};

// The failure box on screen while the utility is asked to exit: the box only
// reports, so the exit closes it, and goes on once it is gone, so that its
// parent, the main window, outlives it.
TEST_F(IdentifyFailureBoxTest, ExitAskedForUnderTheBoxClosesItThenGoesOn)
{
    StartWithASilentHostListed();
    WatchingModalHook hook;
    bool exitingUnderTheBox = true, frameAliveAsTheBoxWent = false, trackerSawTheBox = false;
    bool asked = false, answeredByTheTest = false;
    hook.onGone = [&] { frameAliveAsTheBoxWent = frame && !frame->IsClosing() && !frame->IsBeingDeleted(); };
    wxTimer askExit, answer;
    askExit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!hook.box) {
            askExit.StartOnce(20);
            return;
        }
        trackerSawTheBox = CModalDialogTracker::AnyShown();
        wxGetApp().EndSession(); // the end of the desktop session: the tray's exit
        exitingUnderTheBox = tray->IsExiting();
        asked = true;
        answer.StartOnce(30000); // for a box the exit leaves up: the test ends rather than hang
    });
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (hook.box) {
            answeredByTheTest = true;
            AnswerNativeBox(hook.box);
        }
    });
    askExit.StartOnce(20);
    ClickIdentify(); // returns once the box is gone
    answer.Stop();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(trackerSawTheBox);
    EXPECT_FALSE(answeredByTheTest) << "the exit left the box up";
    EXPECT_FALSE(exitingUnderTheBox);
    EXPECT_TRUE(frameAliveAsTheBoxWent);
    ASSERT_TRUE(frame) << "the window outlived its box";
    EXPECT_TRUE(RunEventLoopUntil([] { return AppEnded(); })) << "the exit went ahead once the box was gone";
    EXPECT_FALSE(CModalDialogTracker::AnyShown());
}

// The end of the session, sent while the identify waits for its reply, is
// only seen once the read has ended: it then ends the utility, and the
// failure box is not opened.
TEST_F(IdentifyFailureBoxTest, AnEndSentDuringTheReadOpensNoBox)
{
    StartWithASilentHostListed();
    host.Drain();
    const size_t before = host.Drain().size();
    std::atomic<bool> clicked{false}, signalled{false};
    // Once the request is at the host, the read waits for the reply.
    std::thread session([&] {
        while (!clicked && !signalled) {
            if (host.Drain().size() > before) {
                kill(getpid(), SIGTERM);
                signalled = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    AnsweringModalHook boxes;
    CCapturedLog log;
    ClickIdentify();
    clicked = true;
    session.join();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(boxes.shown.empty()) << "no box once the exit is asked for";
    EXPECT_TRUE(log.Contains("UDP socket read timed out"));
    EXPECT_TRUE(RunEventLoopUntil([] { return AppEnded(); }));
}

} // namespace
