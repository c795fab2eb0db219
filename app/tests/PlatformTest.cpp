#include "MainFrame.h"
#include "platform/Browser.h"
#include "platform/ConfigStore.h"
#include "platform/DataDirectory.h"
#include "platform/NetworkStatus.h"
#include "platform/PcApplication.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentOverride()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};

TEST(DataDirectoryTest, FollowsXdgDataHomeAndFallsBackToLocalShare)
{
    EnvironmentOverride home("HOME", "/home/rider");
    {
        EnvironmentOverride xdg("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(UserDataDirectory("QV-734wifi Utility"), "/data/xdg/QV-734wifi Utility");
    }
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/path"}) {
        EnvironmentOverride xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(UserDataDirectory("QV-734wifi Utility"), "/home/rider/.local/share/QV-734wifi Utility");
    }
}

TEST(DataDirectoryTest, CreatesTheWholePath)
{
    wxString root = wxFileName::CreateTempFileName("qvdata");
    wxRemoveFile(root);
    const wxString path = root + "/a/b/QV-734wifi Utility";
    EXPECT_TRUE(CreateDirectoryPath(path));
    EXPECT_TRUE(wxFileName::DirExists(path));
    EXPECT_TRUE(CreateDirectoryPath(path)); // already there
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

TEST(ConfigStoreTest, WritesTheLocalFileUnderXdgConfigHome)
{
    wxString root = wxFileName::CreateTempFileName("qvconf");
    wxRemoveFile(root);
    EnvironmentOverride xdg("XDG_CONFIG_HOME", root.utf8_str());
    const wxString path = ConfigStoreLocalPath("QV-734wifi");
    EXPECT_EQ(path, root + "/QV-734wifi/QV-734wifi.conf");
    {
        std::unique_ptr<wxConfigBase> store(CreateConfigStore("QV-734wifi"));
        EXPECT_TRUE(store->Write("UpChk", 12345L));
    }
    std::unique_ptr<wxConfigBase> again(CreateConfigStore("QV-734wifi"));
    EXPECT_EQ(again->ReadLong("UpChk", 0), 12345L);
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

TEST(BrowserTest, OnlyPlainHttpAndHttpsUrlsAreOpened)
{
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"http://192.168.1.20/", true},
        {"https://example.com/help?page=1&x=%20", true},
        {"HTTPS://Example.com/Path", true},
        {"http://192.168.4.1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://host/file", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host/a b", false},
        {"http://host/\"; rm -rf ~", false},
        {"http://host/'x'", false},
        {"http://host/\\x", false},
        {"http://host/`id`", false},
        {"http://host/\nnext", false},
        {"--help", false},
        {"", false},
    };
    std::vector<wxString> launched;
    SetBrowserLauncher([&](const wxString& url) {
        launched.push_back(url);
        return true;
    });
    CCapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        launched.clear();
        EXPECT_EQ(IsBrowsableUrl(c.url), c.opened);
        EXPECT_EQ(LaunchBrowser(c.url), c.opened);
        EXPECT_EQ(launched.size(), c.opened ? 1u : 0u);
    }
    SetBrowserLauncher(nullptr);
}

TEST(LogMessageTextTest, LogsTheTextUnchangedAtMessageLevel)
{
    CCapturedLog log;
    LogMessageText("100% done: %s %d %%");
    wxLog::FlushActive();
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, wxLOG_Message);
    EXPECT_EQ(records[0].text, "100% done: %s %d %%");
}

// Tests run in a private network namespace with only loopback up; the test
// with the LAN in its namespace is NetworkStatusLanTest.
TEST(NetworkStatusTest, LoopbackAloneIsNoNetwork)
{
    EXPECT_FALSE(IsNetworkAlive());
}

// A runtime folder of the test's own for the PC application's lock.
class PcApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = wxFileName::CreateTempFileName("qvrun");
        wxRemoveFile(m_folder);
        ASSERT_TRUE(wxFileName::Mkdir(m_folder, 0700));
        m_runtime = std::make_unique<EnvironmentOverride>("XDG_RUNTIME_DIR", m_folder.utf8_str());
    }
    void TearDown() override { wxFileName::Rmdir(m_folder, wxPATH_RMDIR_RECURSIVE); }

    size_t LogLines(const CCapturedLog& log, const std::string& text) const
    {
        wxLog::FlushActive();
        size_t n = 0;
        for (const auto& r : log.Records())
            n += r.text.find(text) != std::string::npos;
        return n;
    }

    wxString m_folder;
    std::unique_ptr<EnvironmentOverride> m_runtime;
};

TEST_F(PcApplicationTest, NotRunningWithoutItsLockAndNeverKeepsIt)
{
    EXPECT_FALSE(IsPcApplicationRunning());
    EXPECT_FALSE(wxFileName::Exists(m_folder + "/QV-734")) << "the lock is released after the test";
}

TEST_F(PcApplicationTest, RunningWhileAnotherProcessHoldsTheLock)
{
    FILE* holder = popen((std::string(QV_HOLD_PC_LOCK) + " '" + m_folder.utf8_string() + "'").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(holder, "held %d", &pid), 1);
    EXPECT_TRUE(IsPcApplicationRunning());
    kill(pid, SIGTERM);
    pclose(holder);
    EXPECT_FALSE(IsPcApplicationRunning());
}

TEST_F(PcApplicationTest, StaleLockFileOfAnEndedProcessCountsAsNotRunning)
{
    std::ofstream(m_folder.utf8_string() + "/QV-734") << "999999999\n";
    EXPECT_FALSE(IsPcApplicationRunning());
}

TEST_F(PcApplicationTest, LockThatCannotBeSetUpIsLoggedOnceAndCountsAsNotRunning)
{
    CCapturedLog log;
    ASSERT_TRUE(wxFileName::Mkdir(m_folder + "/QV-734", 0700)); // a folder where the lock file goes
    EXPECT_FALSE(IsPcApplicationRunning());
    EXPECT_FALSE(IsPcApplicationRunning());
    {
        // No private folder at all.
        EnvironmentOverride runtime("XDG_RUNTIME_DIR", nullptr);
        EnvironmentOverride tmp("TMPDIR", "/nonexistent/qv");
        EXPECT_FALSE(IsPcApplicationRunning());
    }
    EXPECT_EQ(LogLines(log, "Cannot test the QV-734 PC Application's lock"), 1u);
}

} // namespace
