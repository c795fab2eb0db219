// Every fault the simulated interface and the local update server can make,
// one row each, through the built utility: the interface on a umockdev
// hidraw node (this process runs under umockdev-wrapper and the utility
// inherits the testbed), the update server in this process behind a CONNECT
// proxy that takes credentials, and the utility driven through its tray
// icon and its dialogs on the virtual display. Each row checks the text the
// user is shown, that the failure comes within the timeouts that bound it,
// that nothing lands on the card under a name the server did not give, that
// the utility polls the interface again once it is back, that no secret of
// the session reaches the log or standard error, and that it then exits
// promptly and cleanly.
#include "UtilityProcess.h"
#include "WindowMapWatcher.h"

#include "DemoScenario.h"
#include "TestCertificates.h"
#include "TestConnectProxy.h"
#include "TestUpdateServer.h"

#include <Device.h>
#include <Exchange.h>
#include <HidTestbed.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

using namespace utility_process;
using Request = lumorarpc::pbRequest;
using sim::Fault;

const std::string kTitle = "QV-734wifi Config Utility V2606.1";
const std::string kCookie = "qvsession=c00k1e-9f8e7d6c";
const std::string kProxyUser = "proxyuser";
const std::string kProxyPassword = "pr0xy-s3cret";
const std::string kProxyAuthorization = "cHJveHl1c2VyOnByMHh5LXMzY3JldA=="; // base64 of user:password
const std::string kNoDevice = "No QV-734wifi device is currently connected to a USB port.";
const std::string kFirmwareFailed = "Failed to update firmware";
const std::string kNotConnected = "The device is not connected.";
const std::string kOffer = "A firmware update is available"; // the first line of the offer's page

// The link's bound on one reply, and the reconnection wait's on a device
// that does not come back.
constexpr int kReplyMs = 5000;
constexpr int kReconnectionMs = 3000 + 5 * 3000 + 1000;
// What the parallel load of CI adds to any of them.
constexpr int kLoadMs = 45000;
// An idle utility must end this fast once asked.
constexpr long kExitMs = 2000;
constexpr uint8_t kResetCode = 0x01; // on the interface channel 'T'

enum class EFlow {
    Poll,     // the fault hits the main window's device poll
    Check,    // a manual update check from the tray menu
    Firmware, // the firmware update offered by the check's answer
};

enum class EExit { Sigterm, Sighup, TrayExit };

class CRig;

struct FaultRow {
    std::string name;
    EFlow flow;
    std::function<void(CRig&)> arrange; // once the first poll is through, before the flow
    std::string shown;                  // in the page the flow ends on (Check, Firmware)
    std::string logged;                 // in the log once the fault has been met
    int boundMs;                        // the timeouts that bound how long the failure may take
    EExit exit = EExit::Sigterm;
    EServerCertificate certificate = EServerCertificate::Localhost;
    bool unplugs = false; // the interface stays off the bus until plugged back
    bool looksLate = false; // the check's windows are looked at only once its probe is through, as a
                            // loaded X server or test would
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row)
{
    return out << row.name;
}

size_t CountFrames(const sim::DeviceRecord& record, uint8_t channel, uint8_t code)
{
    return std::count_if(record.frames.begin(), record.frames.end(),
                         [&](const sim::Frame& f) { return f.channel == channel && f.code == code; });
}

// The demo's update, each reply with the session cookie.
CTestUpdateServer::Handler WithCookie(CTestUpdateServer::Handler handler)
{
    return [handler](const CRecordedRequest& request) { return handler(request).WithCookie(kCookie); };
}

class CRig {
public:
    explicit CRig(const FaultRow& row)
        : m_home(Env("HOME")), m_server(row.certificate)
    {
        m_device.SetRestartPolicy({100, 300, 0, true});
        m_bed = std::make_unique<sim::HidTestbed>(m_device);
        m_server.SetStrict(false);
        m_server.SetHandler(WithCookie(MakeDemoScenario()));
        const std::string config = Env("XDG_CONFIG_HOME") + "/QV-734wifi";
        std::system(("mkdir -p '" + config + "'").c_str());
        // The weekly check is not due: every check here is the row's own.
        std::ofstream(config + "/QV-734wifi.conf")
            << "UpdateServerHost=127.0.0.1:" << m_server.Port() << "\nUpdateServerCertificate="
            << CTestCertificates().CaFile() << "\nUpChk=2500000\n";
    }

    sim::Device& Device() { return m_device; }
    CTestUpdateServer& Server() { return m_server; }
    CTestConnectProxy& Proxy() { return m_proxy; }
    CUtility& Utility() { return *m_utility; }
    std::string StderrPath() const { return m_home + "/utility-stderr.txt"; }

    void Start()
    {
        const std::string proxy = "http://" + kProxyUser + ":" + kProxyPassword + "@127.0.0.1:" +
                                  std::to_string(m_proxy.Port());
        m_utility = std::make_unique<CUtility>(QV_UTILITY_PATH,
            std::vector<std::pair<std::string, std::string>>{{"https_proxy", proxy}, {"no_proxy", ""}},
            StderrPath());
    }

    // The window is up and a whole poll has reached the versions read.
    bool WaitForPoll(int timeoutMs = kDeadlineMs)
    {
        return WaitFor([&] { return CountFrames(m_device.Record(), 'S', 0x14) > 0; }, timeoutMs);
    }

    // Between two polls: the utility holds the interface no longer.
    bool WaitForIdle() { return m_bed->WaitForHostClosed(kDeadlineMs); }

    std::vector<std::string> CardFiles()
    {
        return m_device.WithCard([](sim::SimCard& card) { return card.Files(); });
    }

    // The update check's "Connecting…" dialog, which the answer's replaces.
    std::vector<std::string> waitingDialogs;

private:
    std::string m_home;
    sim::Device m_device;
    std::unique_ptr<sim::HidTestbed> m_bed;
    CTestUpdateServer m_server;
    CTestConnectProxy m_proxy;
    std::unique_ptr<CUtility> m_utility;
};

// --- Driving the utility on the display -------------------------------

bool Xdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The tray host's panel stands at the screen's bottom right corner.
void ClickTray(int button)
{
    const auto size = Lines("xdotool getdisplaygeometry");
    int width = 1280, height = 1024;
    if (!size.empty())
        std::sscanf(size[0].c_str(), "%d %d", &width, &height);
    Xdotool("mousemove " + std::to_string(width - 16) + " " + std::to_string(height - 16) + " click " +
            std::to_string(button));
}

// The tray menu's entry with this access key; tried again while the menu
// is slow to come under load.
bool ChooseTrayMenu(const std::string& key, const std::function<bool()>& done)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        ClickTray(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + attempt * 1000));
        Xdotool("key " + key);
        if (WaitFor(done, 10000))
            return true;
        Xdotool("key Escape");
    }
    return false;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry GeometryOf(const std::string& window)
{
    Geometry g;
    for (const std::string& line : Lines("xdotool getwindowgeometry --shell " + window + " 2>/dev/null")) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X")
            g.x = value;
        else if (name == "Y")
            g.y = value;
        else if (name == "WIDTH")
            g.width = value;
        else if (name == "HEIGHT")
            g.height = value;
    }
    return g;
}

// The utility's visible windows with this exact title, wider than its tray
// icon (the progress and result dialogs of a firmware update have none).
std::vector<std::string> DialogsTitled(pid_t pid, const std::string& title)
{
    std::vector<std::string> found;
    for (const std::string& w : SearchWindows("--onlyvisible --pid " + std::to_string(pid))) {
        const auto name = Lines("xdotool getwindowname " + w + " 2>/dev/null");
        const Geometry g = GeometryOf(w);
        if ((name.empty() ? std::string() : name[0]) == title && g.width >= 100)
            found.push_back(w);
    }
    return found;
}

std::string WindowList(pid_t pid)
{
    std::string list;
    for (const std::string& w : SearchWindows("--onlyvisible --pid " + std::to_string(pid))) {
        const auto name = Lines("xdotool getwindowname " + w + " 2>/dev/null");
        const Geometry g = GeometryOf(w);
        list += w + " [" + (name.empty() ? "" : name[0]) + "] " + std::to_string(g.width) + "x" +
                std::to_string(g.height) + "\n";
    }
    return list;
}

// The page of an html dialog as the user reads it: dragged over with the
// mouse (in steps, as a hand moves), which puts the selected text in the
// primary selection. A page with links is read on its first line only: a
// drag the loaded toolkit misses would end as a click where it ends.
std::string PageText(const std::string& window, bool wholePage)
{
    const Geometry g = GeometryOf(window);
    if (g.width == 0)
        return {};
    RunDetached("xclip -selection primary </dev/null >/dev/null 2>&1"); // nothing left from before
    // A window gone by now (a dialog replaced) must not get the press where
    // the pointer last was: on the tray icon, that is a click on it.
    if (!Xdotool("mousemove --window " + window + " 12 14"))
        return {};
    Xdotool("mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int x = 30; x < g.width - 10; x += 60) {
        Xdotool("mousemove --window " + window + " " + std::to_string(x) + " 30");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Xdotool("mousemove --window " + window + " " + std::to_string(g.width - 10) + " " +
            std::to_string(wholePage ? std::max(30, g.height - 50) : 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdotool("mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Output("xclip -o -selection primary 2>/dev/null");
}

// Waits for a dialog of the utility with this title whose page holds text.
// The passed dialogs are not read: one replaced during a read's drag leaves
// the button to be released on its successor, where that is a click (on an
// offer, on its link).
bool WaitForPage(pid_t pid, const std::string& title, const std::string& text, std::string& seen,
                 int timeoutMs = kDeadlineMs, bool wholePage = true, const std::vector<std::string>& passed = {})
{
    return WaitFor([&] {
        for (const std::string& w : DialogsTitled(pid, title)) {
            if (std::find(passed.begin(), passed.end(), w) != passed.end())
                continue;
            seen = PageText(w, wholePage);
            if (seen.find(text) != std::string::npos)
                return true;
        }
        return false;
    }, timeoutMs);
}

// Follows the offer's "Update now" link: clicks down the page until the
// dialog goes. The clicks are placed in the dialog, wherever it stands and
// however high it has grown; a loaded utility may take the link's click
// late, so its dialog is given time to go before the link counts as missed.
bool FollowUpdateLink(pid_t pid, const std::vector<std::string>& passed)
{
    std::string offer;
    for (const std::string& w : DialogsTitled(pid, "Check for updates"))
        if (std::find(passed.begin(), passed.end(), w) == passed.end())
            offer = w;
    if (offer.empty())
        return false;
    for (int dy = 10; Viewable(offer) && dy < GeometryOf(offer).height - 40; dy += 6) {
        Xdotool("mousemove --window " + offer + " 40 " + std::to_string(dy) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return WaitFor([&] { return !Viewable(offer); }, kLoadMs);
}

// --- The table ----------------------------------------------------------

Fault OnSerialNumber(Fault::Kind kind)
{
    return Fault::On(kind, 'S', 0x04);
}

// The check's own serial-number read comes after its probe has reset the
// interface twice: aimed at it, not at a poll before.
void DuringCheck(CRig& rig, const Fault& fault)
{
    auto armed = std::make_shared<bool>(false);
    rig.Device().Handle('T', 0x09, [&rig, fault, armed](sim::Exchange& ex) {
        if (!*armed)
            rig.Device().InjectFault(fault);
        *armed = true;
        ex.ReplyOwnCode({ex.Data().readyState});
    });
}

// Its length counts the whole frame.
const sim::Bytes kOutOfBand = {'M', 0x05, 0x10, 0x01, 'M' ^ 0x05 ^ 0x10 ^ 0x01};

std::vector<FaultRow> Rows()
{
    std::vector<FaultRow> rows;
    auto serialFault = [](Fault fault) { return [fault](CRig& rig) { rig.Device().InjectFault(fault); }; };
    // The device poll meets each link fault once; the next poll is clean.
    rows.push_back({"PollStrayBytes", EFlow::Poll,
                    serialFault(OnSerialNumber(Fault::Kind::StrayBefore).With({0x00, 0x7E, 0x13})), "",
                    "", kReplyMs});
    rows.push_back({"PollBadChecksum", EFlow::Poll, serialFault(OnSerialNumber(Fault::Kind::BadChecksum)), "",
                    "(E): Checksum failed", kReplyMs, EExit::Sighup});
    // A stream read (the file channel's) drops an out-of-band frame and reads on.
    rows.push_back({"PollOutOfBandFrame", EFlow::Poll,
                    serialFault(Fault::On(Fault::Kind::OutOfBandBefore, 4, 5).With(kOutOfBand)), "",
                    "(E): OOB data received!", kReplyMs});
    rows.push_back({"PollSilence", EFlow::Poll, serialFault(OnSerialNumber(Fault::Kind::Silence)), "",
                    "(E): Timeout while reading", kReplyMs, EExit::TrayExit});
    rows.push_back({"PollTruncatedReply", EFlow::Poll, serialFault(OnSerialNumber(Fault::Kind::Truncate).Keep(3)),
                    "", "(E): Response read error", kReplyMs});
    rows.push_back({"PollDeviceVanishes", EFlow::Poll, serialFault(OnSerialNumber(Fault::Kind::Vanish)), "", "(E): ",
                    kReplyMs, EExit::Sigterm, EServerCertificate::Localhost, true});

    // The update check's device phase meets them.
    auto checkFault = [](Fault fault) { return [fault](CRig& rig) { DuringCheck(rig, fault); }; };
    rows.push_back({"CheckBadChecksum", EFlow::Check, checkFault(OnSerialNumber(Fault::Kind::BadChecksum)),
                    kNoDevice, "(E): Checksum failed", 2 * kReconnectionMs + kReplyMs});
    rows.push_back({"CheckSilence", EFlow::Check, checkFault(OnSerialNumber(Fault::Kind::Silence)), kNoDevice,
                    "(E): Timeout while reading", 2 * kReconnectionMs + kReplyMs, EExit::TrayExit});
    rows.push_back({"CheckDeviceVanishes", EFlow::Check, checkFault(OnSerialNumber(Fault::Kind::Vanish)), kNoDevice,
                    "", 2 * kReconnectionMs + kReplyMs, EExit::Sigterm, EServerCertificate::Localhost, true});
    rows.push_back({"CheckStrayBytes", EFlow::Check,
                    checkFault(OnSerialNumber(Fault::Kind::StrayBefore).With({0x55, 0xAA})),
                    kOffer, "", 2 * kReconnectionMs + kReplyMs});

    // The server's faults, met by the check's first request.
    auto reply = [](CScriptedReply scripted) {
        return [scripted](CRig& rig) {
            CScriptedReply withCookie = scripted;
            rig.Server().Enqueue(withCookie.WithCookie(kCookie));
        };
    };
    const int exchangeMs = 2 * kReconnectionMs + 15000;
    rows.push_back({"ServerInternalError", EFlow::Check, reply(CScriptedReply::Status(500, "broken")), "500",
                    "(E): ", exchangeMs});
    rows.push_back({"ServerNotFound", EFlow::Check, reply(CScriptedReply::Status(404, "nothing here")), "404",
                    "(E): ", exchangeMs, EExit::Sighup});
    rows.push_back({"ServerReplyNotAMessage", EFlow::Check,
                    reply(CScriptedReply::Raw(std::string("\xff\xff\xff\x07garbage", 11), "application/x-protobuf")),
                    "Failed to parse server response", "(E): Failed to parse server response", exchangeMs});
    rows.push_back({"ServerReplyAsHtml", EFlow::Check,
                    reply(CScriptedReply::Raw("<html><body>proxy says hello</body></html>", "text/html")), "",
                    "(E): ", exchangeMs});
    rows.push_back({"ServerRefuses", EFlow::Check,
                    [](CRig& rig) {
                        lumorarpc::pbResponse refusal;
                        refusal.set_type(lumorarpc::pbResponse::EError);
                        refusal.set_error("Service closed for maintenance");
                        rig.Server().Enqueue(CScriptedReply::Message(refusal).WithCookie(kCookie));
                    },
                    "Service closed for maintenance", "(E): Service closed for maintenance", exchangeMs});
    {
        FaultRow late = rows.back();
        late.name = "ServerRefusesSeenLate";
        late.looksLate = true;
        rows.push_back(late);
    }
    // The exchange gives up on a server silent for 60 s.
    rows.push_back({"ServerStalls", EFlow::Check, [](CRig& rig) { rig.Server().SetHandler([](const CRecordedRequest&) { return CScriptedReply::Stall(); }); },
                    "Failed to connect to server", "(E): Failed to connect to server", exchangeMs + 60000});
    rows.push_back({"CertificateForAnotherHost", EFlow::Check, nullptr, "Failed to connect to server",
                    "(E): Failed to connect to server", exchangeMs, EExit::TrayExit, EServerCertificate::OtherHost});
    rows.push_back({"UntrustedCertificate", EFlow::Check, nullptr, "Failed to connect to server",
                    "(E): Failed to connect to server", exchangeMs, EExit::Sigterm, EServerCertificate::Untrusted});

    // The interface goes at each phase of the firmware update and stays away.
    const int updateMs = 2 * kReconnectionMs + 3 * kReconnectionMs + 4 * kReplyMs;
    auto vanish = [](Fault fault) { return [fault](CRig& rig) { rig.Device().InjectFault(fault); }; };
    auto transferVanish = [](sim::XmodemReceiver::Point point, unsigned index, bool acknowledge) {
        return [point, index, acknowledge](CRig& rig) {
            sim::XmodemReceiver::Injection injection;
            injection.point = point;
            injection.index = index;
            injection.vanish = true;
            if (!acknowledge)
                injection.answer = sim::Bytes{};
            rig.Device().AddXmodemInjection(injection);
        };
    };
    rows.push_back({"VanishesBeforeTheImage", EFlow::Firmware, vanish(Fault::On(Fault::Kind::Vanish, 'S', 0x06)),
                    kNotConnected, "(E): " + kNotConnected, updateMs, EExit::Sigterm, EServerCertificate::Localhost, true});
    rows.push_back({"VanishesDuringXmodem", EFlow::Firmware,
                    transferVanish(sim::XmodemReceiver::Point::Block, 12, false), kFirmwareFailed,
                    "(E): " + kFirmwareFailed, updateMs,
                    EExit::TrayExit, EServerCertificate::Localhost, true});
    rows.push_back({"VanishesAfterTheLastAck", EFlow::Firmware,
                    transferVanish(sim::XmodemReceiver::Point::Eot, 2, true), "Null handle",
                    "(E): Null handle", updateMs, EExit::Sigterm,
                    EServerCertificate::Localhost, true});
    rows.push_back({"VanishesDuringPack", EFlow::Firmware,
                    vanish(Fault::On(Fault::Kind::Vanish, 4, 4).After(2)), kNotConnected,
                    "(E): " + kNotConnected, updateMs, EExit::Sighup,
                    EServerCertificate::Localhost, true});
    // The pack goes in writes of 250 bytes; the next write is the other file's.
    const unsigned packWrites = static_cast<unsigned>((DemoPack().size() + 249) / 250);
    rows.push_back({"VanishesDuringAnotherFile", EFlow::Firmware,
                    vanish(Fault::On(Fault::Kind::Vanish, 4, 4).After(packWrites)), kNotConnected,
                    "(E): " + kNotConnected, updateMs, EExit::Sigterm,
                    EServerCertificate::Localhost, true});
    return rows;
}

class FaultTableTest : public ::testing::TestWithParam<FaultRow> {};

// Asks the utility to exit, between two polls when it is to be idle; the time
// from the request (the signal, or the menu entry's key sent) to the end of
// the process, or -1 if it did not end.
long AskToExit(CRig& rig, EExit how, bool whenIdle, int deadlineMs = kLoadMs)
{
    const auto waitForIdle = [&] {
        if (whenIdle) {
            EXPECT_TRUE(rig.WaitForIdle());
        }
    };
    auto since = [](std::chrono::steady_clock::time_point start) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    if (how != EExit::TrayExit) {
        waitForIdle();
        const auto asked = std::chrono::steady_clock::now();
        rig.Utility().Signal(how == EExit::Sigterm ? SIGTERM : SIGHUP);
        return rig.Utility().Wait(deadlineMs) ? since(asked) : -1;
    }
    // The menu is slow to come under load: asked again until it takes the key.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ClickTray(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + attempt * 1000));
        waitForIdle();
        // From the key sent: xdotool's own start is no part of the exit.
        Xdotool("key x");
        const auto asked = std::chrono::steady_clock::now();
        if (WaitFor([&] { return rig.Utility().Running() == false || AllLogs().find("Exiting system tray.") !=
                                                                       std::string::npos; }, 10000))
            return rig.Utility().Wait(deadlineMs) ? since(asked) : -1;
        Xdotool("key Escape");
    }
    return -1;
}

// Starts the utility, lets it poll the interface once, arranges the fault
// and starts the flow: a check from the tray menu, then for a firmware
// update the offer's link.
void StartFlow(CRig& rig, EFlow flow, const std::function<void(CRig&)>& arrange, bool looksLate = false)
{
    rig.Start();
    ASSERT_TRUE(WaitFor([] { return !WindowsTitled(kTitle).empty(); })) << "no main window";
    ASSERT_TRUE(rig.WaitForPoll()) << AllLogs();
    rig.Device().ClearRecord();
    if (arrange)
        arrange(rig);
    const pid_t pid = rig.Utility().Pid();
    if (flow == EFlow::Poll)
        return;
    CWindowMapWatcher maps;
    ASSERT_TRUE(maps.Watching());
    // Once the check has asked for the interface's state (its probe's first
    // step, and no poll's) the key has taken: a retry would start another.
    ASSERT_TRUE(ChooseTrayMenu("c", [&] {
        return CountFrames(rig.Device().Record(), 'T', 0x09) > 0 || !DialogsTitled(pid, "Check for updates").empty();
    })) << "no update check\n" << AllLogs() << WindowList(pid);
    if (looksLate) {
        ASSERT_TRUE(WaitFor([&] { return CountFrames(rig.Device().Record(), 'T', kResetCode) >= 2; }))
            << "the probe did not reset the interface twice\n" << AllLogs();
    }
    // The check shows its waiting dialog before it starts on the interface,
    // so the first window that the utility maps from the menu on is that
    // dialog, and the answer's comes after it.
    ASSERT_TRUE(WaitFor([&] { return !maps.Mapped().empty(); })) << "no dialog of the check\n" << AllLogs();
    rig.waitingDialogs = {maps.Mapped().front()};
    if (flow == EFlow::Firmware) {
        // Under load the toolkit may take a read's drag over the offer for a
        // click where it ends: the update has started if that was the link.
        auto started = [&] {
            for (const auto& r : rig.Server().Requests())
                if (r.request.type() == Request::EFWUpdate)
                    return true;
            return false;
        };
        std::string seen;
        ASSERT_TRUE(WaitFor([&] { return started() || WaitForPage(pid, "Check for updates", kOffer, seen, 1, false, rig.waitingDialogs); },
                            2 * kReconnectionMs + kLoadMs))
            << "shown: " << seen << "\n" << AllLogs() << (rig.Utility().Running() ? "" : "the utility has ended");
        if (!started()) {
            ASSERT_TRUE(FollowUpdateLink(pid, rig.waitingDialogs)) << "the update link was not found";
        }
    }
}

// What the flow ends on, within its bound.
void RunFlow(CRig& rig, const FaultRow& row)
{
    const pid_t pid = rig.Utility().Pid();
    const auto start = std::chrono::steady_clock::now();
    std::string seen;
    if (row.flow == EFlow::Poll) {
        // The poll after the one that met the fault has read the serial number again.
        ASSERT_TRUE(WaitFor([&] { return CountFrames(rig.Device().Record(), 'S', 0x04) >= (row.unplugs ? 1u : 2u); },
                            row.boundMs + kLoadMs));
    }
    if (!row.logged.empty()) {
        EXPECT_TRUE(WaitFor([&] { return AllLogs().find(row.logged) != std::string::npos; }, row.boundMs + kLoadMs))
            << row.logged << " not in\n" << AllLogs();
    }
    if (row.flow == EFlow::Check) {
        EXPECT_TRUE(WaitForPage(pid, "Check for updates", row.shown, seen, row.boundMs + kLoadMs, row.shown != kOffer,
                                rig.waitingDialogs))
            << "shown: " << seen << "\n" << AllLogs();
    } else if (row.flow == EFlow::Firmware) {
        // The update ends on a dialog without a title.
        EXPECT_TRUE(WaitForPage(pid, "", row.shown, seen, row.boundMs + kLoadMs)) << "shown: " << seen << "\n" << AllLogs();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ::testing::Test::RecordProperty("flow_ms", static_cast<int>(took.count()));
    std::cerr << row.name << ": the flow ended in " << took.count() << " ms; shown: " << seen << "\n";
}

TEST_P(FaultTableTest, EndsInItsErrorAndLeavesTheUtilityUsable)
{
    const FaultRow& row = GetParam();
    CRig rig(row);
    StartFlow(rig, row.flow, row.arrange, row.looksLate);
    ASSERT_FALSE(HasFatalFailure());
    RunFlow(rig, row);
    ASSERT_FALSE(HasFatalFailure());

    // Only the names the server gave reach the card.
    const std::set<std::string> named = {"/5.bin", "/" + DemoFileName()};
    for (const std::string& file : rig.CardFiles())
        EXPECT_TRUE(named.count(file)) << file;

    // Usable again: the next poll reads the interface once it is back.
    if (row.unplugs)
        rig.Device().Plug();
    rig.Device().ClearRecord();
    if (row.flow == EFlow::Firmware)
        ClickTray(1); // the window stays hidden after a failed update
    EXPECT_TRUE(rig.WaitForPoll(kLoadMs + kReplyMs)) << "not polled again\n" << AllLogs();

    const long exitMs = AskToExit(rig, row.exit, true);
    ASSERT_GE(exitMs, 0) << "did not end";
    EXPECT_TRUE(rig.Utility().EndedCleanly()) << rig.Utility().RawStatus();
    EXPECT_LE(exitMs, kExitMs) << "an idle utility took this long to end";
    std::cerr << row.name << ": ended " << exitMs << " ms after the exit request\n";
    RecordProperty("exit_ms", static_cast<int>(exitMs));

    const std::string log = AllLogs();
    const std::string errors = ReadFile(rig.StderrPath());
    if (row.flow == EFlow::Poll && row.logged.empty()) { // a fault the link reads past
        EXPECT_EQ(log.find("(E): "), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Failed to get CB version"), std::string::npos) << log;
    EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("uncaught exception"), std::string::npos) << log;
    for (const char* crash : {"AddressSanitizer", "runtime error", "terminate called", "Segmentation"})
        EXPECT_EQ(errors.find(crash), std::string::npos) << errors;
    // The secrets were in use: the proxy was given its credentials, the server its cookie back.
    const auto heads = rig.Proxy().Requests();
    EXPECT_TRUE(!heads.empty() || rig.Server().RequestCount() == 0) << "the exchange did not go through the proxy";
    {
        for (const std::string& head : heads)
            EXPECT_NE(head.find("Proxy-Authorization: Basic " + kProxyAuthorization), std::string::npos) << head;
    }
    if (row.flow == EFlow::Firmware) {
        const auto requests = rig.Server().Requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].Header("Cookie"), kCookie);
    }
    for (const std::string& secret : {kCookie, kCookie.substr(kCookie.find('=') + 1), kProxyPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log\n" << log;
        EXPECT_EQ(errors.find(secret), std::string::npos) << secret << " on standard error\n" << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });


// --- Exits from the states the table passes through ---------------------

struct ExitRow {
    std::string name;
    EFlow flow;
    std::function<void(CRig&)> arrange;
    std::function<bool(CRig&)> reached; // the utility is in the state
    std::string abandoned;              // logged when the exit cuts the state's wait short
    EExit exit = EExit::Sigterm;
};

std::ostream& operator<<(std::ostream& out, const ExitRow& row)
{
    return out << row.name;
}

bool Logged(const std::string& text)
{
    return AllLogs().find(text) != std::string::npos;
}

std::vector<ExitRow> ExitRows()
{
    std::vector<ExitRow> rows;
    rows.push_back({"PollWaitingOnASilentDevice", EFlow::Poll,
                    [](CRig& rig) { rig.Device().InjectFault(OnSerialNumber(Fault::Kind::Silence).Times(0)); },
                    [](CRig& rig) { return CountFrames(rig.Device().Record(), 'S', 0x04) > 0; }, "(E): Timeout while reading"});
    rows.push_back({"CheckInTheReconnectionWait", EFlow::Check, nullptr,
                    // The port stays closed after the cut wait: the check's next read fails on it.
                    [](CRig&) { return Logged("Waiting for re-connection..."); }, "(E): Null handle", EExit::Sighup});
    rows.push_back({"CheckOnAStalledServer", EFlow::Check,
                    [](CRig& rig) { rig.Server().SetHandler([](const CRecordedRequest&) { return CScriptedReply::Stall(); }); },
                    [](CRig& rig) { return rig.Server().StalledCount() > 0; },
                    "(E): Failed to connect to server: Operation was aborted by an application callback"});
    rows.push_back({"CheckDuringAServerPause", EFlow::Check,
                    [](CRig& rig) {
                        lumorarpc::pbResponse pause;
                        pause.set_type(lumorarpc::pbResponse::EDisplayHtml);
                        pause.set_displayhtml("<p>Please wait</p>");
                        pause.set_sleeptime(14 * 24 * 3600 * 1000);
                        rig.Server().Enqueue(CScriptedReply::Message(pause).WithCookie(kCookie));
                    },
                    [](CRig& rig) {
                        std::string seen;
                        return rig.Server().RequestCount() > 0 &&
                               WaitForPage(rig.Utility().Pid(), "Check for updates", "Please wait", seen, 1000, false);
                    },
                    "(E): Server session cancelled", EExit::TrayExit});
    rows.push_back({"FirmwareWaitingForTheRestartedDevice", EFlow::Firmware,
                    [](CRig& rig) {
                        sim::XmodemReceiver::Injection injection;
                        injection.point = sim::XmodemReceiver::Point::Eot;
                        injection.index = 2;
                        injection.vanish = true;
                        rig.Device().AddXmodemInjection(injection);
                    },
                    [](CRig& rig) { return !rig.Device().Record().firmwareImages.empty() && !rig.Device().Present(); },
                    // The wait runs to its bound; the data pack then finds no device.
                    "(E): Null handle", EExit::Sighup});
    return rows;
}

class ExitStateTest : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ExitStateTest, EndsPromptlyAndCleanly)
{
    const ExitRow& row = GetParam();
    CRig rig(FaultRow{row.name, row.flow, nullptr, "", "", 0});
    StartFlow(rig, row.flow, row.arrange);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return row.reached(rig); }, 2 * kReconnectionMs + 2 * kLoadMs))
        << "state not reached\n" << AllLogs();

    // Mid-flight, as the row has arranged.
    const long exitMs = AskToExit(rig, row.exit, false);
    std::cerr << row.name << ": ended " << exitMs << " ms after the exit request\n";
    RecordProperty("exit_ms", static_cast<int>(exitMs));
    ASSERT_GE(exitMs, 0) << "did not end\n" << AllLogs();
    EXPECT_TRUE(rig.Utility().EndedCleanly()) << rig.Utility().RawStatus();
    const std::string log = AllLogs();
    EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
    if (!row.abandoned.empty()) {
        EXPECT_NE(log.find(row.abandoned), std::string::npos) << log;
    }
    const std::string errors = ReadFile(rig.StderrPath());
    for (const std::string& secret : {kCookie, kProxyPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log\n" << log;
        EXPECT_EQ(errors.find(secret), std::string::npos) << secret << " on standard error\n" << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(States, ExitStateTest, ::testing::ValuesIn(ExitRows()),
                         [](const ::testing::TestParamInfo<ExitRow>& info) { return info.param.name; });

// --- Exits during a firmware update -------------------------------------

struct FirmwareExitRow {
    std::string name;
    std::function<void(CRig&)> arrange;
    std::function<bool(CRig&)> reached;  // the utility is in the state
    std::function<bool(CRig&)> underWay; // the device work is, still, once the exit has begun; null: the
                                         // state moves nothing to the device and the exit cuts it
    EExit exit;
};

std::ostream& operator<<(std::ostream& out, const FirmwareExitRow& row)
{
    return out << row.name;
}

bool Posted(CRig& rig, Request::RequestType type)
{
    for (const auto& r : rig.Server().Requests())
        if (r.request.type() == type)
            return true;
    return false;
}

std::vector<FirmwareExitRow> FirmwareExitRows()
{
    std::vector<FirmwareExitRow> rows;
    // Blocks left unanswered once each: the sender waits on its reads and sends them again.
    rows.push_back({"DuringXmodem",
                    [](CRig& rig) {
                        for (unsigned block : {12u, 13u, 14u}) {
                            sim::XmodemReceiver::Injection injection;
                            injection.point = sim::XmodemReceiver::Point::Block;
                            injection.index = block;
                            injection.answer = sim::Bytes{};
                            rig.Device().AddXmodemInjection(injection);
                        }
                    },
                    [](CRig& rig) {
                        const auto stats = rig.Device().LastTransferStats();
                        return stats && stats->blocksAccepted >= 12;
                    },
                    [](CRig& rig) { return rig.Device().LastTransferState() == sim::XmodemReceiver::State::Receiving; },
                    EExit::Sigterm});
    // The pack's chunks answered late, within the link's bound on a reply.
    rows.push_back({"DuringThePack",
                    [](CRig& rig) {
                        rig.Device().InjectFault(Fault::On(Fault::Kind::Delay, 4, 4).After(1).Times(4).DelayMs(2500));
                    },
                    [](CRig& rig) { return CountFrames(rig.Device().Record(), 4, 4) >= 2; },
                    [](CRig& rig) { return !Posted(rig, Request::EPackWritten); }, EExit::Sighup});
    rows.push_back({"DuringAServerPause",
                    [](CRig& rig) {
                        rig.Server().SetHandler(
                            WithCookie([demo = MakeDemoScenario()](const CRecordedRequest& request) {
                                if (request.request.type() != Request::EFWUpdate)
                                    return demo(request);
                                lumorarpc::pbResponse pause;
                                pause.set_type(lumorarpc::pbResponse::EDisplayHtml);
                                pause.set_displayhtml("<p>Please wait</p>");
                                pause.set_sleeptime(14 * 24 * 3600 * 1000);
                                return CScriptedReply::Message(pause);
                            }));
                    },
                    [](CRig& rig) {
                        std::string seen;
                        return Posted(rig, Request::EFWUpdate) &&
                               WaitForPage(rig.Utility().Pid(), "", "Please wait", seen, 1000, false);
                    },
                    nullptr, EExit::Sigterm});
    return rows;
}

class FirmwareExitTest : public ::testing::TestWithParam<FirmwareExitRow> {};

// The exit lets the device work of a started firmware update run to its
// end (the image, the restarts, the pack and the file reach the interface)
// and cuts only what moves nothing to it.
TEST_P(FirmwareExitTest, WaitsForTheDeviceWorkOnly)
{
    const FirmwareExitRow& row = GetParam();
    CRig rig(FaultRow{row.name, EFlow::Firmware, nullptr, "", "", 0});
    StartFlow(rig, EFlow::Firmware, row.arrange);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return row.reached(rig); }, 2 * kReconnectionMs + 2 * kLoadMs))
        << "state not reached\n" << AllLogs();

    const auto asked = std::chrono::steady_clock::now();
    rig.Utility().Signal(row.exit == EExit::Sighup ? SIGHUP : SIGTERM);
    if (row.underWay) {
        ASSERT_TRUE(WaitFor([] { return Logged("Exiting system tray."); }, kLoadMs)) << AllLogs();
        ASSERT_TRUE(row.underWay(rig)) << "the device work ended before the exit began\n" << AllLogs();
    }
    // The rest of the update: unanswered blocks, restarts, the pack and the file.
    ASSERT_TRUE(rig.Utility().Wait(3 * 6000 + 3 * kReconnectionMs + 8 * kReplyMs + kLoadMs)) << "did not end\n"
                                                                                                << AllLogs();
    const long exitMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
    std::cerr << row.name << ": ended " << exitMs << " ms after the exit request\n";
    RecordProperty("exit_ms", static_cast<int>(exitMs));
    EXPECT_TRUE(rig.Utility().EndedCleanly()) << rig.Utility().RawStatus();
    const std::string log = AllLogs();
    EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("uncaught exception"), std::string::npos) << log;
    if (!row.underWay) {
        EXPECT_LE(exitMs, kExitMs) << "the pause held the exit";
        EXPECT_NE(log.find("(E): Server session cancelled"), std::string::npos) << log;
        EXPECT_FALSE(Posted(rig, Request::EResponses)) << "posted after the pause";
        return;
    }
    EXPECT_EQ(log.find("Server session cancelled"), std::string::npos) << log;
    const auto record = rig.Device().Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(std::string(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()), image);
    EXPECT_EQ(rig.Device().Data().firmware, sim::Firmware::Healthy);
    const auto pack = rig.Device().WithCard([](sim::SimCard& card) { return card.FileContent("/5.bin"); });
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(std::string(pack->begin(), pack->end()), DemoPack());
    const auto file = rig.Device().WithCard([](sim::SimCard& card) { return card.FileContent(DemoFileName()); });
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::string(file->begin(), file->end()), DemoFileContent());
    EXPECT_TRUE(Posted(rig, Request::EFileWritten));
}

INSTANTIATE_TEST_SUITE_P(Firmware, FirmwareExitTest, ::testing::ValuesIn(FirmwareExitRows()),
                         [](const ::testing::TestParamInfo<FirmwareExitRow>& info) { return info.param.name; });

} // namespace
