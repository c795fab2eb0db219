// The built utility started as a user starts it, on the launcher's display,
// checked through its log files, its windows (by title) and its exit status.
#include "DiscoveryPort.h"
#include "UtilityProcess.h"
#include "WindowMapWatcher.h"

#include <Device.h>
#include <Frame.h>
#include <UdpFrontEnd.h>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/snglinst.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using utility_process::kDeadlineMs;
using utility_process::ReadFile;
using utility_process::WaitFor;

const std::string kTitle = "QV-734wifi Config Utility V2606.1";

std::string DataDirectory()
{
    return std::string(std::getenv("XDG_DATA_HOME")) + "/QV-734wifi Utility";
}

std::string RuntimeDirectory()
{
    return std::getenv("XDG_RUNTIME_DIR");
}

// Permission bits, or -1 when there is nothing of that name.
int ModeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

size_t CountOf(const std::string& haystack, const std::string& text)
{
    size_t count = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
        ++count;
    return count;
}

std::vector<std::string> LogFiles()
{
    std::vector<std::string> names;
    wxArrayString files;
    if (wxDir::Exists(DataDirectory()))
        wxDir::GetAllFiles(DataDirectory(), &files, "*.log", wxDIR_FILES);
    for (const auto& f : files)
        names.push_back(wxFileName(f).GetFullName().utf8_string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Today()
{
    char day[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&now));
    return day;
}

// Lines of a command's standard output.
std::vector<std::string> Lines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

std::vector<std::string> WindowsTitled(const std::string& title, bool visibleOnly = false)
{
    return Lines(std::string("xdotool search ") + (visibleOnly ? "--onlyvisible " : "") + "--name '^" + title +
                 "$' 2>/dev/null");
}

// One run of the utility; killed at the end of the test if still running.
class CUtility {
public:
    explicit CUtility(const std::vector<std::string>& args = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      const std::string& stderrPath = "")
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (!stderrPath.empty())
                freopen(stderrPath.c_str(), "w", stderr);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(QV_UTILITY_PATH)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QV_UTILITY_PATH, argv.data());
            _exit(127);
        }
    }
    ~CUtility()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Exit status, or -1 on a timeout or a death by signal.
    int Wait(int timeoutMs = kDeadlineMs)
    {
        int status = 0;
        const bool done = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!done)
            return -1;
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() { return !m_exited && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void Signal(int sig) { kill(m_pid, sig); }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

TEST(EndToEndTest, StartsShowsItsWindowAndEndsCleanlyOnSigterm)
{
    CUtility utility;
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
    // The instance lock is in the private runtime folder, never in the home folder.
    EXPECT_EQ(ModeOf(RuntimeDirectory() + "/QV-734wifiUtility"), 0600);
    EXPECT_EQ(ModeOf(std::string(std::getenv("HOME")) + "/QV-734wifiUtility"), -1);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // a quiet loop must still end
    utility.Signal(SIGTERM);
    EXPECT_EQ(utility.Wait(), 0);
    EXPECT_TRUE(WindowsTitled(kTitle).empty());

    ASSERT_EQ(LogFiles(), std::vector<std::string>({"qv734wifiUtility-" + Today() + ".log"}));
    // Serial numbers and network names end up in there: the owner's alone.
    EXPECT_EQ(ModeOf(DataDirectory()), 0700);
    EXPECT_EQ(ModeOf(DataDirectory() + "/" + LogFiles()[0]), 0600);
    const std::string log = ReadFile(DataDirectory() + "/" + LogFiles()[0]);
    std::vector<size_t> at;
    for (const char* line : {"(M): QV-734wifi Utility V2606.1 starting...\r\n", "(M): System language:en_GB\r\n",
                             "(M): Icon installed.\r\n", "(M): Showing frame.\r\n", "(M): Query end session\r\n",
                             "(M): End session\r\n", "(M): Exiting system tray.\r\n"}) {
        at.push_back(log.find(line));
        EXPECT_NE(at.back(), std::string::npos) << line << " missing from\n" << log;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
    EXPECT_NE(log.substr(0, 3), "\xEF\xBB\xBF");
}

// Where start-up is when the end is asked for: held there by the utility's
// test hook, or (no hold) with its window just shown.
struct SStartUpPoint {
    const char* hold;
    int signal;
    const char* where;
};

TEST(EndToEndTest, AnEndAskedForDuringStartUpEndsTheUtilityCleanly)
{
    const SStartUpPoint points[] = {
        {"log", SIGTERM, "before the log file exists"},
        {"tray", SIGTERM, "before the tray icon exists"},
        {"tray", SIGHUP, "before the tray icon exists, the session's hang-up"},
        {"show", SIGTERM, "with the tray icon, before the window shows"},
        {"", SIGTERM, "right after the window shows"},
    };
    int run = 0;
    for (const SStartUpPoint& point : points) {
        SCOPED_TRACE(point.where);
        const std::string home = std::string(std::getenv("HOME")) + "/start-" + std::to_string(++run);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        const std::string errors = home + "/stderr.txt";
        const std::string hold = point.hold;
        std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home}};
        if (!hold.empty())
            env.emplace_back("QV_TEST_HOLD_STARTUP", hold);
        CUtility utility({}, env, errors);
        if (hold.empty())
            ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
        else
            ASSERT_TRUE(WaitFor([&] { return ReadFile(errors).find("start-up held at " + hold) != std::string::npos; }))
                << ReadFile(errors);
        utility.Signal(point.signal);
        ASSERT_EQ(utility.Wait(), 0) << "did not end cleanly\n" << ReadFile(errors);
        EXPECT_TRUE(WindowsTitled(kTitle).empty());

        const std::string logs = utility_process::Output("cat \"" + home + "/QV-734wifi Utility\"/*.log");
        std::vector<size_t> at;
        for (const char* line : {"(M): QV-734wifi Utility V2606.1 starting...\r\n", "(M): Query end session\r\n",
                                 "(M): End session\r\n", "(M): Exiting system tray.\r\n"}) {
            at.push_back(logs.find(line));
            EXPECT_NE(at.back(), std::string::npos) << line << " missing from\n" << logs;
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << logs;
        if (!hold.empty()) {
            EXPECT_EQ(logs.find("Showing frame."), std::string::npos) << "an end asked for first shows no window\n"
                                                                       << logs;
        }
        const std::string stderrText = ReadFile(errors);
        for (const char* crash : {"AddressSanitizer", "runtime error", "terminate called", "Segmentation", "CRITICAL"})
            EXPECT_EQ(stderrText.find(crash), std::string::npos) << stderrText;
    }
}

TEST(EndToEndTest, AnyArgumentEndsStartUpBeforeALogFileExists)
{
    for (const std::string arg : {"--help", "-v", "firmware.bin", "-"}) {
        SCOPED_TRACE(arg);
        CUtility utility({arg});
        const int status = utility.Wait();
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "did not end by itself";
        EXPECT_TRUE(LogFiles().empty());
        EXPECT_TRUE(WindowsTitled(kTitle).empty());
    }
}

TEST(EndToEndTest, DataDirectoryThatCannotBeCreatedEndsStartUp)
{
    const std::string blocker = std::string(std::getenv("HOME")) + "/not-a-directory";
    std::ofstream(blocker) << "x";
    CUtility utility({}, {{"XDG_DATA_HOME", blocker + "/data"}});
    const int status = utility.Wait();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << "did not end by itself";
    EXPECT_TRUE(WindowsTitled(kTitle).empty());
    EXPECT_FALSE(wxDir::Exists(blocker + "/data"));
}

TEST(EndToEndTest, LogFileThatCannotBeOpenedIsReportedAndTheRunGoesOn)
{
    // A data folder just short of the path limit: it can be made, but the
    // log file's path in it is too long to open.
    const std::string suffix = "/QV-734wifi Utility";
    std::string base = std::string(std::getenv("HOME"));
    while (base.size() + suffix.size() < PATH_MAX - 20)
        base += "/" + std::string(std::min<size_t>(200, PATH_MAX - 20 - suffix.size() - base.size() - 1), 'd');
    const std::string errors = std::string(std::getenv("HOME")) + "/stderr.txt";
    CUtility utility({}, {{"XDG_DATA_HOME", base}}, errors);
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
    utility.Signal(SIGTERM);
    EXPECT_EQ(utility.Wait(), 0);
    EXPECT_NE(ReadFile(errors).find("qv734wifi-utility: cannot open log file " + base + suffix + "/qv734wifiUtility-"),
              std::string::npos)
        << ReadFile(errors);
}

// The first instance hiding its window itself is a GUI test (it needs the
// application in the test's own process); here both starts are the utility.
TEST(EndToEndTest, SecondStartHasTheFirstShowItsWindowAndWritesItsOwnLog)
{
    CUtility first;
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; }));
    const std::string firstLog = DataDirectory() + "/qv734wifiUtility-" + Today() + ".log";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(firstLog).find("(M): Showing frame.\r\n") != std::string::npos; }));

    CUtility second;
    EXPECT_EQ(second.Wait(), 255) << "start-up refused, without a box to wait on";
    EXPECT_TRUE(WindowsTitled("Error").empty());
    EXPECT_TRUE(first.Running());
    // The first instance showed its window itself on the second start's request.
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = ReadFile(firstLog);
        return log.find("(M): Showing frame.\r\n") != log.rfind("(M): Showing frame.\r\n");
    })) << ReadFile(firstLog);
    EXPECT_EQ(WindowsTitled(kTitle, true).size(), 1u);

    CUtility third;
    EXPECT_EQ(third.Wait(), 255);
    const std::string day = Today();
    EXPECT_EQ(LogFiles(), std::vector<std::string>({"qv734wifiUtility-" + day + "-1.log",
                                                    "qv734wifiUtility-" + day + "-2.log",
                                                    "qv734wifiUtility-" + day + ".log"}));
    const std::string log = ReadFile(DataDirectory() + "/qv734wifiUtility-" + day + "-1.log");
    EXPECT_NE(log.find("(M): QV-734wifi Utility V2606.1 starting...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(M): System language:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Showing frame."), std::string::npos) << log;

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST(EndToEndTest, SecondStartWithoutAWindowShowsTheAnotherInstanceBox)
{
    // This process holds the instance lock, as a first instance still starting would.
    wxSingleInstanceChecker lock;
    ASSERT_TRUE(lock.Create("QV-734wifiUtility", RuntimeDirectory()));
    CUtility second;
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitFor([&] { return !(boxes = WindowsTitled("Error", true)).empty(); })) << "no message box";
    const std::string text = Lines("xdotool getwindowname " + boxes[0])[0];
    EXPECT_EQ(text, "Error");
    EXPECT_TRUE(second.Running()) << "the box waits for the user";
    std::system(("xdotool windowfocus --sync " + boxes[0] + " key --clearmodifiers Return").c_str());
    EXPECT_EQ(second.Wait(), 255);
    ASSERT_EQ(LogFiles().size(), 1u);
    const std::string log = ReadFile(DataDirectory() + "/" + LogFiles()[0]);
    EXPECT_NE(log.find("(M): System language:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Showing frame."), std::string::npos) << log;
}

TEST(EndToEndTest, WithoutAPrivateRuntimeFolderTheStartGoesOnUnchecked)
{
    // The runtime folder is open to others and the fallback's name is taken
    // by a file: there is nowhere private for the lock.
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(mkdir((home + "/open").c_str(), 0755), 0);
    ASSERT_EQ(chmod((home + "/open").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/tmp").c_str(), 0700), 0);
    std::ofstream(home + "/tmp/qv734wifi-" + std::to_string(geteuid())) << "x";
    CUtility utility({}, {{"XDG_RUNTIME_DIR", home + "/open"}, {"TMPDIR", home + "/tmp"}});
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
    utility.Signal(SIGTERM);
    EXPECT_EQ(utility.Wait(), 0);
    EXPECT_EQ(ModeOf(home + "/QV-734wifiUtility"), -1) << "never in the home folder";
    EXPECT_EQ(ModeOf(home + "/open/QV-734wifiUtility"), -1);
    ASSERT_EQ(LogFiles().size(), 1u);
    const std::string log = ReadFile(DataDirectory() + "/" + LogFiles()[0]);
    EXPECT_NE(log.find("(E): No private runtime folder for the instance lock: not checking for another instance\r\n"),
              std::string::npos)
        << log;
}

TEST(EndToEndTest, SecondStartFindingAWindowThatDoesNotAnswerShowsTheBox)
{
    wxSingleInstanceChecker lock;
    ASSERT_TRUE(lock.Create("QV-734wifiUtility", RuntimeDirectory()));
    // Another program's window with the same title: it has no say.
    const char* argv[] = {"xmessage", "-title", kTitle.c_str(), "not the utility", nullptr};
    pid_t other = -1;
    ASSERT_EQ(posix_spawnp(&other, "xmessage", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const std::unique_ptr<void, std::function<void(void*)>> ending(&other, [](void* pid) {
        kill(*static_cast<pid_t*>(pid), SIGTERM);
        waitpid(*static_cast<pid_t*>(pid), nullptr, 0);
    });
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no stand-in window";

    CUtility second;
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitFor([&] { return !(boxes = WindowsTitled("Error", true)).empty(); })) << "no message box";
    std::system(("xdotool windowfocus --sync " + boxes[0] + " key --clearmodifiers Return").c_str());
    EXPECT_EQ(second.Wait(), 255);
}

// Clicks the main window at a distance from its bottom right corner, where
// the "WiFi connection" box keeps its buttons whatever the rows above hold.
void ClickFromBottomRight(const std::string& window, int fromRight, int fromBottom)
{
    int width = 0, height = 0;
    for (const std::string& line : Lines("xdotool getwindowgeometry --shell " + window)) {
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0)
            height = std::stoi(line.substr(7));
    }
    ASSERT_GT(width, 0);
    const std::string click = "xdotool mousemove --window " + window + " " + std::to_string(width - fromRight) + " " +
                              std::to_string(height - fromBottom) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
}

TEST(EndToEndTest, RefreshFindsTheLanDevicesAndIdentifyMakesTheSelectedOneBeep)
{
    sim::Device first, second;
    second.Update([](sim::DeviceData& d) { d.serial[5] = 0x41; });
    sim::UdpFrontEnd lan;
    lan.Add("127.0.0.2", first);
    lan.Add("127.0.0.3", second);
    lan.Start();
    CUtility utility;
    ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
    const std::string window = WindowsTitled(kTitle, true)[0];
    const std::vector<uint8_t> request{0x53, 0x04, 0x04, 0x53};
    auto requests = [&](const std::string& address) {
        const auto received = lan.Received(address);
        return std::count(received.begin(), received.end(), request);
    };
    const auto before = requests("127.0.0.3");
    // A click that reaches the window before it takes input is lost: click again until a round is seen.
    // (The namespace has a test LAN, so every poll finds the network alive.)
    auto roundSeen = [&] { return requests("127.0.0.2") >= before + 2 && requests("127.0.0.3") >= before + 2; };
    for (int attempt = 0; attempt < 10 && !roundSeen(); ++attempt) {
        ClickFromBottomRight(window, 92, 190); // "Refresh device list"
        WaitFor(roundSeen, kDeadlineMs / 10);
    }
    ASSERT_TRUE(roundSeen()) << "the round's two broadcasts reach both devices\n"
                             << ReadFile(DataDirectory() + "/" + LogFiles()[0]);

    // The first entry is selected once a reply is in; until then the click does nothing.
    auto beeps = [&] { return first.Record().beeps + second.Record().beeps; };
    for (int attempt = 0; attempt < 10 && beeps() == 0; ++attempt) {
        ClickFromBottomRight(window, 557, 50); // "Identify (beep) device", left half
        WaitFor([&] { return beeps() > 0; }, kDeadlineMs / 10);
    }
    EXPECT_GE(beeps(), 1u); // a slow first click may land after a second
    utility.Signal(SIGTERM);
    EXPECT_EQ(utility.Wait(), 0);
    const std::string log = ReadFile(DataDirectory() + "/" + LogFiles()[0]);
    EXPECT_NE(log.find("(M): Socket setup OK.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(M): Starting scan.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("(E): "), std::string::npos) << log;
}

// A host that answers discovery but never the identify command: an end of
// the session asked for while the identify waits for it ends the utility
// once that read has timed out, with no error box left to hold the exit.
TEST(EndToEndTest, AnEndAskedForDuringAnIdentifyToASilentHostEndsTheUtility)
{
    sim::Device device;
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 'S', 0x16).Times(0));
    sim::UdpFrontEnd lan;
    lan.Add("127.0.0.2", device);
    lan.Start();
    const std::vector<uint8_t> probe{0x53, 0x04, 0x04, 0x53};
    const std::vector<uint8_t> identify = sim::EncodeFrame('S', 0x16, {});
    auto count = [&](const std::vector<uint8_t>& request) {
        const auto received = lan.Received("127.0.0.2");
        return std::count(received.begin(), received.end(), request);
    };
    // The identify read's time-out, the exit's own two seconds, and room for a loaded machine.
    const int endBoundMs = 4100 + 2000 + 20000;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string home = std::string(std::getenv("HOME")) + "/identify-" + std::to_string(run);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        const std::string errors = home + "/stderr.txt";
        CUtility utility({}, {{"XDG_DATA_HOME", home}}, errors);
        ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
        const std::string window = WindowsTitled(kTitle, true)[0];
        auto logs = [&] { return utility_process::Output("cat \"" + home + "/QV-734wifi Utility\"/*.log"); };

        const auto probes = count(probe);
        auto roundSeen = [&] { return count(probe) >= probes + 2; };
        for (int attempt = 0; attempt < 10 && !roundSeen(); ++attempt) {
            ClickFromBottomRight(window, 92, 190); // "Refresh device list"
            WaitFor(roundSeen, kDeadlineMs / 10);
        }
        ASSERT_TRUE(roundSeen()) << logs();
        const auto identifies = count(identify);
        auto identifySent = [&] { return count(identify) > identifies; };
        for (int attempt = 0; attempt < 10 && !identifySent(); ++attempt) {
            ClickFromBottomRight(window, 557, 50); // "Identify (beep) device"
            WaitFor(identifySent, kDeadlineMs / 10);
        }
        ASSERT_TRUE(identifySent()) << logs();

        // The request is at the host, so the utility waits for the reply now.
        utility.Signal(SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        const int status = utility.Wait(endBoundMs);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - signalled).count();
        ASSERT_EQ(status, 0) << "still running " << tookMs << " ms after the end was asked for\n" << logs();
        const std::string log = logs();
        for (const char* line : {"(M): UDP socket read timed out\r\n", "(M): End session\r\n",
                                 "(M): Exiting system tray.\r\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
        const std::string stderrText = ReadFile(errors);
        for (const char* crash : {"AddressSanitizer", "runtime error", "terminate called", "Segmentation", "CRITICAL"})
            EXPECT_EQ(stderrText.find(crash), std::string::npos) << stderrText;
    }
}

// The utility attached to the simulated interface on USB, as qv734-sim runs it.
TEST(EndToEndTest, AttachedDeviceIsPolledAndTheWeeklyCheckComesDue)
{
    const pid_t sim = fork();
    if (sim == 0) {
        execl(QV_SIM_PATH, QV_SIM_PATH, "--", QV_UTILITY_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sim, 0);
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/QV-734wifi/QV-734wifi.conf";
    const auto log = [] { return LogFiles().empty() ? std::string() : ReadFile(DataDirectory() + "/" + LogFiles()[0]); };
    // The window's show starts a LAN scan, the device's address a second one.
    EXPECT_TRUE(WaitFor([&] { return CountOf(log(), "(M): Starting scan.\r\n") == 2; }, 60000)) << log();
    EXPECT_TRUE(WaitFor([&] { return ReadFile(config).find("UpChk=") != std::string::npos; }, 60000));
    // The silent check's request cannot leave the namespace: it fails, shown nowhere but the log.
    EXPECT_TRUE(WaitFor([&] { return log().find("(E): Failed to connect to server: ") != std::string::npos; }, 60000))
        << log();
    kill(sim, SIGTERM);
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(sim, &status, WNOHANG) == sim; }, 30000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(CountOf(log(), "(M): Starting scan.\r\n"), 2u) << "one scan for the address, however many polls";
}

// --- Exits and tray choices around the identify's failure box ----------
//
// A host that answers discovery but never the identify command: the
// identify's read holds the utility for its time-out, then the "Error" box
// comes. Every way to end the utility, taken during that read or under the
// box, must end it; the tray's other choices must not be lost.

// What each step does is done with the display's real input: clicks and
// keys through xdotool, the window manager's close.
bool Xdo(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Value of "NAME=" in a command's shell-style output, or -1.
int ShellValue(const std::string& command, const std::string& name)
{
    for (const std::string& line : Lines(command))
        if (line.rfind(name + "=", 0) == 0)
            return std::atoi(line.c_str() + name.size() + 1);
    return -1;
}

// The tray host's window that holds the icon, or empty.
std::string TrayIconSocket()
{
    const auto ids = Lines("xwininfo -children -id $(xdotool search --name '^panel$' | head -n1) 2>/dev/null | "
                           "awk '$1 ~ /^0x/ && / [1-9][0-9]x[1-9][0-9]\\+/ { print $1; exit }'");
    return ids.empty() ? "" : ids[0];
}

// The tray menu on screen (the utility's popup, named after the program).
std::string TrayMenu()
{
    for (const std::string& w : utility_process::SearchWindows("--onlyvisible --name '^qv734wifi-utility$'")) {
        const std::string geometry = "xdotool getwindowgeometry --shell " + w + " 2>/dev/null";
        if (ShellValue(geometry, "WIDTH") >= 100 && ShellValue(geometry, "HEIGHT") >= 100)
            return w;
    }
    return "";
}

// A right click on the tray icon, until its menu shows.
bool OpenTrayMenu()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string icon = TrayIconSocket();
        if (!icon.empty())
            std::system(("eval $(xdotool getwindowgeometry --shell " + icon +
                         ") && xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3 >/dev/null 2>&1")
                            .c_str());
        if (WaitFor([] { return !TrayMenu().empty(); }, kDeadlineMs / 5))
            return true;
    }
    return false;
}

// A click on the menu's last entry, "E&xit".
void ClickTrayExit(const std::string& menu)
{
    const std::string geometry = "xdotool getwindowgeometry --shell " + menu;
    const int x = ShellValue(geometry, "X"), y = ShellValue(geometry, "Y");
    const int width = ShellValue(geometry, "WIDTH"), height = ShellValue(geometry, "HEIGHT");
    Xdo("mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height - 14) + " click 1");
}

// The close of the window as its user asks for it: the close button of the
// window manager's title bar, or without one, the close request that a
// window manager sends (WM_DELETE_WINDOW), from another client.
void AskWindowToClose(const std::string& window)
{
    if (!utility_process::Env("QV_TEST_WM").empty()) {
        const std::string info = "xwininfo -id " + window;
        int x = -1, y = -1, width = -1;
        for (const std::string& line : Lines(info)) {
            if (line.find("Absolute upper-left X:") != std::string::npos)
                x = std::atoi(line.substr(line.find(':') + 1).c_str());
            if (line.find("Absolute upper-left Y:") != std::string::npos)
                y = std::atoi(line.substr(line.find(':') + 1).c_str());
            if (line.find("Width:") != std::string::npos)
                width = std::atoi(line.substr(line.find(':') + 1).c_str());
        }
        // _NET_FRAME_EXTENTS: left, right, top, bottom; the close button ends the title bar.
        const auto extents = Lines("xprop -id " + window + " _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $5}'");
        const int top = extents.empty() ? 20 : std::atoi(extents[0].c_str());
        ASSERT_GT(width, 0);
        ASSERT_TRUE(Xdo("mousemove " + std::to_string(x + width - 10) + " " + std::to_string(y - top / 2) +
                        " click 1"));
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = std::stoul(window);
    request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, request.xclient.window, False, NoEventMask, &request);
    XCloseDisplay(display);
}

// The utility with a silent host listed and its identify sent: the read waits.
class IdentifyBoxExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 'S', 0x16).Times(0));
        lan.Add("127.0.0.2", device);
        lan.Start();
    }

    // Starts the utility, lists the host and clicks "Identify (beep) device".
    void StartIdentify(const std::string& name)
    {
        home = std::string(std::getenv("HOME")) + "/" + name;
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        errors = home + "/stderr.txt";
        utility = std::make_unique<CUtility>(std::vector<std::string>{},
                                             std::vector<std::pair<std::string, std::string>>{{"XDG_DATA_HOME", home}},
                                             errors);
        ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
        window = WindowsTitled(kTitle, true)[0];
        const auto probes = Count(kProbe);
        auto roundSeen = [&] { return Count(kProbe) >= probes + 2; };
        for (int attempt = 0; attempt < 10 && !roundSeen(); ++attempt) {
            ClickFromBottomRight(window, 92, 190); // "Refresh device list"
            WaitFor(roundSeen, kDeadlineMs / 10);
        }
        ASSERT_TRUE(roundSeen()) << Logs();
        identifiesBefore = Count(Identify());
        auto identifySent = [&] { return Identifies() > 0; };
        for (int attempt = 0; attempt < 10 && !identifySent(); ++attempt) {
            ClickIdentify();
            WaitFor(identifySent, kDeadlineMs / 10);
        }
        ASSERT_TRUE(identifySent()) << Logs();
    }

    void ClickIdentify() { ClickFromBottomRight(window, 557, 50); } // "Identify (beep) device"

    std::string Box()
    {
        const auto boxes = WindowsTitled("Error", true);
        return boxes.empty() ? "" : boxes[0];
    }
    std::string WaitForBox()
    {
        std::string box;
        WaitFor([&] { return !(box = Box()).empty(); });
        return box;
    }

    // The utility has ended cleanly, in the time the read has left and the
    // exit's own two seconds, with room for a loaded machine.
    void ExpectEndedAfterTheExit()
    {
        const int status = utility->Wait(4100 + 2000 + 20000);
        ASSERT_EQ(status, 0) << "still running after the exit was asked for\n" << Logs();
        const std::string log = Logs();
        EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
        const std::string stderrText = ReadFile(errors);
        for (const char* crash : {"AddressSanitizer", "runtime error", "terminate called", "Segmentation", "CRITICAL"})
            EXPECT_EQ(stderrText.find(crash), std::string::npos) << stderrText;
    }

    long Count(const std::vector<uint8_t>& request)
    {
        const auto received = lan.Received("127.0.0.2");
        return std::count(received.begin(), received.end(), request);
    }
    static std::vector<uint8_t> Identify() { return sim::EncodeFrame('S', 0x16, {}); }
    // Identify requests at the host since this start's Identify click.
    long Identifies() { return Count(Identify()) - identifiesBefore; }
    std::string Logs() { return utility_process::Output("cat \"" + home + "/QV-734wifi Utility\"/*.log"); }

    const std::vector<uint8_t> kProbe{0x53, 0x04, 0x04, 0x53};
    sim::Device device;
    sim::UdpFrontEnd lan;
    std::string home, errors, window;
    std::unique_ptr<CUtility> utility;
    long identifiesBefore = 0;
};

enum class EExit { TrayExit, WindowClose, Sigterm };
enum class EWhen { DuringTheRead, UnderTheBox, MenuOpenedDuringTheRead };

struct SExitCase {
    const char* name;
    EExit exit;
    EWhen when;
};

TEST_F(IdentifyBoxExitTest, EveryWayToEndTheUtilityEndsItDuringTheReadAndUnderTheBox)
{
    const SExitCase cases[] = {
        {"tray-exit-under-the-box", EExit::TrayExit, EWhen::UnderTheBox},
        {"tray-menu-opened-during-the-read", EExit::TrayExit, EWhen::MenuOpenedDuringTheRead},
        {"window-close-during-the-read", EExit::WindowClose, EWhen::DuringTheRead},
        {"window-close-under-the-box", EExit::WindowClose, EWhen::UnderTheBox},
        {"sigterm-under-the-box", EExit::Sigterm, EWhen::UnderTheBox},
    };
    for (const SExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartIdentify(c.name));
        CWindowMapWatcher maps;
        ASSERT_TRUE(maps.Watching());
        if (c.when == EWhen::MenuOpenedDuringTheRead) {
            // The click waits while the read holds the utility; its menu opens over the box.
            const std::string icon = TrayIconSocket();
            ASSERT_FALSE(icon.empty());
            ASSERT_EQ(std::system(("eval $(xdotool getwindowgeometry --shell " + icon +
                                   ") && xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3")
                                      .c_str()),
                      0);
        }
        if (c.when != EWhen::DuringTheRead) {
            ASSERT_FALSE(WaitForBox().empty()) << Logs();
        }
        const size_t mappedBefore = maps.Mapped().size();
        switch (c.exit) {
        case EExit::TrayExit:
            if (c.when != EWhen::MenuOpenedDuringTheRead || !WaitFor([] { return !TrayMenu().empty(); }, 10000)) {
                ASSERT_TRUE(OpenTrayMenu());
            }
            ClickTrayExit(TrayMenu());
            break;
        case EExit::WindowClose:
            AskWindowToClose(window);
            break;
        case EExit::Sigterm:
            utility->Signal(SIGTERM);
            break;
        }
        ExpectEndedAfterTheExit();
        if (c.when == EWhen::DuringTheRead) {
            EXPECT_EQ(maps.Mapped().size(), mappedBefore) << "a window (the box) opened after the exit was asked for";
        }
        EXPECT_EQ(Identifies(), 1);
        utility.reset();
    }
}

// A choice of the tray menu other than Exit, made under the box, is carried
// out once the box is answered.
TEST_F(IdentifyBoxExitTest, AboutChosenUnderTheBoxOpensOnceTheBoxIsAnswered)
{
    StartIdentify("about");
    const std::string box = WaitForBox();
    ASSERT_FALSE(box.empty()) << Logs();
    ASSERT_TRUE(OpenTrayMenu());
    ASSERT_TRUE(Xdo("key a")); // "&About"
    ASSERT_TRUE(WaitFor([] { return TrayMenu().empty(); })) << "the menu took the choice";
    ASSERT_TRUE(Xdo("windowfocus --sync " + box + " key --clearmodifiers Return")); // the box's OK
    EXPECT_TRUE(WaitFor([] { return WindowsTitled("About QV-734wifi Config Utility", true).size() == 1; }))
        << "the About choice was lost\n" << Logs();
    EXPECT_TRUE(Box().empty());
    EXPECT_TRUE(utility->Running());
    utility->Signal(SIGTERM);
    EXPECT_EQ(utility->Wait(), 0);
}

// Identify clicks that wait while the first read holds the utility send
// nothing once the user has asked to quit.
TEST_F(IdentifyBoxExitTest, IdentifyClicksQueuedDuringTheReadSendNothingAfterAnExit)
{
    const struct {
        const char* name;
        EExit exit;
    } cases[] = {{"queued-then-close", EExit::WindowClose}, {"queued-then-sigterm", EExit::Sigterm}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartIdentify(c.name));
        ASSERT_EQ(Identifies(), 1);
        ClickIdentify();
        ClickIdentify();
        if (c.exit == EExit::WindowClose)
            AskWindowToClose(window);
        else
            utility->Signal(SIGTERM);
        ExpectEndedAfterTheExit();
        EXPECT_EQ(Identifies(), 1) << "the device beeped after the exit was asked for";
        utility.reset();
    }
}

// ---------------------------------------------------------------------------
// The discovery socket: a datagram that the kernel announces and then drops.

// Whether the process has stopped on SIGSTOP: "T" in /proc/PID/stat.
bool Stopped(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && stat.size() > name + 2 && stat[name + 2] == 'T';
}

// A good reply and, behind it, a bad-checksum datagram of 100 bytes wait on
// the discovery port when the utility goes on, and the end is asked for at
// once: the handler's read of the dropped datagram finds nothing, and the
// exit goes ahead as usual, with the window's handlers all returned.
TEST(EndToEndDiscoverySocket, ADatagramDroppedAsItIsReadLeavesTheExitClean)
{
    // The exit's own two seconds, and room for a loaded machine.
    const int endBoundMs = 2000 + 20000;
    const sockaddr_in device = [] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(777);
        inet_pton(AF_INET, "127.0.0.9", &a.sin_addr);
        return a;
    }();
    sockaddr_in utilityPort = device;
    utilityPort.sin_port = htons(2777);
    inet_pton(AF_INET, "127.0.0.1", &utilityPort.sin_addr);
    // Prefix 7, serial number 1, its XOR last.
    const unsigned char reply[] = {'M', 12, 0x04, 7, 0, 0, 0, 0, 1, 0x12, 0xAB, 0xFA};
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string home = std::string(std::getenv("HOME")) + "/dropped-" + std::to_string(run);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        const std::string errors = home + "/stderr.txt";
        utility_process::CUtility utility(QV_UTILITY_PATH, {{"XDG_DATA_HOME", home}}, errors);
        auto logs = [&] { return utility_process::Output("cat \"" + home + "/QV-734wifi Utility\"/*.log"); };
        ASSERT_TRUE(WaitFor([] { return WindowsTitled(kTitle, true).size() == 1; })) << "no main window";
        ASSERT_TRUE(WaitFor([&] { return logs().find("(M): Socket setup OK.\r\n") != std::string::npos; })) << logs();

        // Stopped, it reads nothing: both datagrams wait for it when it goes on.
        utility.Signal(SIGSTOP);
        ASSERT_TRUE(WaitFor([&] { return Stopped(utility.Pid()); }));
        ASSERT_EQ(discovery_port::DiscoveryQueue().waiting, 0u);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&device), sizeof device), 0);
        sendto(fd, reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&utilityPort), sizeof utilityPort);
        close(fd);
        ASSERT_TRUE(WaitFor([] { return discovery_port::DiscoveryQueue().waiting > 0; }));
        const unsigned long good = discovery_port::DiscoveryQueue().waiting;
        ASSERT_TRUE(discovery_port::SendWithBadChecksum("127.0.0.77", 100)) << "no raw socket";
        ASSERT_TRUE(WaitFor([&] { return discovery_port::DiscoveryQueue().waiting > good; }));

        utility.Signal(SIGCONT);
        utility.Signal(SIGTERM);
        ASSERT_TRUE(utility.Wait(endBoundMs)) << "still running " << endBoundMs << " ms after the end was asked for\n"
                                              << logs();
        EXPECT_TRUE(utility.EndedCleanly()) << "status " << utility.RawStatus() << "\n" << ReadFile(errors);
        const std::string log = logs();
        EXPECT_NE(log.find("(M): Exiting system tray.\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Socket rcv error."), std::string::npos) << log;
        const std::string stderrText = ReadFile(errors);
        for (const char* crash : {"AddressSanitizer", "runtime error", "terminate called", "Segmentation", "CRITICAL"})
            EXPECT_EQ(stderrText.find(crash), std::string::npos) << stderrText;
    }
}

} // namespace
