#pragma once

#include "RecordedRequest.h"
#include "ScriptedReply.h"
#include "TestCertificates.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

// The local HTTPS update server: listens on 127.0.0.1 at a port of its own
// choosing, checks and records every request, and answers from a script.
// Replies queued with Enqueue go out first, in order; after them the
// handler answers (by default a 500 that ends any session).
class CTestUpdateServer {
public:
    using Handler = std::function<CScriptedReply(const CRecordedRequest&)>;

    explicit CTestUpdateServer(EServerCertificate certificate = EServerCertificate::Localhost,
        const CTestCertificates& certificates = CTestCertificates());
    ~CTestUpdateServer();
    CTestUpdateServer(const CTestUpdateServer&) = delete;
    CTestUpdateServer& operator=(const CTestUpdateServer&) = delete;

    int Port() const { return m_port; }
    // "https://<host>:<port>/upgrades/tdwifi"
    std::string Url(const std::string& host = "localhost") const;

    void Enqueue(const CScriptedReply& reply);
    void Enqueue(const lumorarpc::pbResponse& response);
    void SetHandler(Handler handler);

    // Requests must carry exactly this User-Agent (default: any non-empty one).
    void ExpectUserAgent(const std::string& userAgent);
    // Strict (default): a request that breaks a rule is answered 400 instead
    // of from the script. Its problems are recorded either way.
    void SetStrict(bool strict);

    std::vector<CRecordedRequest> Requests() const;
    size_t RequestCount() const;
    // Requests held by a stalling reply right now.
    size_t StalledCount() const;
    // Trickling replies under way right now (counted from their first byte).
    size_t TricklingCount() const;
    // The application protocols (ALPN) offered in each TLS handshake that
    // offered any, in order. The server speaks HTTP/1.1 only.
    std::vector<std::vector<std::string>> OfferedProtocols() const;
    // The problems of every request so far, each prefixed with its index.
    std::vector<std::string> Problems() const;

    // How long an idle connection stays open (default 10 s, also the wait for
    // the first request) and how many requests it carries at most (default 5).
    void SetKeepAlive(int idleSeconds, size_t maxRequests);
    // TLS connections accepted so far (counted when their handshake
    // completes), and how many of them resumed an earlier session.
    size_t ConnectionsAccepted() const { return m_connections; }
    size_t SessionsResumed() const { return m_resumed; }
    // A TLS handshake that starts after a hang-up (CScriptedReply::HangUp)
    // waits until ms have passed since it: the client's reconnection takes
    // at least that long.
    void HoldHandshakesAfterHangUp(int ms);

    void Stop();

private:
    void Handle(const httplib::Request& request, httplib::Response& response);
    CRecordedRequest Record(const httplib::Request& request);
    void Check(CRecordedRequest& record) const;
    void Send(const CScriptedReply& reply, httplib::Response& response);
    void HoldUntilStopped();
    // False once the server stops, at once or within ms.
    bool WaitUnlessStopping(int ms);
    bool IsStopping() const;
    void Trickle(const CScriptedReply& reply, const std::string& type, httplib::Response& response);
    void Generate(const CScriptedReply& reply, const std::string& type, httplib::Response& response);
    void RecordOffer(std::vector<std::string> protocols);
    void WatchHandshakes();
    void HangUp(const httplib::Request& request);
    void HoldHandshake();

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = -1;

    mutable std::mutex m_mutex;
    std::deque<CScriptedReply> m_queue;
    Handler m_handler;
    std::vector<CRecordedRequest> m_requests;
    std::string m_expectedUserAgent;
    bool m_strict = true;
    bool m_cookieSent = false;
    std::string m_expectedCookie;
    bool m_stopping = false;
    size_t m_stalled = 0;
    size_t m_trickling = 0;
    std::condition_variable m_stopped;
    std::vector<std::vector<std::string>> m_offers;
    bool m_hungUp = false;
    std::chrono::steady_clock::time_point m_hangUpTime;
    int m_handshakeHoldMs = 0;
    std::atomic<size_t> m_connections{0};
    std::atomic<size_t> m_resumed{0};
};
