#include "CancelSignal.h"
#include "HttpSession.h"
#include "ProgressSink.h"
#include "ServerSessionTask.h"
#include "SessionCookie.h"
#include "UpdateServer.h"

#include "Clock.h"
#include "Exceptions.h"

#include "ProtocDecode.h"
#include "TestConnectProxy.h"
#include "TestFirstBytesListener.h"
#include "TestUpdateServer.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kUserAgent = "QV-734wifi/2606.1";

class CTestSession : public CServerSessionTask {
public:
    explicit CTestSession(std::string url) : m_url(std::move(url)) {}
    std::string GetServerUrl() override { return m_url; }
    std::string GetUserAgent() override { return m_userAgent; }
    std::string GetAppVersion() override { return "2606.1"; }
    std::string GetLanguage() override { return "en_US"; }
    bool Run() override { return true; }

    std::string m_url;
    std::string m_userAgent = kUserAgent;
};

class CRecordingSink : public CProgressSink {
public:
    void OnProgress(const wxString& text, int total, int done) override
    {
        texts.push_back(text.utf8_string());
        totals.push_back(total);
        dones.push_back(done);
    }
    std::vector<std::string> texts;
    std::vector<int> totals;
    std::vector<int> dones;
};

std::string StreamText(wxMemoryOutputStream& stream)
{
    std::string bytes(stream.GetLength(), '\0');
    if (!bytes.empty())
        stream.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

lumorarpc::pbRequest UpdateCheckRequest()
{
    lumorarpc::pbRequest request;
    request.set_type(lumorarpc::pbRequest::EUpdate);
    auto* update = request.mutable_updaterq();
    update->mutable_appinfo()->set_version("2606.1");
    update->set_old(false);
    update->set_cbcorrupt(false);
    return request;
}

lumorarpc::pbResponse Reply(lumorarpc::pbResponse::ResponseType type)
{
    lumorarpc::pbResponse response;
    response.set_type(type);
    return response;
}

// A port on 127.0.0.1 with nothing listening.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ServerExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        SessionCookie().clear();
        StartServer(EServerCertificate::Localhost);
    }

    void StartServer(EServerCertificate certificate)
    {
        server.reset();
        server = std::make_unique<CTestUpdateServer>(certificate);
        server->ExpectUserAgent(kUserAgent);
        session = NewSession();
    }

    std::unique_ptr<CTestSession> NewSession(const std::string& pem = CTestCertificates().CaPem())
    {
        auto fresh = std::make_unique<CTestSession>(server->Url());
        fresh->SetTrustedCertificate(pem);
        return fresh;
    }

    // The exchange's failure text, or "no failure".
    std::string FailureOf(CServerSessionTask& task, const lumorarpc::pbRequest& request, bool parse = true)
    {
        wxMemoryOutputStream stream;
        lumorarpc::pbResponse response;
        try {
            task.Exchange(request, response, stream, parse);
        } catch (kzrutil::IOException& e) {
            return e.what();
        }
        return "no failure";
    }

    std::unique_ptr<CTestUpdateServer> server;
    std::unique_ptr<CTestSession> session;
};

} // namespace

TEST_F(ServerExchange, MessageReplyParsedAndRequestFormChecked)
{
    lumorarpc::pbResponse reply = Reply(lumorarpc::pbResponse::ECommands);
    auto* command = reply.add_ifcommands();
    command->set_channel(83);
    command->set_data(std::string("\x01\x00", 2));
    reply.set_displayhtml("<p>Schritt 1 – läuft</p>");
    reply.set_sleeptime(250);
    server->Enqueue(reply);

    const lumorarpc::pbRequest request = UpdateCheckRequest();
    wxMemoryOutputStream stream;
    lumorarpc::pbResponse response;
    session->Exchange(request, response, stream, true);

    EXPECT_EQ(response.SerializeAsString(), reply.SerializeAsString());
    EXPECT_EQ(session->GetReplyFileName(), "");
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_TRUE(server->Problems().empty()) << server->Problems()[0];
    const CRecordedRequest recorded = server->Requests()[0];
    EXPECT_EQ(recorded.Call(), request.SerializePartialAsString());
    EXPECT_EQ(ProtocDecode("lumorarpc.pbRequest", recorded.Call()), request.DebugString());
    EXPECT_EQ(recorded.Header("User-Agent"), kUserAgent);
    EXPECT_FALSE(recorded.HasHeader("Cookie"));
    EXPECT_FALSE(recorded.HasHeader("Expect"));
}

TEST_F(ServerExchange, LargeRequestStillSendsNoExpectHeader)
{
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    lumorarpc::pbRequest request = UpdateCheckRequest();
    request.set_data(std::string(2 * 1024 * 1024, '\x5A'));
    EXPECT_EQ(FailureOf(*session, request), "no failure");
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_TRUE(server->Problems().empty()) << server->Problems()[0];
    EXPECT_EQ(server->Requests()[0].request.data().size(), 2u * 1024 * 1024);
}

TEST_F(ServerExchange, RequestWithoutRequiredTypeIsStillSent)
{
    server->SetStrict(false);
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    lumorarpc::pbRequest incomplete;
    incomplete.mutable_updaterq()->set_old(false);
    EXPECT_EQ(FailureOf(*session, incomplete), "no failure");
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_EQ(server->Requests()[0].Call(), incomplete.SerializePartialAsString());
}

TEST_F(ServerExchange, FileReplyWithName)
{
    const std::string image(3000, '\xA5');
    server->Enqueue(CScriptedReply::File("image.bin", image));
    lumorarpc::pbResponse response;
    response.set_sleeptime(7); // left as it was
    wxMemoryOutputStream stream;
    session->Exchange(UpdateCheckRequest(), response, stream, true);
    EXPECT_EQ(session->GetReplyFileName(), "image.bin");
    EXPECT_EQ(StreamText(stream), image);
    EXPECT_EQ(response.sleeptime(), 7);
    EXPECT_FALSE(response.has_type());

    server->Enqueue(CScriptedReply::File("daten/übersicht.txt", "x"));
    wxMemoryOutputStream second;
    EXPECT_FALSE(session->PostRequest(CByteBuffer(std::string("\x08\x01", 2)), second));
    EXPECT_EQ(session->GetReplyFileName(), "daten/übersicht.txt");
}

TEST_F(ServerExchange, FileNameThatIsNotUtf8IsRefused)
{
    server->Enqueue(CScriptedReply::File(std::string("daten/\xFC") + "bersicht.txt", "x"));
    wxMemoryOutputStream stream;
    try {
        session->PostRequest(CByteBuffer(std::string("\x08\x01", 2)), stream);
        ADD_FAILURE() << "accepted";
    } catch (kzrutil::Throwable& e) {
        EXPECT_STREQ(e.what(), "Invalid file name from server");
    }
}

TEST_F(ServerExchange, CookieWithAControlByteOrNotUtf8IsDroppedAndThePreviousOneStays)
{
    server->SetStrict(false); // it expects its last cookie back
    const std::vector<std::string> refused = {"a=1\rInjected: x", "b=\x01", "sid=\xFC" "ber", "sid=\xC3"};
    // refused with no cookie before: none is sent
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie(refused[2]));
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie("sid=good"));
    for (const auto& cookie : refused)
        server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie(cookie));
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    const size_t exchanges = refused.size() + 3;
    for (size_t i = 0; i < exchanges; ++i)
        ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure") << i;
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), exchanges);
    EXPECT_FALSE(requests[1].HasHeader("Cookie"));
    for (size_t i = 2; i < exchanges; ++i) {
        EXPECT_EQ(requests[i].Header("Cookie"), "sid=good") << i;
        EXPECT_FALSE(requests[i].HasHeader("Injected")) << i;
    }
    EXPECT_EQ(SessionCookie(), "sid=good");
}

TEST_F(ServerExchange, FileReplyWithoutName)
{
    server->Enqueue(CScriptedReply::FileWithoutName("body"));
    wxMemoryOutputStream stream;
    lumorarpc::pbResponse response;
    session->Exchange(UpdateCheckRequest(), response, stream, true);
    EXPECT_EQ(session->GetReplyFileName(), "");
    EXPECT_EQ(StreamText(stream), "body");
}

TEST_F(ServerExchange, MessageReplyWithParsingOffStaysInTheStream)
{
    const lumorarpc::pbResponse reply = Reply(lumorarpc::pbResponse::EDisplayHtml);
    server->Enqueue(reply);
    wxMemoryOutputStream stream;
    lumorarpc::pbResponse response;
    session->Exchange(UpdateCheckRequest(), response, stream, false);
    EXPECT_FALSE(response.has_type());
    EXPECT_EQ(StreamText(stream), reply.SerializeAsString());
}

struct StatusCase {
    const char* name;
    CScriptedReply reply;
    const char* failure;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerExchangeStatus : public ServerExchange, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ServerExchangeStatus, OnlyOkAndCreatedAreAccepted)
{
    server->Enqueue(GetParam().reply);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), GetParam().failure);
    EXPECT_EQ(server->RequestCount(), 1u); // nothing retried, no redirect followed
}

CScriptedReply CreatedAck()
{
    CScriptedReply reply = CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck));
    reply.status = 201;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerExchangeStatus,
    ::testing::Values(StatusCase{"Created", CreatedAck(), "no failure"},
        StatusCase{"NoContent", CScriptedReply::Status(204), "Failed to connect to server: server error (204)"},
        StatusCase{"Found", CScriptedReply::Redirect(302, "/upgrades/elsewhere"),
            "Failed to connect to server: server error (302)"},
        StatusCase{"NotFound", CScriptedReply::Status(404, "gone"), "Failed to connect to server: server error (404)"},
        StatusCase{"InternalError", CScriptedReply::Status(500, "oops"),
            "Failed to connect to server: server error (500)"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

class ServerExchangeMalformed : public ServerExchange, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ServerExchangeMalformed, FailsToParse)
{
    server->Enqueue(GetParam().reply);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), GetParam().failure);
    EXPECT_EQ(session->GetReplyFileName(), "");
}

lumorarpc::pbResponse WithoutType()
{
    lumorarpc::pbResponse response;
    response.set_displayhtml("no type");
    return response;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerExchangeMalformed,
    ::testing::Values(StatusCase{"EmptyBody", CScriptedReply::Raw("", "application/x-protobuf"),
                          "Failed to parse server response"},
        StatusCase{"Garbage", CScriptedReply::Raw("\xFF\xFF\xFF", "text/html"), "Failed to parse server response"},
        StatusCase{"NoContentType", CScriptedReply::Raw("\x08", ""), "Failed to parse server response"},
        StatusCase{"MissingType", CScriptedReply::Message(WithoutType()), "Failed to parse server response"},
        StatusCase{"UnlistedType", CScriptedReply::Raw(std::string("\x08\x04", 2), "application/x-protobuf"),
            "Failed to parse server response"},
        StatusCase{"FileTypeInLowerCaseName",
            CScriptedReply::Raw("file", "").WithHeader("content-type", "application/octet-stream").WithHeader("fn", "a"),
            "Failed to parse server response"},
        StatusCase{"FileTypeWithParameters",
            CScriptedReply::Raw("file", "application/octet-stream; charset=binary").WithHeader("fn", "a"),
            "Failed to parse server response"},
        StatusCase{"FileTypeInOtherCase",
            CScriptedReply::Raw("file", "Application/Octet-Stream").WithHeader("fn", "a"),
            "Failed to parse server response"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(ServerExchange, ServerErrorReplyFailsWithItsText)
{
    lumorarpc::pbResponse error = Reply(lumorarpc::pbResponse::EError);
    error.set_error("Gerät unbekannt");
    server->Enqueue(error);
    server->Enqueue(Reply(lumorarpc::pbResponse::EError));
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "Gerät unbekannt");
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "");
    // the session stays usable after failures
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
}

TEST_F(ServerExchange, CookieSentBackWholeAndAcrossSessionObjects)
{
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck))
                        .WithCookie("sid=4f2a; Path=/upgrades; Secure; HttpOnly"));
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie("")); // empty: stays
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure") << i;
    auto other = NewSession();
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie("a=1").WithCookie("b=2"));
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    ASSERT_EQ(FailureOf(*other, UpdateCheckRequest()), "no failure");
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");

    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_FALSE(requests[0].HasHeader("Cookie"));
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=4f2a; Path=/upgrades; Secure; HttpOnly");
    EXPECT_EQ(requests[2].Header("Cookie"), "sid=4f2a; Path=/upgrades; Secure; HttpOnly");
    EXPECT_EQ(requests[3].Header("Cookie"), "sid=4f2a; Path=/upgrades; Secure; HttpOnly");
    EXPECT_EQ(requests[4].Header("Cookie"), "a=1,b=2");
    EXPECT_EQ(SessionCookie(), "a=1,b=2");
    EXPECT_TRUE(server->Problems().empty()) << server->Problems()[0];
}

TEST_F(ServerExchange, UserAgentSetOncePerUrl)
{
    server->ExpectUserAgent("");
    for (int i = 0; i < 3; ++i)
        server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    session->m_userAgent = "changed/1";
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    session->m_url = server->Url("127.0.0.1"); // a new URL takes the agent anew
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("User-Agent"), kUserAgent);
    EXPECT_EQ(requests[1].Header("User-Agent"), kUserAgent);
    EXPECT_EQ(requests[2].Header("User-Agent"), "changed/1");
}

TEST_F(ServerExchange, ProxyDecidedOncePerUrl)
{
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    session->m_url = server->Url("127.0.0.1");
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    EXPECT_FALSE(session->GetHttpSession()->Client().IsProxyInUse());
}

TEST_F(ServerExchange, DownloadProgressFromOneKilobyte)
{
    CVirtualClock clock;
    CScopedClock scoped(clock);
    CRecordingSink sink;
    session->SetProgressSink(&sink);
    server->Enqueue(CScriptedReply::File("small.bin", std::string(1023, 's')));
    server->Enqueue(CScriptedReply::File("pack.bin", std::string(64 * 1024, 'p')));
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    EXPECT_TRUE(sink.texts.empty());
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    // the immediate report only: the virtual clock stands still
    ASSERT_EQ(sink.totals.size(), 1u);
    EXPECT_EQ(sink.totals[0], 64 * 1024);
    EXPECT_EQ(sink.dones[0], 0);
    EXPECT_EQ(session->GetHttpSession()->GetStatusText(), "Downloaded 64kB of 64kB...");
}

TEST_F(ServerExchange, CertificateForAnotherHostIsRefused)
{
    StartServer(EServerCertificate::OtherHost);
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    const std::string failure = FailureOf(*session, UpdateCheckRequest());
    EXPECT_EQ(failure, std::string("Failed to connect to server: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(ServerExchange, UntrustedCertificateRefusedThenAcceptedWhenTrusted)
{
    StartServer(EServerCertificate::Untrusted);
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    const std::string refused =
        std::string("Failed to connect to server: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), refused); // trusts the test CA only
    auto systemRootsOnly = NewSession("");
    EXPECT_EQ(FailureOf(*systemRootsOnly, UpdateCheckRequest()), refused);
    EXPECT_EQ(server->RequestCount(), 0u);

    const std::string untrusted = CTestCertificates().CertificatePem(EServerCertificate::Untrusted);
    auto trusting = NewSession(untrusted);
    EXPECT_EQ(FailureOf(*trusting, UpdateCheckRequest()), "no failure");
    EXPECT_EQ(server->RequestCount(), 1u);

    // a session that changes its trusted certificate uses the new one at its next post
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    session->SetTrustedCertificate(untrusted);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    session->SetTrustedCertificate("not a certificate");
    EXPECT_THROW(FailureOf(*session, UpdateCheckRequest()), kzrutil::Exception);
}

TEST_F(ServerExchange, ASinkThatFailsEndsTheTransferWithTheWriteErrorText)
{
    class CFailingStream : public wxOutputStream {
    protected:
        size_t OnSysWrite(const void*, size_t) override
        {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
    } failing;
    server->Enqueue(CScriptedReply::File("image.bin", std::string(5000, 'i')));
    CHttpClient client;
    client.SetExtraTrustedCertificate(CTestCertificates().CaPem());
    client.SetUrl(server->Url());
    client.SetUserAgent(kUserAgent);
    client.SetDataSink(&failing);
    const CURLcode result = client.Perform();
    EXPECT_EQ(result, CURLE_WRITE_ERROR);
    EXPECT_EQ(client.GetErrorText(result), wxString::FromUTF8(curl_easy_strerror(CURLE_WRITE_ERROR)));
}

TEST_F(ServerExchange, ServerCertificateCoversTheLoopbackAddress)
{
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    session->m_url = server->Url("127.0.0.1");
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
}

TEST_F(ServerExchange, ConnectionFailuresNameTheProxyOnlyWhenOneIsUsed)
{
    const int closed = ClosedPort();
    session->m_url = "https://127.0.0.1:" + std::to_string(closed) + "/upgrades/tdwifi";
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "Failed to connect to server: Connection to server failed");

    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(closed)).c_str(), 1);
    auto proxied = NewSession();
    proxied->m_url = server->Url("127.0.0.1");
    EXPECT_EQ(FailureOf(*proxied, UpdateCheckRequest()),
        "Failed to connect to server: Connection to server or proxy server failed");
    EXPECT_TRUE(proxied->GetHttpSession()->Client().IsProxyInUse());

    // "localhost" in the URL goes around the proxy
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    auto bypassing = NewSession();
    EXPECT_EQ(FailureOf(*bypassing, UpdateCheckRequest()), "no failure");
    EXPECT_FALSE(bypassing->GetHttpSession()->Client().IsProxyInUse());
}

TEST_F(ServerExchange, ThroughAProxyWithoutItsConnectHeaders)
{
    CTestConnectProxy proxy;
    setenv("https_proxy", ("http://me:s%3Acret@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    server->Enqueue(CScriptedReply::Message(Reply(lumorarpc::pbResponse::EAck)).WithCookie("sid=server"));
    session->m_url = server->Url("127.0.0.1");
    ASSERT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    EXPECT_TRUE(session->GetHttpSession()->Client().IsProxyInUse());

    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("CONNECT 127.0.0.1:" + std::to_string(server->Port()) + " HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    EXPECT_NE(requests[0].find("Proxy-Authorization: Basic bWU6czpjcmV0\r\n"), std::string::npos);
    const auto& headers = session->GetHttpSession()->Client().ResponseHeaders();
    EXPECT_EQ(headers.count("Proxy-Agent"), 0u);
    EXPECT_EQ(SessionCookie(), "sid=server");
    EXPECT_EQ(server->RequestCount(), 1u);
}

TEST_F(ServerExchange, AnHttpsProxyHearsTlsFromTheFirstByteNeverTheCredentialsInClear)
{
    CTestFirstBytesListener proxy;
    setenv("https_proxy", ("https://me:s%3Acret@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    session->m_url = server->Url("127.0.0.1");
    EXPECT_NE(FailureOf(*session, UpdateCheckRequest()), "no failure"); // the listener hangs up
    EXPECT_TRUE(session->GetHttpSession()->Client().IsProxyInUse());

    const std::string first = proxy.FirstBytes();
    // a TLS handshake record whose message is a ClientHello
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(first.substr(0, 2), "\x16\x03") << first;
    EXPECT_EQ(first[5], '\x01') << first;
    for (const char* clear : {"CONNECT", "Proxy-Authorization", "bWU6czpjcmV0", "s:cret"})
        EXPECT_EQ(first.find(clear), std::string::npos) << clear;
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(ServerExchange, RepliesReadOverHttp11WithHeaderNamesAsSent)
{
    server->Enqueue(CScriptedReply::Raw("file", "").WithHeader("content-type", "application/octet-stream"));
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "Failed to parse server response");
    const auto& headers = session->GetHttpSession()->Client().ResponseHeaders();
    EXPECT_EQ(headers.count("content-type"), 1u);
    EXPECT_EQ(headers.count("Content-Type"), 0u);
    long version = 0;
    curl_easy_getinfo(session->GetHttpSession()->Client().Handle(), CURLINFO_HTTP_VERSION, &version);
    EXPECT_EQ(version, CURL_HTTP_VERSION_1_1);
}

TEST_F(ServerExchange, TheClientOffersHttp11AloneNeverH2)
{
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    const auto offers = server->OfferedProtocols();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0], std::vector<std::string>{"http/1.1"});
}

// Cancels signal unless done is set within a minute, so that a missing guard
// fails the test instead of holding it.
class CCancelUnlessDone {
public:
    explicit CCancelUnlessDone(CCancelSignal& signal)
        : m_thread([this, &signal] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; }))
                  signal.Cancel();
          })
    {
    }
    ~CCancelUnlessDone()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

TEST_F(ServerExchange, TheStallGuardEveryHandleIsSetUpWithEndsAQuietTransfer)
{
    CHttpClient client;
    EXPECT_EQ(client.StallSeconds(), 60);
    // Shortened before the handle exists, so the handle's own set-up applies it.
    client.SetStallSeconds(2);
    client.SetExtraTrustedCertificate(CTestCertificates().CaPem());
    client.SetUrl(server->Url());
    client.SetUserAgent(kUserAgent);
    CCancelSignal fallback;
    client.SetCancelSignal(&fallback);
    server->SetStrict(false); // a bare GET, held all the same
    server->Enqueue(CScriptedReply::Stall());
    CURLcode result;
    {
        CCancelUnlessDone guard(fallback);
        result = client.Perform();
    }
    EXPECT_EQ(result, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(result);
    EXPECT_EQ(server->RequestCount(), 1u);
}

struct SlowReplyCase {
    const char* name;
    CScriptedReply reply;
};

// A server that sends nothing, and one that sends a byte now and then (far
// less than a kilobyte a window, for a minute): both end the exchange alike.
const SlowReplyCase kSlowReplies[] = {
    {"SendsNothing", CScriptedReply::Stall()},
    {"TricklesAByteEvery100ms", CScriptedReply::Trickle(100, 600)},
};

std::string SlowReplyName(const ::testing::TestParamInfo<SlowReplyCase>& info)
{
    return info.param.name;
}

// Test names show the case's name, not its bytes.
void PrintTo(const SlowReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerExchangeSlowReply : public ServerExchange, public ::testing::WithParamInterface<SlowReplyCase> {};

TEST_P(ServerExchangeSlowReply, EndsTheExchangeOnceTheStallWindowIsOver)
{
    server->Enqueue(GetParam().reply);
    session->PrepareHttp();
    session->GetHttpSession()->Client().SetStallSeconds(2);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "Failed to connect to server: Connection to server timed out");
    EXPECT_EQ(server->RequestCount(), 1u);
}

// Cancels signal once the server holds a request unanswered or trickles its reply.
std::thread CancelWhenStalled(const CTestUpdateServer& server, CCancelSignal& signal)
{
    return std::thread([&server, &signal] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.StalledCount() + server.TricklingCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        signal.Cancel();
    });
}

TEST_F(ServerExchange, TheExitsCancelAbortsAStalledExchange)
{
    server->Enqueue(CScriptedReply::Stall());
    std::thread canceller = CancelWhenStalled(*server, ExitSignal());
    // The stall guard keeps its 60 s: only the cancel can end this one quickly.
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()),
        "Failed to connect to server: Operation was aborted by an application callback");
    canceller.join();
    ExitSignal().Reset();
}

// Held device work keeps the exchanges of its session going after the exit,
// but not a stalled one: that ends once a window since has brought too little.
TEST_P(ServerExchangeSlowReply, AHeldExitStillAbortsTheExchangeOnceAWindowHasBroughtTooLittle)
{
    session->PrepareHttp();
    session->GetHttpSession()->Client().SetCancelStallMs(1000);
    server->Enqueue(GetParam().reply);
    DeviceExitSignal().Hold();
    std::thread canceller = CancelWhenStalled(*server, ExitSignal());
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()),
        "Failed to connect to server: Operation was aborted by an application callback");
    canceller.join();
    EXPECT_FALSE(DeviceExitSignal().IsCancelled());
    DeviceExitSignal().Release();
    ExitSignal().Reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerExchangeSlowReply, ::testing::ValuesIn(kSlowReplies), SlowReplyName);

struct LargeRequestCase {
    const char* name;
    CScriptedReply reply;
    // The exit has come, held by device work, before the exchange: its window applies.
    bool heldExit;
    const char* failure;
};

const LargeRequestCase kLargeRequests[] = {
    {"SilentServer", CScriptedReply::Stall(), false, "Failed to connect to server: Connection to server timed out"},
    {"TricklingServer", CScriptedReply::Trickle(100, 600), false,
        "Failed to connect to server: Connection to server timed out"},
    {"SilentServerAfterAHeldExit", CScriptedReply::Stall(), true,
        "Failed to connect to server: Operation was aborted by an application callback"},
};

std::string LargeRequestName(const ::testing::TestParamInfo<LargeRequestCase>& info)
{
    return info.param.name;
}

void PrintTo(const LargeRequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerExchangeLargeRequest : public ServerExchange, public ::testing::WithParamInterface<LargeRequestCase> {};

// The bytes of a request larger than the stall limit do not carry the reply
// through its first window: a quiet reply ends after one window, not two.
TEST_P(ServerExchangeLargeRequest, TheReplyGetsOneWindowOfItsOwn)
{
    const LargeRequestCase& c = GetParam();
    // Long enough that a loaded machine's TLS handshake leaves the bound clear.
    constexpr long kWindowSeconds = 15;
    session->PrepareHttp();
    CHttpClient& client = session->GetHttpSession()->Client();
    client.SetStallSeconds(kWindowSeconds);
    client.SetCancelStallMs(kWindowSeconds * 1000);
    server->Enqueue(c.reply);
    lumorarpc::pbRequest request = UpdateCheckRequest();
    request.set_data(std::string(2 * 1024, '\x5A'));
    if (c.heldExit) {
        DeviceExitSignal().Hold();
        ExitSignal().Cancel();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf(*session, request), c.failure);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Had the request's bytes counted for the reply, it would have taken two windows.
    EXPECT_LT(elapsedMs, 2 * kWindowSeconds * 1000);
    EXPECT_EQ(server->RequestCount(), 1u);
    if (server->RequestCount() == 1) {
        EXPECT_EQ(server->Requests()[0].request.data().size(), 2u * 1024);
    }
    if (c.heldExit) {
        EXPECT_FALSE(DeviceExitSignal().IsCancelled());
        DeviceExitSignal().Release();
        ExitSignal().Reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerExchangeLargeRequest, ::testing::ValuesIn(kLargeRequests), LargeRequestName);

// The server closes the kept connection as the second request arrives, and the
// reconnection takes two windows: the request sent again on the fresh
// connection is answered well after the first try's window, but within its own.
TEST_F(ServerExchange, ARequestSentAgainOnAFreshConnectionGetsAWindowOfItsOwn)
{
    constexpr long kWindowSeconds = 4;
    session->PrepareHttp();
    session->GetHttpSession()->Client().SetStallSeconds(kWindowSeconds);
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    server->Enqueue(CScriptedReply::HangUp());
    server->Enqueue(Reply(lumorarpc::pbResponse::EAck));
    server->HoldHandshakesAfterHangUp(2 * kWindowSeconds * 1000);
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "no failure");
    EXPECT_EQ(server->RequestCount(), 3u);
    EXPECT_EQ(server->ConnectionsAccepted(), 2u);
    EXPECT_EQ(server->Problems(), std::vector<std::string>());
}

// The largest reply body the client takes.
constexpr uint64_t kLimit = uint64_t{256} << 20;

struct LargeReplyCase {
    const char* name;
    uint64_t size;
    bool chunked;
    CURLcode result;
    // Body bytes the client may take before it ends the transfer.
    uint64_t atMost;
};

void PrintTo(const LargeReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyLimit : public ServerExchange, public ::testing::WithParamInterface<LargeReplyCase> {};

// The client keeps no body here (no sink): the limit holds all the same.
TEST_P(ReplyLimit, ABodyLargerThanTheLimitEndsTheTransfer)
{
    const LargeReplyCase& c = GetParam();
    CHttpClient client;
    client.SetExtraTrustedCertificate(CTestCertificates().CaPem());
    client.SetUrl(server->Url());
    client.SetUserAgent(kUserAgent);
    server->SetStrict(false); // a bare GET, answered all the same
    server->Enqueue(CScriptedReply::LargeFile("image.bin", c.size, c.chunked));
    const CURLcode result = client.Perform();
    EXPECT_EQ(result, c.result) << curl_easy_strerror(result);
    if (result == CURLE_OK)
        EXPECT_EQ(client.BytesReceived(), c.size);
    else
        EXPECT_LE(client.BytesReceived(), c.atMost);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyLimit,
    ::testing::Values(LargeReplyCase{"AnnouncedOneByteOver", kLimit + 1, false, CURLE_FILESIZE_EXCEEDED, 0},
        LargeReplyCase{"AnnouncedAtTheLimit", kLimit, false, CURLE_OK, kLimit},
        LargeReplyCase{"AnnouncedFarOver", uint64_t{1} << 40, false, CURLE_FILESIZE_EXCEEDED, 0},
        LargeReplyCase{"ChunkedOneByteOver", kLimit + 1, true, CURLE_FILESIZE_EXCEEDED, kLimit},
        LargeReplyCase{"ChunkedAtTheLimit", kLimit, true, CURLE_OK, kLimit}),
    [](const ::testing::TestParamInfo<LargeReplyCase>& info) { return std::string(info.param.name); });

TEST_F(ServerExchange, AReplyOverTheLimitFailsTheExchange)
{
    server->Enqueue(CScriptedReply::LargeFile("image.bin", kLimit + 1, false));
    EXPECT_EQ(FailureOf(*session, UpdateCheckRequest()), "Failed to connect to server: Maximum file size exceeded");
    EXPECT_EQ(session->GetReplyFileName(), "");
}

TEST(UpdateServerUrl, BuiltFromTheHost)
{
    EXPECT_EQ(UpdateServerUrl("updates.example:8443"), "https://updates.example:8443/upgrades/tdwifi");
    EXPECT_FALSE(DefaultUpdateServerHost().empty());
}
