#include "ServerSessionTask.h"

#include "Exceptions.h"

#include "DemoScenario.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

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

// qv734-testserver as a child process, stopped with SIGTERM.
class CServerProcess {
public:
    CServerProcess()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(QV_TESTSERVER_PATH), nullptr};
        if (posix_spawn(&m_pid, QV_TESTSERVER_PATH, &actions, nullptr, argv, environ) != 0)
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
