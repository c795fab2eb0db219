#include "HttpClient.h"
#include "HttpSession.h"
#include "ProgressSink.h"
#include "platform/ProxySettings.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
    "NO_PROXY", "http_proxy", "HTTP_PROXY"};

// Each test starts without any proxy in its environment.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        for (const char* name : kProxyVariables)
            unsetenv(name);
    }
};

struct CMonitorCall {
    std::string what;
    long value;
    std::string text;
};

class CRecordingMonitor : public CProgressMonitor {
public:
    void SetRange(int total) override { calls.push_back({"range", total, ""}); }
    void SetProgress(int done) override { calls.push_back({"progress", done, ""}); }
    void SetFlag(bool) override {}
    void SetStatusText(const wxString& text) override { calls.push_back({"text", 0, text.utf8_string()}); }
    std::vector<CMonitorCall> calls;
};

struct CSinkReport {
    std::string text;
    int total;
    int done;
    bool operator==(const CSinkReport& o) const { return text == o.text && total == o.total && done == o.done; }
};

std::ostream& operator<<(std::ostream& os, const CSinkReport& r)
{
    return os << "{" << r.text << ", " << r.total << ", " << r.done << "}";
}

class CRecordingSink : public CProgressSink {
public:
    void OnProgress(const wxString& text, int total, int done) override
    {
        reports.push_back({text.utf8_string(), total, done});
    }
    std::vector<CSinkReport> reports;
};

void Header(CHttpClient& client, const std::string& line)
{
    EXPECT_EQ(client.OnHeader(line.data(), line.size()), line.size());
}

void Data(CHttpClient& client, size_t n)
{
    const std::string bytes(n, 'x');
    EXPECT_EQ(client.OnData(bytes.data(), n), n);
}

} // namespace

TEST(HttpClientHeaders, NameBeforeColonValueFromTheSecondCharacterAfter)
{
    CHttpClient client;
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Type: application/octet-stream\r\n", "fn:image.bin\r\n",
             "X-Empty:\r\n", "X-Space: \r\n", "content-length: 12\r\n", "Spaced  :  value \t\r\n", "\r\n",
             "Set-Cookie: a=1; Path=/; HttpOnly\r\n", "Set-Cookie: b=2\r\n"})
        Header(client, line);
    const CHttpClient::HeaderMap expected = {{"Content-Type", "application/octet-stream"}, {"fn", "mage.bin"},
        {"X-Empty", ""}, {"X-Space", ""}, {"content-length", "12"}, {"Spaced", " value"},
        {"Set-Cookie", "a=1; Path=/; HttpOnly,b=2"}};
    EXPECT_EQ(client.ResponseHeaders(), expected);
    EXPECT_EQ(client.GetResponseHeader("Content-Length"), "");
    EXPECT_EQ(client.GetResponseHeader("Set-Cookie"), "a=1; Path=/; HttpOnly,b=2");
}

TEST(HttpClientProgress, BelowOneKilobyteNothingIsReported)
{
    CHttpClient client;
    CRecordingMonitor monitor;
    client.SetProgressMonitor(&monitor);
    client.EnsureHandle();
    Header(client, "Content-Length: 1023\r\n");
    Data(client, 1000);
    Data(client, 23);
    EXPECT_TRUE(monitor.calls.empty());
    EXPECT_EQ(client.BytesReceived(), 1023u);

    client.EnsureHandle(); // a transfer without the header
    Data(client, 4096);
    EXPECT_TRUE(monitor.calls.empty());
}

TEST(HttpClientProgress, FromOneKilobyteEveryChunkIsReported)
{
    CHttpClient client;
    CRecordingMonitor monitor;
    client.SetProgressMonitor(&monitor);
    client.EnsureHandle();
    Header(client, "Content-Length: 1024\r\n");
    Data(client, 600);
    Data(client, 424);
    ASSERT_EQ(monitor.calls.size(), 5u);
    EXPECT_EQ(monitor.calls[0].what, "range");
    EXPECT_EQ(monitor.calls[0].value, 1024);
    EXPECT_EQ(monitor.calls[1].text, "Downloaded 0kB of 1kB...");
    EXPECT_EQ(monitor.calls[2].what, "progress");
    EXPECT_EQ(monitor.calls[2].value, 600);
    EXPECT_EQ(monitor.calls[3].text, "Downloaded 1kB of 1kB...");
    EXPECT_EQ(monitor.calls[4].value, 1024);
}

TEST(HttpClientProgress, LengthOnlyReadWholeAndWithAMonitor)
{
    CRecordingMonitor monitor;
    CHttpClient client;
    client.EnsureHandle();
    Header(client, "Content-Length: 5000000\r\n");
    EXPECT_EQ(client.ContentLength(), 0u); // no monitor: not read

    client.SetProgressMonitor(&monitor);
    for (const char* bad : {"Content-Length: 12x\r\n", "Content-Length: -4096\r\n", "Content-Length: \r\n",
             "Content-Length: 99999999999\r\n"}) {
        client.EnsureHandle();
        Header(client, bad);
        EXPECT_EQ(client.ContentLength(), 0u) << bad;
    }
    EXPECT_TRUE(monitor.calls.empty());

    client.EnsureHandle();
    Header(client, "Content-Length: 4000000000\r\n"); // above 2^31: the unsigned count stays exact
    Data(client, 2048);
    ASSERT_EQ(monitor.calls.size(), 3u);
    EXPECT_EQ(monitor.calls[1].text, "Downloaded 2kB of 3906250kB...");
    // ...and the range is clamped, never a negative total
    EXPECT_EQ(monitor.calls[0].value, INT32_MAX);
}

struct ProxySchemeCase {
    const char* url;
    bool enabled;
    const char* scheme;
};

// Test names show the proxy address, not the case's bytes.
void PrintTo(const ProxySchemeCase& c, std::ostream* os)
{
    *os << c.url;
}

class ProxyScheme : public ::testing::TestWithParam<ProxySchemeCase> {};

TEST_P(ProxyScheme, KeptOrRefused)
{
    const ProxySchemeCase& c = GetParam();
    const CProxySettings settings = ParseProxyUrl(c.url);
    EXPECT_EQ(settings.enabled, c.enabled) << c.url;
    if (c.enabled) {
        EXPECT_EQ(settings.scheme, c.scheme) << c.url;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyScheme,
    ::testing::Values(ProxySchemeCase{"https://me:secret@proxy.example:3128", true, "https"},
        ProxySchemeCase{"HTTPS://proxy.example:3128", true, "https"},
        ProxySchemeCase{"http://proxy.example:3128", true, "http"},
        ProxySchemeCase{"proxy.example:3128", true, "http"},
        ProxySchemeCase{"socks5h://proxy.example:1080", true, "socks5h"},
        ProxySchemeCase{"socks4://proxy.example:1080", true, "socks4"},
        ProxySchemeCase{"ftp://proxy.example:21", false, ""},
        ProxySchemeCase{"gopher://me:secret@proxy.example:70", false, ""}));

TEST(HttpClientSink, AFailingSinkAbortsTheTransfer)
{
    class CFailingStream : public wxOutputStream {
    protected:
        size_t OnSysWrite(const void*, size_t) override
        {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
    } failing;
    CHttpClient client;
    client.SetDataSink(&failing);
    const std::string bytes = "abc";
    EXPECT_EQ(client.OnData(bytes.data(), bytes.size()), 0u);

    wxMemoryOutputStream memory;
    client.SetDataSink(&memory);
    EXPECT_EQ(client.OnData(bytes.data(), bytes.size()), 3u);
    EXPECT_EQ(memory.GetLength(), 3);
}

TEST(HttpSessionProgress, ForwardedAtOnceOnRangeThenAtMostEvery2000ms)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CRecordingSink sink;
    CHttpSession session;
    session.SetProgressSink(&sink);
    CHttpClient& client = session.Client();

    client.EnsureHandle();
    Header(client, "Content-Length: 10240\r\n");
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0], (CSinkReport{"", 10240, 0}));

    Data(client, 1024);
    clock.Advance(2000);
    Data(client, 1024); // exactly 2000 ms: not yet
    EXPECT_EQ(sink.reports.size(), 1u);
    clock.Advance(1);
    Data(client, 1024); // the text is new, the count is the chunk before's
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[1], (CSinkReport{"Downloaded 3kB of 10kB...", 10240, 2048}));
    clock.Advance(1999);
    Data(client, 1024);
    EXPECT_EQ(sink.reports.size(), 2u);
    clock.Advance(5000);
    Data(client, 1024);
    ASSERT_EQ(sink.reports.size(), 3u);
    EXPECT_EQ(sink.reports[2], (CSinkReport{"Downloaded 5kB of 10kB...", 10240, 4096}));
}

TEST(HttpSessionProgress, ClockWrapDoesNotStallForwarding)
{
    CVirtualClock clock(0xFFFFFC00ULL); // low 32 bits about to wrap
    CScopedClock scoped(clock);
    CRecordingSink sink;
    CHttpSession session;
    session.SetProgressSink(&sink);
    session.SetRange(4096);
    clock.Advance(2500);
    session.SetStatusText("after the wrap");
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[1].text, "after the wrap");
}

TEST_F(ProxyEnvironment, ErrorTexts)
{
    CHttpClient client;
    client.SetUrl("https://update.example/upgrades/tdwifi");
    ASSERT_FALSE(client.IsProxyInUse());
    EXPECT_EQ(client.GetErrorText(CURLE_COULDNT_RESOLVE_PROXY), "Could not resolve proxy server");
    EXPECT_EQ(client.GetErrorText(CURLE_COULDNT_RESOLVE_HOST), "Could not resolve server host name");
    EXPECT_EQ(client.GetErrorText(CURLE_COULDNT_CONNECT), "Connection to server failed");
    EXPECT_EQ(client.GetErrorText(CURLE_OPERATION_TIMEDOUT), "Connection to server timed out");
    EXPECT_EQ(client.GetErrorText(CURLE_WRITE_ERROR), wxString::FromUTF8(curl_easy_strerror(CURLE_WRITE_ERROR)));

    setenv("https_proxy", "http://proxy.example:3128", 1);
    client.SetUrl("https://update.example/upgrades/tdwifi");
    ASSERT_TRUE(client.IsProxyInUse());
    EXPECT_EQ(client.GetErrorText(CURLE_COULDNT_CONNECT), "Connection to server or proxy server failed");
}

struct ProxyUrlCase {
    const char* url;
    bool enabled;
    const char* host;
    int port;
    const char* user;
    const char* password;
};

void PrintTo(const ProxyUrlCase& c, std::ostream* os)
{
    *os << '"' << c.url << '"';
}

class ProxyUrl : public ::testing::TestWithParam<ProxyUrlCase> {};

TEST_P(ProxyUrl, Parsed)
{
    const ProxyUrlCase& c = GetParam();
    const CProxySettings settings = ParseProxyUrl(c.url);
    EXPECT_EQ(settings.enabled, c.enabled);
    if (!c.enabled)
        return;
    EXPECT_EQ(settings.host, c.host);
    EXPECT_EQ(settings.port, c.port);
    EXPECT_EQ(settings.user, c.user);
    EXPECT_EQ(settings.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyUrl,
    ::testing::Values(ProxyUrlCase{"http://proxy.example:3128", true, "proxy.example", 3128, "", ""},
        ProxyUrlCase{"proxy.example:8080", true, "proxy.example", 8080, "", ""},
        ProxyUrlCase{"http://proxy.example:3128/", true, "proxy.example", 3128, "", ""},
        ProxyUrlCase{"http://me:p%40ss:w@proxy.example:3128", true, "proxy.example", 3128, "me", "p@ss:w"},
        ProxyUrlCase{"http://proxy.example", true, "proxy.example", 1080, "", ""},
        ProxyUrlCase{"[::1]:3128", true, "[::1]", 3128, "", ""},
        ProxyUrlCase{"http://proxy.example:port", false, "", 0, "", ""},
        ProxyUrlCase{"http://proxy.example:70000", false, "", 0, "", ""},
        ProxyUrlCase{"http://:3128", false, "", 0, "", ""},
        ProxyUrlCase{"", false, "", 0, "", ""}));

TEST_F(ProxyEnvironment, VariablesInTheirOrder)
{
    bool enabled = true;
    wxString host = "stale";
    int port = 7;
    ReadProxySettings(enabled, host, port);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(host, "");

    setenv("ALL_PROXY", "all-upper:1", 1);
    setenv("http_proxy", "plain-http:9", 1); // not for https
    ReadProxySettings(enabled, host, port);
    EXPECT_EQ(host, "all-upper");
    setenv("all_proxy", "all-lower:2", 1);
    ReadProxySettings(enabled, host, port);
    EXPECT_EQ(host, "all-lower");
    setenv("HTTPS_PROXY", "https-upper:3", 1);
    ReadProxySettings(enabled, host, port);
    EXPECT_EQ(host, "https-upper");
    setenv("https_proxy", "https-lower:4", 1);
    ReadProxySettings(enabled, host, port);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(host, "https-lower");
    EXPECT_EQ(port, 4);
}

TEST_F(ProxyEnvironment, BypassForLocalhostAnd192168AnywhereAndNoProxy)
{
    setenv("https_proxy", "http://proxy.example:3128", 1);
    setenv("no_proxy", "internal.example, .corp.example", 1);
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://update.example/upgrades/tdwifi", true},
        {"https://localhost:4433/upgrades/tdwifi", false},
        {"https://update.example/upgrades/tdwifi?from=localhost", false},
        {"https://192.168.1.7/", false},
        {"https://10.0.0.1/?via=192.168.", false},
        {"https://LOCALHOST/", true}, // the search is case-sensitive
        {"https://internal.example/x", false},
        {"https://a.corp.example/x", false},
        {"https://notinternal.example/x", true},
        {"https://127.0.0.1:4433/upgrades/tdwifi", true},
    };
    CHttpClient client;
    for (const auto& c : cases) {
        client.SetUrl(c.first);
        EXPECT_EQ(client.IsProxyInUse(), c.second) << c.first;
    }
    setenv("no_proxy", "*", 1);
    client.SetUrl("https://update.example/");
    EXPECT_FALSE(client.IsProxyInUse());
}
