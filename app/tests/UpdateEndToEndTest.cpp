// The whole firmware update through the built utility: the simulated
// interface on a umockdev hidraw node (this process runs under
// umockdev-wrapper and the utility inherits the testbed), the local update
// server in this process, the utility pointed at both by its configuration,
// and the demo's update step driving it on the virtual display.
#include "DemoScenario.h"
#include "Scenarios.h"
#include "TestCertificates.h"
#include "TestUpdateServer.h"
#include "UtilityProcess.h"
#include "WindowChurn.h"

#include <Device.h>
#include <HidTestbed.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Request = lumorarpc::pbRequest;
using utility_process::AllLogs;
using utility_process::Env;
using utility_process::ReadFile;
using utility_process::WaitFor;

// The utility's configuration: the local server and its CA; without a last
// check time, so the first poll of the device starts the weekly check.
void WriteConfiguration(const CTestUpdateServer& server)
{
    const std::string config = Env("XDG_CONFIG_HOME") + "/QV-734wifi";
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    std::ofstream(config + "/QV-734wifi.conf") << "UpdateServerHost=localhost:" << server.Port()
                                                << "\nUpdateServerCertificate=" << CTestCertificates().CaFile() << "\n";
}

// A child process with its standard error in a file of the test's home.
class CChild {
public:
    explicit CChild(const std::vector<std::string>& argv) : m_errors(Env("HOME") + "/stderr.txt")
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                dup2(fd, 2);
            utility_process::CloseInheritedDescriptors();
            std::vector<char*> args;
            for (const auto& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~CChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Sends signal to pid (default: the child) and waits for the child to
    // end; false when it has not ended within seconds.
    bool EndWith(int signal, int seconds, pid_t pid = 0)
    {
        kill(pid ? pid : m_pid, signal);
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, seconds * 1000);
        if (ended) {
            m_status = status;
            m_pid = -1;
        }
        return ended;
    }
    bool ExitedCleanly() const { return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    std::string Errors() const { return ReadFile(m_errors); }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_errors;
};


// The simulated interface on its hidraw node, restarting quickly, and the
// local update server.
class UpdateEndToEndTest : public ::testing::Test {
protected:
    UpdateEndToEndTest()
    {
        device.SetRestartPolicy({100, 1500, 0});
        bed = std::make_unique<sim::HidTestbed>(device);
    }

    sim::Device device;
    std::unique_ptr<sim::HidTestbed> bed;
    CTestUpdateServer server;
};

// The utility on the demo's scenario, driven by the demo's update step;
// the step's result.
void RunTheDemosUpdateStep(CTestUpdateServer& server)
{
    server.SetHandler(MakeDemoScenario());

    WriteConfiguration(server);
    const std::string out = Env("HOME") + "/demo";
    mkdir(out.c_str(), 0700);

    const pid_t utility = fork();
    if (utility == 0) {
        utility_process::CloseInheritedDescriptors();
        execl(QV_UTILITY_PATH, QV_UTILITY_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    setenv("QV_DEMO_OUT", out.c_str(), 1);
    const int step = std::system("bash " QV_UPDATE_STEP " >&2");
    EXPECT_EQ(step, 0);
    kill(utility, SIGTERM);
    int status = 0;
    waitpid(utility, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(UpdateEndToEndTest, TheWholeFirmwareUpdateRunsThroughTheUtility)
{
    RunTheDemosUpdateStep(server);

    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(std::string(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()), image);
    const auto pack = device.WithCard([](sim::SimCard& card) { return card.FileContent("/5.bin"); });
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(std::string(pack->begin(), pack->end()), DemoPack());
    const auto file = device.WithCard([](sim::SimCard& card) { return card.FileContent(DemoFileName()); });
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::string(file->begin(), file->end()), DemoFileContent());

    const auto requests = server.Requests();
    std::vector<Request::RequestType> types;
    for (const auto& r : requests)
        types.push_back(r.request.type());
    EXPECT_EQ(types, (std::vector<Request::RequestType>{Request::EUpdate, Request::EFWUpdate, Request::EResponses,
                         Request::EResponses, Request::EFWWritten, Request::EPackWritten, Request::EFileWritten}));
    ASSERT_FALSE(requests.empty());
    const auto& check = requests[0].request.updaterq();
    EXPECT_EQ(check.sn(), std::string("\x01\x00\x00\x01\xE2\x40\x12\xAB", 8));
    EXPECT_EQ(check.ip(), "192.168.1.20");
    EXPECT_FALSE(check.cbcorrupt());
    EXPECT_FALSE(check.old());
    EXPECT_EQ(check.appinfo().os(), "windows");
    EXPECT_EQ(check.appinfo().version(), "2606.1");
    EXPECT_EQ(check.appinfo().lang(), "en_GB");
    for (const auto& r : requests)
        EXPECT_EQ(r.Header("User-Agent"), "QV734 WiFi");
    EXPECT_TRUE(server.Problems().empty());
    EXPECT_EQ(record.resets, 2u);

    const std::string log = AllLogs();
    EXPECT_NE(log.find("Update server: also trusting the certificate in"), std::string::npos);
    for (const auto& r : requests)
        for (const auto& [name, value] : r.headers)
            if (name == "Cookie") {
                EXPECT_EQ(log.find(value), std::string::npos) << "the session cookie was logged";
            }
}

// Windows of others that come and go while the step looks for its own (the
// tray icon's tooltip goes at the step's first click) neither hide the
// offer's dialog nor end the step's clicks before the link.
TEST_F(UpdateEndToEndTest, TheUpdateStepFollowsTheLinkWhileOtherWindowsComeAndGo)
{
    CWindowChurn churn;
    ASSERT_TRUE(WaitFor([&] { return churn.Churning(); }, 10000));
    RunTheDemosUpdateStep(server);

    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const auto file = device.WithCard([](sim::SimCard& card) { return card.FileContent(DemoFileName()); });
    EXPECT_TRUE(file.has_value());
}

TEST_F(UpdateEndToEndTest, TheEndOfTheSessionEndsAServerPauseOfWeeks)
{
    server.SetHandler(MakeScenario("page-and-pause", 14 * 24 * 3600 * 1000));
    WriteConfiguration(server);

    CChild utility({QV_UTILITY_PATH});
    // The weekly check's session has its beep relayed just before the pause.
    ASSERT_TRUE(WaitFor([&] { return device.Record().beeps == 1; }, 180000)) << AllLogs();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(utility.EndWith(SIGTERM, 60)) << "the pause held the utility's exit";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cerr << "the utility ended " << took.count() << " ms after the end of the session\n";
    EXPECT_TRUE(utility.ExitedCleanly());
    const std::string log = AllLogs();
    EXPECT_NE(log.find("(E): Server session cancelled"), std::string::npos) << log;
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(UpdateEndToEndTest, TheSessionCookieIsSentBackButNeverLogged)
{
    server.SetHandler(MakeScenario("cookie"));
    WriteConfiguration(server);

    CChild utility({QV_UTILITY_PATH});
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() >= 2; }, 180000)) << AllLogs();
    ASSERT_TRUE(utility.EndWith(SIGTERM, 60));
    const auto requests = server.Requests();
    EXPECT_EQ(requests[1].Header("Cookie"), ScenarioCookie());
    EXPECT_TRUE(server.Problems().empty());
    const std::string secret = "c00k1e-5ecret-7731";
    ASSERT_NE(ScenarioCookie().find(secret), std::string::npos);
    const std::string log = AllLogs();
    EXPECT_NE(log.find("Exiting system tray."), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos) << "the session cookie was logged";
    EXPECT_EQ(utility.Errors().find(secret), std::string::npos) << "the session cookie went to stderr";
}

// On a private session bus with Debian's dunst as the notification server;
// dbus-monitor records the Notify calls on the bus.
const char* const kNotificationSession = R"(
out=$1; shift
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$out/monitor.txt" 2>"$out/monitor.err" &
monitor=$!
trap 'kill $monitor $dunst 2>/dev/null; wait' EXIT
for _ in $(seq 600); do grep -q NameLost "$out/monitor.txt" && break; sleep 0.1; done
dunst >"$out/dunst.log" 2>&1 &
dunst=$!
for _ in $(seq 600); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done
"$@" &
echo $! >"$out/utility.pid"
wait $!
)";

TEST_F(UpdateEndToEndTest, TheWeeklyCheckNotifiesThroughTheDesktopsNotificationServer)
{
    server.SetHandler(MakeScenario("update-available"));
    WriteConfiguration(server);
    const std::string out = Env("HOME");
    const std::string script = out + "/notification-session.sh";
    std::ofstream(script) << kNotificationSession;

    CChild session({"dbus-run-session", "--", "bash", script, out, QV_UTILITY_PATH});
    const std::string monitor = out + "/monitor.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(monitor).find("member=Notify") != std::string::npos; }, 180000))
        << AllLogs() << ReadFile(out + "/dunst.log");
    // The whole call is written once its last argument, the time-out, is.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(monitor).find("int32 15000") != std::string::npos; }, 30000))
        << ReadFile(monitor);
    const pid_t utility = std::stoi(ReadFile(out + "/utility.pid"));
    EXPECT_TRUE(session.EndWith(SIGTERM, 60, utility));

    const std::string call = ReadFile(monitor).substr(ReadFile(monitor).find("member=Notify"));
    // The information icon, an empty summary (the title), the text as the body.
    EXPECT_NE(call.find("string \"dialog-information\""), std::string::npos) << call;
    const size_t summary = call.find("string \"\"");
    ASSERT_NE(summary, std::string::npos) << call;
    const size_t body = call.find("string \"QV-734wifi update available\"");
    ASSERT_NE(body, std::string::npos) << call;
    EXPECT_EQ(call.find_first_not_of(" \n", summary + 9), body) << call;
    EXPECT_NE(call.find("int32 15000"), std::string::npos) << call;
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].request.type(), Request::EUpdate);
}

// The demo ends the utility after its steps with SIGTERM, and kills it once
// the time given has passed. A utility that crashes at its end, ends with
// another status than 0 or has to be killed fails the demo, which says why.
TEST(TheDemosEndOfTheUtility, FailsTheDemoUnlessTheUtilityEndsWithStatusZero)
{
    const std::string step = QV_UPDATE_STEP;
    const std::string endUtility = step.substr(0, step.rfind('/')) + "/end-utility.bash";
    // The stand-in has set what it does on SIGTERM once "ready" is there.
    const std::string driver = Env("HOME") + "/end-utility-driver.sh";
    std::ofstream(driver) << "source \"$1\"; cd \"$2\"\n"
                             "bash stand-in.sh & app=$!\n"
                             "until [ -e ready ]; do sleep 0.05; done\n"
                             "end_utility $app \"$3\"\n";
    struct Case {
        const char* onTerm;
        int seconds;
        const char* says; // nullptr: the demo passes
    };
    const Case cases[] = {
        {"trap 'exit 0' TERM", 60, nullptr},
        {"trap 'kill -SEGV $$' TERM", 60, "demo: the utility died of signal SEGV at its end (status 139)"},
        {"trap 'exit 3' TERM", 60, "demo: the utility ended with status 3"},
        // What it runs, as the simulator launcher runs the utility, ignores it too.
        {"trap '' TERM", 2, "demo: the utility did not end within 2 s of SIGTERM and was killed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onTerm);
        const std::string dir = Env("HOME") + "/end-utility-" + std::to_string(++n);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        std::ofstream(dir + "/stand-in.sh") << c.onTerm
                                            << "\n(sleep 600 & echo $! >child; wait) &\n"
                                               "until [ -s child ]; do sleep 0.05; done\n"
                                               "touch ready\nwait\n";
        const int status = std::system(("bash '" + driver + "' '" + endUtility + "' '" + dir + "' " +
                                        std::to_string(c.seconds) + " 2>'" + dir + "/errors'")
                                           .c_str());
        const std::string errors = ReadFile(dir + "/errors");
        const pid_t child = std::atoi(ReadFile(dir + "/child").c_str());
        ASSERT_GT(child, 0);
        const auto ended = [child] {
            const std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
            return stat.empty() || stat.find(") Z ") != std::string::npos;
        };
        const bool killed = c.seconds < 60;
        if (killed) {
            EXPECT_TRUE(WaitFor(ended, 30000)) << "the stand-in's child outlived the kill";
        }
        kill(child, SIGKILL);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (c.says) {
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(errors.find("demo:"), std::string::npos) << errors;
        }
    }
}

} // namespace
