#pragma once

#include "KZRObject.h"
#include "ProgressMonitor.h"

#include <wx/string.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

class CCancelSignal;
class wxOutputStream;
typedef struct x509_st X509;

// One libcurl easy handle for HTTPS requests to the update server: request
// and response headers, the body into a sink, progress, user-facing errors
// and the proxy decision. Peer and host name verification are always on.
class CHttpClient : public CKZRObject {
public:
    using HeaderMap = std::map<wxString, wxString>;

    // An exchange that moves less than kStallBytes within this window ends.
    static constexpr long kStallSeconds = 60;
    // The window of a cancelled exchange that a hold keeps going.
    static constexpr long kCancelStallMs = 5000;
    static constexpr long kStallBytes = 1024;
    // A reply body larger than this ends the exchange: far above any image
    // or data pack, and kept from growing in memory without end.
    static constexpr uint64_t kMaxReplyBytes = 256ull * 1024 * 1024;

    CHttpClient() = default;
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;
    ~CHttpClient() override;

    // libcurl callbacks' targets; return what libcurl expects.
    virtual size_t OnData(const char* data, size_t n);
    virtual size_t OnHeader(const char* data, size_t n);
    virtual CURLcode OnSslContext(void* sslContext);
    // Counters back to 0; creates and configures the handle on first use.
    virtual void EnsureHandle();

    void SetUrl(const wxString& url);
    void SetUserAgent(const wxString& text);
    CURLcode Perform();
    wxString GetErrorText(CURLcode code) const;
    wxString GetResponseHeader(const wxString& name) const;
    // True when a response header of this name was not valid UTF-8.
    bool IsHeaderUndecodable(const wxString& name) const { return m_undecodableHeaders.count(name) != 0; }

    // A certificate trusted on top of the system's roots (PEM text); empty
    // removes it. Throws kzrutil::Exception when the text holds none.
    void SetExtraTrustedCertificate(const std::string& pem);
    bool HasExtraTrustedCertificate() const { return m_extraCertificate != nullptr; }

    HeaderMap& RequestHeaders() { return m_requestHeaders; }
    const HeaderMap& ResponseHeaders() const { return m_responseHeaders; }
    CURL* Handle() const { return m_handle; }
    void SetDataSink(wxOutputStream* sink) { m_dataSink = sink; }
    void SetProgressMonitor(CProgressMonitor* monitor) { m_progressMonitor = monitor; }
    bool IsProxyInUse() const { return m_proxyInUse; }
    // A transfer under way ends, with libcurl's abort, once signal is cancelled.
    // While hold is not cancelled too (work that must finish holds off the
    // exit), it ends only once it has stalled: less than kStallBytes sent and
    // received within a window of kCancelStallMs, counted from the signal, or
    // from the request's last byte when that goes later.
    void SetCancelSignal(const CCancelSignal* signal, const CCancelSignal* hold = nullptr)
    {
        m_cancelSignal = signal;
        m_holdSignal = hold;
    }
    // Tests shorten the stall window of a held cancel.
    void SetCancelStallMs(long ms) { m_cancelStallMs = ms; }
    // Tests shorten the stall guard's window to see it end an exchange quickly.
    void SetStallSeconds(long seconds) { m_stallSeconds = seconds; }
    long StallSeconds() const { return m_stallSeconds; }
    uint32_t BytesReceived() const { return m_bytesReceived; }
    uint32_t ContentLength() const { return m_contentLength; }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* client);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* client);
    static CURLcode SslCtxCallback(CURL* handle, void* sslContext, void* client);
    static int XferInfoCallback(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int PrereqCallback(void* client, char*, char*, int, int);

private:
    void ConfigureHandle();
    // 1 ends the transfer; received and sent are libcurl's counters of the
    // current try, requestSent tells that the request's last byte has gone.
    int OnTransferInfo(curl_off_t received, curl_off_t sent, bool requestSent);
    void StartStallWindow(std::chrono::steady_clock::time_point now, curl_off_t moved);

    HeaderMap m_responseHeaders;
    std::set<wxString> m_undecodableHeaders;
    HeaderMap m_requestHeaders;
    CURL* m_handle = nullptr;
    X509* m_extraCertificate = nullptr;
    CProgressMonitor* m_progressMonitor = nullptr;
    uint32_t m_bytesReceived = 0;
    uint32_t m_contentLength = 0;
    wxOutputStream* m_dataSink = nullptr;
    bool m_proxyInUse = false;
    int32_t m_connectTimeout = 15;
    long m_stallSeconds = kStallSeconds;
    const CCancelSignal* m_cancelSignal = nullptr;
    const CCancelSignal* m_holdSignal = nullptr;
    long m_cancelStallMs = kCancelStallMs;
    // The current transfer's stall window: when it began and the bytes moved by
    // then. The connection has a time-out of its own: the window starts with the
    // request, and again once the request has gone, so that the reply's first
    // window counts the reply alone. A request sent again on a fresh connection
    // starts all this afresh.
    bool m_requestStarted = false;
    bool m_requestSent = false;
    bool m_windowStarted = false;
    bool m_cancelSeen = false;
    curl_off_t m_windowMoved = 0;
    // libcurl's counters as last seen: a try's counters never go back.
    curl_off_t m_received = 0;
    curl_off_t m_sent = 0;
    std::chrono::steady_clock::time_point m_windowStart;
    // Why the current transfer was ended from a callback, for its result code.
    bool m_stalled = false;
    bool m_tooLarge = false;
};
