// The local update server's own checks, driven by raw libcurl requests.
#include "TestConnectProxy.h"
#include "TestUpdateServer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The status, every header line libcurl hands over (its line ending removed) and the body, filled
// by CollectHeader and CollectBody through the WRITEDATA and HEADERDATA pointers that Send sets.
struct CRawReply {
    long status = 0;
    std::vector<std::string> headerLines;
    std::string body;
};

// Returning the full size*count tells libcurl every byte was taken; any smaller return would make
// it abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* reply)
{
    static_cast<CRawReply*>(reply)->body.append(data, size * count);
    return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* reply)
{
    std::string line(data, size * count);
    // Stripping CR and LF lets the has check below compare whole lines such as "Set-Cookie: b=2"
    // exactly; the blank line that ends the headers is kept as an empty entry.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    static_cast<CRawReply*>(reply)->headerLines.push_back(line);
    return size * count;
}

// A serialized request of type EResponses, the content a proper call carries and the default
// content of every shape.
std::string ValidCall()
{
    lumorarpc::pbRequest request;
    request.set_type(lumorarpc::pbRequest::EResponses);
    return request.SerializeAsString();
}

// Options a case changes on top of a proper request.
struct CRequestShape {
    std::string path = "/upgrades/tdwifi";
    std::string partName = "call";
    std::string fileName;
    std::string partType = "application/octet-stream";
    std::string content = ValidCall();
    bool secondPart = false;
    bool multipart = true;
    // A header with nothing after its colon makes libcurl drop that header: "Expect:" keeps it
    // from adding its own Expect line to the POST.
    std::vector<std::string> headers = {"User-Agent: QV734 WiFi", "Expect:"};
};

// A given handle is kept (and its connection with it); else a fresh one is used.
CRawReply Send(const CTestUpdateServer& server, const CRequestShape& shape, CURL* kept = nullptr)
{
    CRawReply reply;
    // A kept handle keeps its open connection and TLS session for the next Send, which the
    // connection-count test relies on.
    CURL* curl = kept ? kept : curl_easy_init();
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + shape.path;
    // The client trusts the CA file of a default CTestCertificates, the same default the server is
    // built with.
    const std::string ca = CTestCertificates().CaFile();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // An empty proxy makes libcurl ignore any proxy set in the environment, so requests reach the
    // local server directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_slist* headers = nullptr;
    for (const auto& header : shape.headers)
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_mime* form = nullptr;
    if (shape.multipart) {
        form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, shape.partName.c_str());
        curl_mime_data(part, shape.content.data(), shape.content.size());
        curl_mime_type(part, shape.partType.c_str());
        if (!shape.fileName.empty())
            curl_mime_filename(part, shape.fileName.c_str());
        if (shape.secondPart) {
            part = curl_mime_addpart(form);
            curl_mime_name(part, "extra");
            curl_mime_data(part, "x", 1);
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    } else {
        // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes
        // rather than stopping at a zero byte in binary content.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(shape.content.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, shape.content.c_str());
    }
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The list and form are detached before they are freed, because a kept handle outlives this
    // call and would otherwise refer to freed memory on its next use.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    // Only a handle created here is cleaned up; a kept one belongs to the caller.
    if (!kept)
        curl_easy_cleanup(curl);
    return reply;
}

// A client starved in its handshake: it checks the server's certificate
// (after the server's part, before its own Finished) only after a pause
// longer than the server library's default read time-out of 5 s.
CURLcode PauseBeforeFinished(CURL*, void* context, void*)
{
    // The verify callback waits 7 s, then runs OpenSSL's standard check, so the verdict is
    // unchanged and only its timing differs.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context),
        [](X509_STORE_CTX* store, void*) {
            std::this_thread::sleep_for(std::chrono::seconds(7));
            return X509_verify_cert(store);
        },
        nullptr);
    return CURLE_OK;
}

// The name labels the case, change is applied to a default shape, and problem must appear
// somewhere in the 400 body.
struct ProblemCase {
    const char* name;
    std::function<void(CRequestShape&)> change;
    const char* problem;
};

// Lets gtest print a case by its name, since the std::function member has no printer of its own.
void PrintTo(const ProblemCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestServerChecks : public ::testing::TestWithParam<ProblemCase> {};

} // namespace

TEST(TestServer, AnswersAProperRequestFromItsScript)
{
    CTestUpdateServer server;
    EXPECT_GT(server.Port(), 0);
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EAck);
    server.Enqueue(CScriptedReply::Message(response).WithCookie("a=1; Path=/").WithCookie("b=2")
                       .WithHeader("content-type", "application/octet-stream"));
    server.Enqueue(CScriptedReply::File("pack.bin", "PACK"));
    server.ExpectUserAgent("QV734 WiFi");

    const CRawReply first = Send(server, CRequestShape());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, response.SerializeAsString());
    // Matches whole header lines, so the case and spacing of the server's header names and values
    // must be exact.
    auto has = [](const CRawReply& reply, const std::string& line) {
        for (const auto& l : reply.headerLines)
            if (l == line)
                return true;
        return false;
    };
    EXPECT_TRUE(has(first, "Set-Cookie: a=1; Path=/"));
    EXPECT_TRUE(has(first, "Set-Cookie: b=2"));
    EXPECT_TRUE(has(first, "content-type: application/octet-stream"));

    CRequestShape withCookie;
    // Returns both cookies in this one line; the server accepts it, because Problems stays empty
    // below.
    withCookie.headers.push_back("Cookie: a=1; Path=/,b=2");
    const CRawReply second = Send(server, withCookie);
    EXPECT_EQ(second.body, "PACK");
    EXPECT_TRUE(has(second, "fn: pack.bin"));
    EXPECT_TRUE(has(second, "Content-Type: application/octet-stream"));

    // The streamed message is only evaluated when the check fails, that is when Problems is
    // non-empty, so indexing [0] there is in range.
    EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].parsed);
    EXPECT_EQ(requests[0].request.type(), lumorarpc::pbRequest::EResponses);
    EXPECT_EQ(requests[1].Header("cookie"), "a=1; Path=/,b=2");

    // the script is used up: the default handler ends any session
    EXPECT_EQ(Send(server, withCookie).status, 500);
}

TEST(TestServer, WaitsForAClientStarvedInItsHandshake)
{
    CTestUpdateServer server;
    server.Enqueue(CScriptedReply::Status(200));
    CURL* slow = curl_easy_init();
    // With the 7 s pause in verification, a 200 shows the server kept the handshake alive past its
    // library's 5 s read time-out.
    curl_easy_setopt(slow, CURLOPT_SSL_CTX_FUNCTION, &PauseBeforeFinished);
    EXPECT_EQ(Send(server, CRequestShape(), slow).status, 200);
    curl_easy_cleanup(slow);
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(TestServer, HandlerAnswersAfterTheQueue)
{
    CTestUpdateServer server;
    // The queue is empty, so this handler answers every request.
    server.SetHandler([](const CRecordedRequest& record) {
        return CScriptedReply::Status(record.request.type() == lumorarpc::pbRequest::EResponses ? 201 : 500);
    });
    EXPECT_EQ(Send(server, CRequestShape()).status, 201);
}

TEST(TestServer, WrongCookieIsAProblem)
{
    CTestUpdateServer server;
    server.Enqueue(CScriptedReply::Status(200).WithCookie("sid=1"));
    Send(server, CRequestShape());
    // The first reply set sid=1 and this request sends no Cookie, so strict mode answers 400 and
    // records exactly one problem.
    EXPECT_EQ(Send(server, CRequestShape()).status, 400); // no Cookie sent back
    ASSERT_EQ(server.Problems().size(), 1u);
    EXPECT_NE(server.Problems()[0].find("Cookie"), std::string::npos);
}

TEST(TestServer, CountsTheConnectionsItAccepts)
{
    CTestUpdateServer server;
    server.SetHandler([](const CRecordedRequest&) { return CScriptedReply::Status(200); });
    EXPECT_EQ(server.ConnectionsAccepted(), 0u);
    CURL* kept = curl_easy_init();
    Send(server, CRequestShape(), kept);
    Send(server, CRequestShape(), kept);
    // Both requests travelled on the kept handle's single connection.
    EXPECT_EQ(server.ConnectionsAccepted(), 1u); // the second request reused the connection
    Send(server, CRequestShape());
    EXPECT_EQ(server.ConnectionsAccepted(), 2u);
    EXPECT_EQ(server.SessionsResumed(), 0u);
    // A handle that lost its connection resumes its TLS session on the next.
    curl_easy_setopt(kept, CURLOPT_FRESH_CONNECT, 1L);
    Send(server, CRequestShape(), kept);
    curl_easy_cleanup(kept);
    EXPECT_EQ(server.ConnectionsAccepted(), 3u);
    EXPECT_EQ(server.SessionsResumed(), 1u);
    // Four Send calls, each recorded once.
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_P(TestServerChecks, ProblemRecordedAndAnswered400)
{
    CTestUpdateServer server;
    server.Enqueue(CScriptedReply::Status(200));
    CRequestShape shape;
    GetParam().change(shape);
    const CRawReply reply = Send(server, shape);
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(GetParam().problem), std::string::npos) << reply.body;
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_FALSE(server.Requests()[0].problems.empty());

    // The earlier 400 did not use up the queued Status(200): the same request, now only recorded,
    // is answered from it.
    server.SetStrict(false); // recorded, but answered from the script
    EXPECT_EQ(Send(server, shape).status, 200);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// Each case breaks one rule of a proper request; the third field is the text the server's 400 body
// must contain.
INSTANTIATE_TEST_SUITE_P(Cases, TestServerChecks,
    ::testing::Values(ProblemCase{"WrongPath", [](CRequestShape& s) { s.path = "/upgrades/other"; }, "path"},
        ProblemCase{"TwoParts", [](CRequestShape& s) { s.secondPart = true; }, "form has 2 parts"},
        ProblemCase{"OtherName", [](CRequestShape& s) { s.partName = "data"; }, "part is named \"data\""},
        ProblemCase{"FileName", [](CRequestShape& s) { s.fileName = "request.bin"; }, "file name"},
        ProblemCase{"PartType", [](CRequestShape& s) { s.partType = "text/plain"; }, "part type"},
        ProblemCase{"NotARequest", [](CRequestShape& s) { s.content = "\xFF\xFF"; }, "no complete"},
        ProblemCase{"NotMultipart", [](CRequestShape& s) { s.multipart = false; }, "not multipart"},
        ProblemCase{"NoUserAgent", [](CRequestShape& s) { s.headers = {"User-Agent:", "Expect:"}; }, "User-Agent"},
        ProblemCase{"Expect", [](CRequestShape& s) { s.headers.back() = "Expect: 100-continue"; }, "Expect"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

TEST(TestConnectProxy, EndsWhileAClientHoldsAnUnfinishedRequest)
{
    auto proxy = std::make_unique<CTestConnectProxy>();
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(proxy->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The request line never ends with the blank line that closes the headers, so the proxy is
    // left waiting for more.
    const char partial[] = "CONNECT 127.0.0.1:1 HTTP/1.1\r\n";
    ASSERT_EQ(send(client, partial, sizeof partial - 1, 0), static_cast<ssize_t>(sizeof partial - 1));
    // The test would hang here if destroying the proxy waited for this request to finish.
    proxy.reset(); // returns although the request never ends
    close(client);
}
