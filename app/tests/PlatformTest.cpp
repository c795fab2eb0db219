/*
 * Unit tests for the platform helpers: where the user data, runtime and config folders are placed
 * and with what permissions, how private files are created, which URLs may reach a browser, and
 * how message text is logged. Small scope guards set an environment variable, the umask or a
 * temporary folder, and restore or remove it on destruction, so each test leaves the process as it
 * found it. The runtime-folder cases share a fixture that points HOME and TMPDIR into a private
 * root and calls PrivateRuntimeDirectory under a chosen XDG_RUNTIME_DIR.
 */
#include "MainFrame.h"
#include "platform/Browser.h"
#include "platform/ConfigStore.h"
#include "platform/DataDirectory.h"
#include "platform/RuntimeDirectory.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one scope, or unsets it when given null. It remembers whether
// the variable existed and its old text, so the destructor can restore exactly that, including its
// absence.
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
    // The name is stored as given, so the caller's string must outlive the guard; the tests pass
    // literals.
    const char* m_name;
    bool m_had;
    std::string m_old;
};

// A throwaway folder, removed with everything in it.
class CTempFolder {
public:
    CTempFolder()
    {
        char name[] = "/tmp/qvtest.XXXXXX";
        // mkdtemp rewrites the XXXXXX in place and returns null on failure. The path is then left
        // empty, so the destructor removes nothing and fixtures can assert on it.
        m_path = mkdtemp(name) ? name : "";
    }
    ~CTempFolder()
    {
        if (!m_path.empty())
            wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // lstat, not stat, so a symlink reports its own mode rather than its target's. The mask keeps
    // the permission and special bits, and 0 marks a path that cannot be examined.
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets the process's umask for one scope.
class UmaskOverride {
public:
    // umask returns the previous mask, which is kept to restore on destruction.
    explicit UmaskOverride(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskOverride() { umask(m_old); }

private:
    mode_t m_old;
};

TEST(DataDirectoryTest, FollowsXdgDataHomeAndFallsBackToLocalShare)
{
    EnvironmentOverride home("HOME", "/home/rider");
    {
        EnvironmentOverride xdg("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(UserDataDirectory("QV-734wifi Utility"), "/data/xdg/QV-734wifi Utility");
    }
    // An unset, empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/path"}) {
        EnvironmentOverride xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(UserDataDirectory("QV-734wifi Utility"), "/home/rider/.local/share/QV-734wifi Utility");
    }
}

TEST(DataDirectoryTest, CreatesTheWholePath)
{
    // CreateTempFileName creates a file to reserve a unique name. Removing it leaves a free path
    // under which the whole a/b chain must be created.
    wxString root = wxFileName::CreateTempFileName("qvdata");
    wxRemoveFile(root);
    const wxString path = root + "/a/b/QV-734wifi Utility";
    EXPECT_TRUE(CreateDirectoryPath(path));
    EXPECT_TRUE(wxFileName::DirExists(path));
    EXPECT_TRUE(CreateDirectoryPath(path)); // already there
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

TEST(DataDirectoryTest, CreatesTheFolderClosedToOthersWhateverTheUmask)
{
    CTempFolder root;
    const std::string path = root.Path() + "/share/QV-734wifi Utility";
    // A umask of 0 removes no bits, so finding 0700 shows that the function itself asks for
    // owner-only access.
    UmaskOverride open(0);
    ASSERT_TRUE(CreateDirectoryPath(path));
    EXPECT_EQ(ModeOf(path), 0700u);
}

TEST(DataDirectoryTest, PrivateFileIsNewAndOnlyTheOwnersWhateverTheUmask)
{
    CTempFolder root;
    const std::string path = root.Path() + "/run.log";
    UmaskOverride open(0);
    {
        std::unique_ptr<wxFileOutputStream> stream(CreatePrivateFile(path));
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->IsOk());
        stream->Write("line\r\n", 6);
    }
    EXPECT_EQ(ModeOf(path), 0600u);

    // A taken name is refused and left alone, whether file or link.
    ASSERT_EQ(symlink((root.Path() + "/elsewhere").c_str(), (root.Path() + "/link.log").c_str()), 0);
    for (const std::string& taken : {path, root.Path() + "/link.log"}) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(CreatePrivateFile(taken), nullptr);
        EXPECT_EQ(errno, EEXIST);
    }
    // The file still holds the six bytes written earlier, so the refused call did not truncate it.
    EXPECT_EQ(wxFileName::GetSize(path), 6u);
    EXPECT_FALSE(wxFileName::Exists(root.Path() + "/elsewhere"));
}

// Each case sets XDG_RUNTIME_DIR (null: unset) and prepares the folders under
// a private root; HOME is never the answer.
class RuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_root.Path().empty());
        m_home = m_root.Path() + "/home";
        m_tmp = m_root.Path() + "/tmp";
        // The fallback name the code is expected to build under TMPDIR from the effective user id.
        m_fallback = m_tmp + "/qv734wifi-" + std::to_string(geteuid());
        ASSERT_EQ(mkdir(m_home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_tmp.c_str(), 0755), 0);
        m_homeOverride = std::make_unique<EnvironmentOverride>("HOME", m_home.c_str());
        m_tmpOverride = std::make_unique<EnvironmentOverride>("TMPDIR", m_tmp.c_str());
    }
    void TearDown() override
    {
        m_tmpOverride.reset();
        m_homeOverride.reset();
    }

    // chmod follows mkdir because mkdir's mode is reduced by the umask, and the folder must end up
    // with exactly the requested bits.
    std::string Folder(const std::string& name, mode_t mode)
    {
        const std::string path = m_root.Path() + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), mode), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    // A folder of another user's; false where this process may not give one away.
    static bool GiveAway(const std::string& path) { return chown(path.c_str(), 65534, 65534) == 0; }
    static std::string Answer(const char* xdg)
    {
        EnvironmentOverride runtime("XDG_RUNTIME_DIR", xdg);
        return PrivateRuntimeDirectory().utf8_string();
    }

    CTempFolder m_root;
    std::string m_home, m_tmp, m_fallback;
    std::unique_ptr<EnvironmentOverride> m_homeOverride, m_tmpOverride;
};

TEST_F(RuntimeDirectoryTest, XdgRuntimeDirIsUsedWhenItIsPrivate)
{
    const std::string run = Folder("run", 0700);
    EXPECT_EQ(Answer(run.c_str()), run);
    EXPECT_FALSE(wxFileName::DirExists(m_fallback));
}

TEST_F(RuntimeDirectoryTest, AnXdgRuntimeDirThatIsNotPrivateGivesWayToTheFallback)
{
    const std::string run = Folder("run", 0700);
    const std::string open = Folder("open", 0755);
    const std::string file = m_root.Path() + "/file";
    wxFFile(file, "w").Close();
    const std::string link = m_root.Path() + "/link";
    ASSERT_EQ(symlink(run.c_str(), link.c_str()), 0);
    // An empty value, a relative path, a folder open to others, a plain file, a symlink to a
    // private folder and a missing path are each refused. Each time, the fallback is made or
    // reused with owner-only mode.
    const std::string refused[] = {"", "relative/run", open, file, link, m_root.Path() + "/missing"};
    for (const std::string& xdg : refused) {
        SCOPED_TRACE(xdg);
        EXPECT_EQ(Answer(xdg.c_str()), m_fallback);
        EXPECT_EQ(ModeOf(m_fallback), 0700u);
    }
    EXPECT_EQ(Answer(nullptr), m_fallback);
}

TEST_F(RuntimeDirectoryTest, TheFallbackIsMadeForTheOwnerOnlyWhateverTheUmask)
{
    {
        // A umask of 0777 would strip every bit from a plain mkdir, so finding 0700 afterwards
        // shows the mode is set explicitly.
        UmaskOverride closed(0777);
        EXPECT_EQ(Answer(nullptr), m_fallback);
    }
    EXPECT_EQ(ModeOf(m_fallback), 0700u);
    wxFFile(m_fallback + "/QV-734wifiUtility", "w").Close();
    // An existing private fallback is reused rather than recreated, so its contents survive.
    EXPECT_EQ(Answer(nullptr), m_fallback); // found again, as it is
    EXPECT_TRUE(wxFileName::FileExists(m_fallback + "/QV-734wifiUtility"));
}

TEST_F(RuntimeDirectoryTest, AFallbackThatIsNotPrivateIsRefused)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"open to others", [](const std::string& p) { mkdir(p.c_str(), 0755); chmod(p.c_str(), 0755); }},
        {"a file", [](const std::string& p) { wxFFile(p, "w").Close(); }},
        {"a link to a private folder", [this](const std::string& p) { symlink(Folder("run", 0700).c_str(), p.c_str()); }},
        {"a dangling link", [this](const std::string& p) { symlink((m_root.Path() + "/nothing").c_str(), p.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(m_fallback);
        // An empty answer means no runtime folder at all: the code must neither use the planted
        // fallback nor follow a link and create its target.
        EXPECT_EQ(Answer(nullptr), "");
        EXPECT_FALSE(wxFileName::DirExists(m_root.Path() + "/nothing"));
        // Cleanup before the next case: rmdir handles the folder cases and unlink handles the file
        // and link cases, so each case starts with the fallback name free.
        rmdir((m_root.Path() + "/run").c_str());
        if (rmdir(m_fallback.c_str()) != 0)
            unlink(m_fallback.c_str());
    }
}

TEST_F(RuntimeDirectoryTest, SomeoneElsesFolderIsRefused)
{
    const std::string others = Folder("others", 0700);
    if (!GiveAway(others))
        GTEST_SKIP() << "this process cannot give a folder to another user";
    EXPECT_EQ(Answer(others.c_str()), m_fallback);

    // The first call created the fallback, which is now replaced by one given to another user.
    // After that, both the foreign XDG folder and the unset variable yield an empty answer.
    ASSERT_EQ(rmdir(m_fallback.c_str()), 0);
    ASSERT_EQ(mkdir(m_fallback.c_str(), 0700), 0);
    ASSERT_TRUE(GiveAway(m_fallback));
    EXPECT_EQ(Answer(others.c_str()), "");
    EXPECT_EQ(Answer(nullptr), "");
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
    // A second store, created after the first is destroyed, must read the value back. This shows
    // the value was persisted rather than held only in the first object.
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
    // The hook records URLs instead of starting a browser, so the test can count launches; it is
    // reset to null at the end.
    SetBrowserLauncher([&](const wxString& url) {
        launched.push_back(url);
        return true;
    });
    CCapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        launched.clear();
        // Each accepted URL must be reported browsable and launched exactly once. Rejected ones,
        // including those with spaces, quotes, backslashes, backticks, newlines or a leading dash,
        // never reach the launcher.
        EXPECT_EQ(IsBrowsableUrl(c.url), c.opened);
        EXPECT_EQ(LaunchBrowser(c.url), c.opened);
        EXPECT_EQ(launched.size(), c.opened ? 1u : 0u);
    }
    SetBrowserLauncher(nullptr);
}

TEST(LogMessageTextTest, LogsTheTextUnchangedAtMessageLevel)
{
    CCapturedLog log;
    // Percent signs and format specifiers must be logged verbatim, not expanded as a format
    // string.
    LogMessageText("100% done: %s %d %%");
    wxLog::FlushActive();
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, wxLOG_Message);
    EXPECT_EQ(records[0].text, "100% done: %s %d %%");
}

} // namespace
