#include "ServerSessionTask.h"

#include "Exceptions.h"

#include "DemoScenario.h"
#include "HttpSession.h"
#include "Scenarios.h"
#include "SessionCookie.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

class CDemoSession : public CServerSessionTask {
public:
    explicit CDemoSession(int port) : m_url("https://localhost:" + std::to_string(port) + "/upgrades/tdwifi") {}
    std::string GetServerUrl() override { return m_url; }
    std::string GetUserAgent() override { return "QV734 WiFi"; }
    std::string GetAppVersion() override { return "2606.1"; }
    std::string GetLanguage() override { return "en_GB"; }
    bool Run() override { return true; }

private:
    std::string m_url;
};

// qv734-testserver as a child process, stopped with SIGTERM; its standard
// error goes to errors.
class CServerProcess {
public:
    explicit CServerProcess(std::vector<std::string> args = {}, const std::string& errors = "/dev/null")
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), QV_TESTSERVER_PATH);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, QV_TESTSERVER_PATH, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_output = fdopen(out[0], "r");
        if (m_output)
            std::fscanf(m_output, "port %d", &m_port);
    }
    ~CServerProcess()
    {
        Stop();
        if (m_output)
            std::fclose(m_output);
    }
    int Port() const { return m_port; }
    // The exit status, or -1.
    int Stop()
    {
        if (m_pid <= 0)
            return m_status;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    int m_port = -1;
    int m_status = -1;
};

std::string Body(wxMemoryOutputStream& stream)
{
    std::string bytes(stream.GetLength(), '\0');
    if (!bytes.empty())
        stream.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

} // namespace

TEST(DemoServer, OffersAndRunsAFirmwareUpdate)
{
    CServerProcess process;
    ASSERT_GT(process.Port(), 0);
    auto owned = std::make_unique<CDemoSession>(process.Port());
    CDemoSession& session = *owned;
    session.SetTrustedCertificate(CTestCertificates().CaPem());

    lumorarpc::pbRequest request;
    lumorarpc::pbResponse response;
    auto exchange = [&](lumorarpc::pbRequest::RequestType type) {
        request.Clear();
        request.set_type(type);
        response.Clear();
        wxMemoryOutputStream stream;
        session.Exchange(request, response, stream, true);
        return Body(stream);
    };

    exchange(lumorarpc::pbRequest::EUpdate);
    EXPECT_TRUE(response.updateresponse().fwupdateavailable());
    EXPECT_NE(response.updateresponse().updatehtml().find("appevt:fwupdate"), std::string::npos);

    exchange(lumorarpc::pbRequest::EFWUpdate);
    ASSERT_EQ(response.ifcommands_size(), 1);
    EXPECT_EQ(response.ifcommands(0).channel(), 'S');
    EXPECT_EQ(response.ifcommands(0).data(), "\x14");
    exchange(lumorarpc::pbRequest::EResponses);
    ASSERT_EQ(response.ifcommands_size(), 1);
    EXPECT_EQ(response.ifcommands(0).data(), "\x06");
    EXPECT_EQ(exchange(lumorarpc::pbRequest::EResponses), DemoImage());
    EXPECT_EQ(session.GetReplyFileName(), "image.bin");
    EXPECT_EQ(exchange(lumorarpc::pbRequest::EFWWritten), DemoPack());
    EXPECT_EQ(session.GetReplyFileName(), "pack.bin");
    EXPECT_EQ(exchange(lumorarpc::pbRequest::EPackWritten), DemoFileContent());
    EXPECT_EQ(session.GetReplyFileName(), DemoFileName());
    exchange(lumorarpc::pbRequest::EFileWritten);
    EXPECT_EQ(session.GetReplyFileName(), "");
    EXPECT_EQ(response.ifcommands_size(), 0);
    EXPECT_TRUE(response.has_displayhtml());

    owned.reset(); // closes the kept-alive connection
    EXPECT_EQ(process.Stop(), 0);
}

namespace {

using Request = lumorarpc::pbRequest;
using Response = lumorarpc::pbResponse;

// A fresh file name of this test's own.
std::string TempPath()
{
    char name[] = "/tmp/qv-testserver.XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one exchange of a given type brought: the reply or the failure text.
struct CAnswer {
    Response response;
    std::string failure;
};

struct ScenarioCase {
    const char* name;
    // The exchanges to make, in order, and the check of their answers.
    std::vector<Request::RequestType> exchanges;
    std::function<void(const std::vector<CAnswer>&)> check;
};

void PrintTo(const ScenarioCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kUpToDatePage = "<html><body><p>Your QV-734wifi is up to date.</p></body></html>";

const std::vector<ScenarioCase>& ScenarioCases()
{
    static const std::vector<ScenarioCase> cases = {
        {"firmware-update", {Request::EUpdate, Request::EFWUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_TRUE(a[0].response.updateresponse().fwupdateavailable());
                ASSERT_EQ(a[1].response.ifcommands_size(), 1);
                EXPECT_EQ(a[1].response.ifcommands(0).data(), "\x14");
            }},
        {"no-update-response", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].failure, "");
                EXPECT_FALSE(a[0].response.has_updateresponse());
                EXPECT_EQ(a[0].response.ifcommands_size(), 0);
            }},
        {"update-flag-absent", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                ASSERT_TRUE(a[0].response.has_updateresponse());
                EXPECT_FALSE(a[0].response.updateresponse().has_fwupdateavailable());
                EXPECT_FALSE(a[0].response.updateresponse().updatehtml().empty());
            }},
        {"no-update", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                ASSERT_TRUE(a[0].response.updateresponse().has_fwupdateavailable());
                EXPECT_FALSE(a[0].response.updateresponse().fwupdateavailable());
                EXPECT_EQ(a[0].response.updateresponse().updatehtml(), kUpToDatePage);
            }},
        {"update-available", {Request::EUpdate, Request::EFWUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_TRUE(a[0].response.updateresponse().fwupdateavailable());
                EXPECT_NE(a[0].response.updateresponse().updatehtml().find("appevt:fwupdate"), std::string::npos);
                EXPECT_EQ(a[1].failure, "No firmware for this interface");
            }},
        {"server-error", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) { EXPECT_EQ(a[0].failure, ScenarioErrorText()); }},
        {"http-500", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].failure, "Failed to connect to server: server error (500)");
            }},
        {"page-and-pause", {Request::EUpdate, Request::EResponses},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].response.displayhtml(), ScenarioPauseHtml());
                EXPECT_EQ(a[0].response.sleeptime(), 1234); // as the command line asked
                ASSERT_EQ(a[0].response.ifcommands_size(), 1);
                EXPECT_EQ(a[0].response.ifcommands(0).data(), "\x16"); // a beep
                EXPECT_EQ(a[1].response.updateresponse().updatehtml(), kUpToDatePage);
            }},
        {"cookie", {Request::EUpdate, Request::EResponses},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].response.ifcommands_size(), 1);
                EXPECT_EQ(SessionCookie().utf8_string(), ScenarioCookie());
                EXPECT_FALSE(a[1].response.updateresponse().fwupdateavailable());
            }},
        {"stall", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                // Ended by the stall guard, shortened here.
                EXPECT_EQ(a[0].failure, "Failed to connect to server: Connection to server timed out");
            }},
        {"trickle", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].failure, "Failed to connect to server: Connection to server timed out");
            }},
        {"oversized", {Request::EUpdate},
            [](const std::vector<CAnswer>& a) {
                EXPECT_EQ(a[0].failure, "Failed to connect to server: Maximum file size exceeded");
            }},
    };
    return cases;
}

class Scenario : public ::testing::TestWithParam<ScenarioCase> {};

} // namespace

TEST(DemoServer, EveryScenarioIsListedInTheUsageAndTested)
{
    const std::string errors = TempPath();
    CServerProcess process({"--help"}, errors);
    EXPECT_EQ(process.Stop(), 2);
    const std::string usage = ReadAll(errors);
    std::remove(errors.c_str());
    std::set<std::string> tested;
    for (const auto& c : ScenarioCases())
        tested.insert(c.name);
    for (const auto& scenario : ServerScenarios()) {
        EXPECT_NE(usage.find(std::string("  ") + scenario.name + " "), std::string::npos) << scenario.name;
        EXPECT_EQ(tested.count(scenario.name), 1u) << scenario.name;
    }
    EXPECT_EQ(tested.size(), ServerScenarios().size());
}

TEST(DemoServer, AnUnknownScenarioIsRefusedWithTheUsage)
{
    CServerProcess process({"--scenario", "no-such-thing"});
    EXPECT_EQ(process.Port(), -1);
    EXPECT_EQ(process.Stop(), 2);
}

TEST_P(Scenario, StartsAndAnswersAsNamed)
{
    const ScenarioCase& c = GetParam();
    const std::string errors = TempPath();
    CServerProcess process({"--scenario", c.name, "--sleeptime", "1234"}, errors);
    ASSERT_GT(process.Port(), 0);
    auto owned = std::make_unique<CDemoSession>(process.Port());
    owned->SetTrustedCertificate(CTestCertificates().CaPem());
    SessionCookie().clear();

    std::vector<CAnswer> answers;
    for (const Request::RequestType type : c.exchanges) {
        Request request;
        request.set_type(type);
        CAnswer answer;
        wxMemoryOutputStream stream;
        try {
            owned->PrepareHttp();
            owned->GetHttpSession()->Client().SetStallSeconds(2);
            owned->Exchange(request, answer.response, stream, true);
        } catch (kzrutil::Throwable& e) {
            answer.failure = e.what();
        }
        answers.push_back(answer);
    }
    c.check(answers);

    owned.reset();
    EXPECT_EQ(process.Stop(), 0);
    const std::string log = ReadAll(errors);
    std::remove(errors.c_str());
    EXPECT_NE(log.find(std::string("scenario ") + c.name), std::string::npos) << log;
    // The server's own checks of every request (the cookie sent back among them).
    EXPECT_EQ(log.find("request "), std::string::npos) << log;
    SessionCookie().clear();
}

INSTANTIATE_TEST_SUITE_P(DemoServer, Scenario, ::testing::ValuesIn(ScenarioCases()),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });
