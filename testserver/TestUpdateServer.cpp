#include "TestUpdateServer.h"

#include <httplib.h>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

const char* const kPath = "/upgrades/tdwifi";

// E.g. {"a", "b"} with "," gives "a,b". An empty list gives "".
std::string Join(const std::vector<std::string>& values, const char* separator)
{
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i)
        joined += (i ? separator : "") + values[i];
    return joined;
}

// Marks a connection once counted: the handshake callbacks may come again on
// the same connection.
int CountedIndex()
{
    // The index is allocated on the first call and shared by every connection.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

CTestUpdateServer::CTestUpdateServer(EServerCertificate certificate, const CTestCertificates& certificates)
{
    const std::string cert = certificates.CertificateFile(certificate);
    const std::string key = certificates.KeyFile(certificate);
    m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // A missing or mismatched certificate or key makes the constructor throw.
    if (!m_server->is_valid())
        throw std::runtime_error("test server: cannot load " + cert);
    // Once the queue is empty and no handler is set, every request gets 500 "scenario ended".
    m_handler = [](const CRecordedRequest&) { return CScriptedReply::Status(500, "scenario ended"); };
    auto handle = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
    SSL_CTX_set_alpn_select_cb(m_server->ssl_context(),
        [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned inLength,
            void* self) {
            std::vector<std::string> offered;
            // The offer is a list of length-prefixed names. The bound stops at a name that would
            // run past inLength, so a malformed list keeps the names before it.
            for (unsigned i = 0; i < inLength && i + 1 + in[i] <= inLength; i += 1 + in[i])
                offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), in[i]);
            // Only "http/1.1" is ever selected. Without it, NOACK lets the handshake go on with no
            // protocol chosen.
            int answer = SSL_TLSEXT_ERR_NOACK;
            for (unsigned i = 0; i < inLength && i + 1 + in[i] <= inLength; i += 1 + in[i])
                if (std::string(reinterpret_cast<const char*>(in + i + 1), in[i]) == "http/1.1") {
                    *out = in + i + 1;
                    *outLength = in[i];
                    answer = SSL_TLSEXT_ERR_OK;
                }
            // Each offer is recorded whether or not a protocol was chosen.
            static_cast<CTestUpdateServer*>(self)->RecordOffer(std::move(offered));
            return answer;
        },
        this);
    // Any path goes to Handle for these three methods, so Check reports a wrong path or method
    // instead of the library answering 404.
    m_server->Post(".*", handle);
    m_server->Get(".*", handle);
    m_server->Put(".*", handle);
    // The wait for a connection's first request is this one too: under load
    // a client may take seconds from the handshake to its request. A client
    // that keeps an idle connection open delays Stop by at most this.
    m_server->set_keep_alive_timeout(10);
    // The read time-out also bounds the TLS handshake: a starved client may
    // need seconds between its hello and its finish, or to send its request.
    m_server->set_read_timeout(60);
    m_server->set_write_timeout(60);
    // The callbacks are installed before the port is bound, so the first connection is already
    // watched.
    WatchHandshakes();
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
    // listen_after_bind runs the accept loop until m_server->stop.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop before the accept loop runs would go unnoticed by it.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CTestUpdateServer::~CTestUpdateServer()
{
    Stop();
}

void CTestUpdateServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is set first, so stalled handlers and trickles return and the server's worker
        // threads can finish before the join.
        m_stopping = true;
    }
    m_stopped.notify_all();
    // The destructor calls Stop again. The joinable check makes a second call only set the flag
    // and notify.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

void CTestUpdateServer::SetKeepAlive(int idleSeconds, size_t maxRequests)
{
    // idleSeconds replaces the 10 seconds set in the constructor; maxRequests caps the requests
    // served on one connection.
    m_server->set_keep_alive_timeout(idleSeconds);
    m_server->set_keep_alive_max_count(maxRequests);
}

void CTestUpdateServer::WatchHandshakes()
{
    SSL_CTX* context = m_server->ssl_context();
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
        auto* server = static_cast<CTestUpdateServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        // A connection already counted ignores later callbacks, such as those of a renegotiation.
        if (SSL_get_ex_data(ssl, CountedIndex()))
            return;
        if (where & SSL_CB_HANDSHAKE_START)
            server->HoldHandshake();
        if (!(where & SSL_CB_HANDSHAKE_DONE))
            return;
        // The pointer stored is only a non-null mark that the connection was counted.
        SSL_set_ex_data(const_cast<SSL*>(ssl), CountedIndex(), const_cast<SSL*>(ssl));
        ++server->m_connections;
        if (SSL_session_reused(ssl))
            ++server->m_resumed;
    });
}

void CTestUpdateServer::HoldHandshakesAfterHangUp(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handshakeHoldMs = ms;
}

void CTestUpdateServer::HoldHandshake()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The hold counts from the hang-up, not from now: with a 500 ms hold, a handshake starting 300
    // ms after the hang-up waits about 200 ms and one after 600 ms not at all. Stop ends the wait
    // early.
    if (!m_hungUp || m_handshakeHoldMs <= 0)
        return;
    m_stopped.wait_until(
        lock, m_hangUpTime + std::chrono::milliseconds(m_handshakeHoldMs), [this] { return m_stopping; });
}

// The client sees the connection end with nothing of an answer; what the
// library then tries to send fails.
void CTestUpdateServer::HangUp(const httplib::Request& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hungUp = true;
        m_hangUpTime = std::chrono::steady_clock::now();
    }
    // Both directions of the socket are shut under the TLS session, so the client gets no TLS
    // close and no answer.
    shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
}

std::string CTestUpdateServer::Url(const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(m_port) + kPath;
}

void CTestUpdateServer::Enqueue(const CScriptedReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(reply);
}

void CTestUpdateServer::Enqueue(const lumorarpc::pbResponse& response)
{
    Enqueue(CScriptedReply::Message(response));
}

void CTestUpdateServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void CTestUpdateServer::ExpectUserAgent(const std::string& userAgent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expectedUserAgent = userAgent;
}

void CTestUpdateServer::SetStrict(bool strict)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strict = strict;
}

std::vector<CRecordedRequest> CTestUpdateServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t CTestUpdateServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

size_t CTestUpdateServer::StalledCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
}

size_t CTestUpdateServer::TricklingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trickling;
}

std::vector<std::vector<std::string>> CTestUpdateServer::OfferedProtocols() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offers;
}

void CTestUpdateServer::RecordOffer(std::vector<std::string> protocols)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offers.push_back(std::move(protocols));
}

void CTestUpdateServer::HoldUntilStopped()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_stalled counts the requests waiting here, which StalledCount reports.
    ++m_stalled;
    m_stopped.wait(lock, [this] { return m_stopping; });
    --m_stalled;
}

bool CTestUpdateServer::WaitUnlessStopping(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns true when the full interval passed, false as soon as the server is stopping.
    return !m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

bool CTestUpdateServer::IsStopping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

std::vector<std::string> CTestUpdateServer::Problems() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> problems;
    // The number is the request's position in m_requests, e.g. "request 0: no User-Agent".
    for (size_t i = 0; i < m_requests.size(); ++i)
        for (const auto& problem : m_requests[i].problems)
            problems.push_back("request " + std::to_string(i) + ": " + problem);
    return problems;
}

void CTestUpdateServer::Handle(const httplib::Request& request, httplib::Response& response)
{
    CRecordedRequest record = Record(request);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Check runs under the lock because it reads the expected User-Agent and cookie, which this
    // method and ExpectUserAgent change.
    Check(record);
    m_requests.push_back(record);
    // Strict mode answers 400 listing each problem on its own line and uses neither queue nor
    // handler. The failing request is still recorded.
    if (m_strict && !record.problems.empty()) {
        lock.unlock();
        Send(CScriptedReply::Status(400, Join(record.problems, "\n")), response);
        return;
    }
    CScriptedReply reply;
    // Queued replies come first, each used once, in the order enqueued.
    if (!m_queue.empty()) {
        reply = m_queue.front();
        m_queue.pop_front();
    } else {
        // The handler may call back into the server.
        Handler handler = m_handler;
        // The copy keeps this handler alive if SetHandler replaces it while it runs.
        lock.unlock();
        reply = handler(record);
        lock.lock();
    }
    // What the client keeps and sends back: every line of the reply, joined,
    // unless that is empty.
    const std::string cookie = Join(reply.HeaderValues("Set-Cookie"), ",");
    // E.g. "a=1" and "b=2" expect the Cookie "a=1,b=2". A reply without Set-Cookie leaves the last
    // expectation in force for every later request.
    if (!cookie.empty()) {
        m_cookieSent = true;
        m_expectedCookie = cookie;
    }
    lock.unlock();
    if (reply.hangUp) {
        HangUp(request);
        return;
    }
    // The handler thread waits here until Stop, then sends the reply, which Stall made a 503.
    if (reply.stall)
        HoldUntilStopped();
    Send(reply, response);
}

CRecordedRequest CTestUpdateServer::Record(const httplib::Request& request)
{
    CRecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    for (const auto& header : request.headers)
        record.headers.emplace_back(header.first, header.second);
    for (const auto& file : request.files)
        record.parts.push_back({file.second.name, file.second.filename, file.second.content_type, file.second.content});
    if (record.parts.size() == 1 && record.parts[0].name == "call")
        record.parsed = record.request.ParseFromString(record.parts[0].content);
    return record;
}

void CTestUpdateServer::Check(CRecordedRequest& record) const
{
    auto problem = [&record](const std::string& text) { record.problems.push_back(text); };
    if (record.method != "POST")
        problem("method " + record.method + " is not POST");
    if (record.path != kPath)
        problem("path " + record.path + " is not " + kPath);
    // rfind at position 0 is a prefix test, so the boundary parameter after the type is allowed.
    if (record.Header("Content-Type").rfind("multipart/form-data", 0) != 0)
        problem("body is not multipart/form-data");
    if (record.parts.size() != 1) {
        problem("form has " + std::to_string(record.parts.size()) + " parts, not 1");
    } else {
        const auto& part = record.parts[0];
        if (part.name != "call")
            problem("part is named \"" + part.name + "\", not \"call\"");
        if (!part.filename.empty())
            problem("part carries a file name");
        if (part.contentType != "application/octet-stream")
            problem("part type is \"" + part.contentType + "\"");
        if (!record.parsed)
            problem("part is no complete lumorarpc.pbRequest");
    }
    const std::string agent = record.Header("User-Agent");
    if (agent.empty())
        problem("no User-Agent");
    else if (!m_expectedUserAgent.empty() && agent != m_expectedUserAgent)
        problem("User-Agent \"" + agent + "\", expected \"" + m_expectedUserAgent + "\"");
    if (record.HasHeader("Expect"))
        problem("Expect header sent");
    // Until a reply sets a cookie, any Cookie header passes.
    if (m_cookieSent && record.Header("Cookie") != m_expectedCookie)
        problem("Cookie \"" + record.Header("Cookie") + "\", expected \"" + m_expectedCookie + "\"");
}

void CTestUpdateServer::Send(const CScriptedReply& reply, httplib::Response& response)
{
    response.status = reply.status;
    // A trickled or generated body comes from a content provider instead of response.body.
    const bool provided = reply.trickleMs > 0 || reply.generatedSize > 0;
    std::string type;
    for (const auto& header : reply.headers) {
        // A content provider sets the type itself.
        if (provided && header.first == "Content-Type")
            type = header.second;
        else
            response.headers.emplace(header.first, header.second);
    }
    // A trickle takes precedence over a generated body if both are set.
    if (reply.trickleMs > 0)
        Trickle(reply, type, response);
    else if (reply.generatedSize > 0)
        Generate(reply, type, response);
    else
        response.body = reply.body;
}

// A failed write (the client has gone) or the server's stop ends the trickle.
void CTestUpdateServer::Trickle(const CScriptedReply& reply, const std::string& type, httplib::Response& response)
{
    // The provider and its release callback share this flag, so m_trickling drops only if it rose,
    // even when the response ends before the first byte.
    auto counted = std::make_shared<bool>(false);
    const std::string body = reply.body;
    const int intervalMs = reply.trickleMs;
    response.set_content_provider(
        body.size(), type,
        [this, body, intervalMs, counted](size_t offset, size_t, httplib::DataSink& sink) {
            if (!*counted) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_trickling;
                *counted = true;
            }
            // offset indexes the body, one byte per call. A failed write means the client has
            // gone.
            if (!sink.write(&body[offset], 1))
                return false;
            // After the last byte there is no wait. Otherwise a stop during the interval returns
            // false and ends the response.
            return offset + 1 == body.size() || WaitUnlessStopping(intervalMs);
        },
        [this, counted](bool) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (*counted)
                --m_trickling;
        });
}

void CTestUpdateServer::Generate(const CScriptedReply& reply, const std::string& type, httplib::Response& response)
{
    // One shared 64 KiB block of 'G' is written again and again. E.g. size 100000 chunked gives
    // chunks of 65536 and 34464 bytes, then done.
    static const std::string block(64 * 1024, 'G');
    const uint64_t size = reply.generatedSize;
    if (reply.chunked) {
        response.set_chunked_content_provider(type, [this, size](size_t offset, httplib::DataSink& sink) {
            if (offset >= size) {
                sink.done();
                return true;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
            // A stop ends the chunked stream before its end.
            return !IsStopping() && sink.write(block.data(), n);
        });
    } else {
        response.set_content_provider(
            static_cast<size_t>(size), type, [this](size_t, size_t length, httplib::DataSink& sink) {
                // The length is announced up front as size, and each call writes at most one
                // block, no more than the length the library still wants.
                return !IsStopping() && sink.write(block.data(), std::min(block.size(), length));
            });
    }
}
