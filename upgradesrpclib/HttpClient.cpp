#include "HttpClient.h"

#include "CancelSignal.h"
#include "Exceptions.h"
#include "platform/ProxySettings.h"

#include <wx/intl.h>
#include <wx/stream.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

wxString StripTrailingSpace(const wxString& text)
{
    wxString out = text;
    out.Trim(true);
    return out;
}

bool ParseWholeUnsigned(const wxString& text, uint32_t& value)
{
    const std::string digits = text.ToStdString();
    if (digits.empty() || digits[0] < '0' || digits[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

} // namespace

CHttpClient::~CHttpClient()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
    X509_free(m_extraCertificate);
}

void CHttpClient::EnsureHandle()
{
    m_bytesReceived = 0;
    m_contentLength = 0;
    m_requestStarted = false;
    m_requestSent = false;
    m_windowStarted = false;
    m_cancelSeen = false;
    m_received = 0;
    m_sent = 0;
    m_stalled = false;
    m_tooLarge = false;
    if (m_handle)
        return;
    m_handle = curl_easy_init();
    if (!m_handle)
        throw kzrutil::Exception("failed to init curl", -1);
    ConfigureHandle();
}

void CHttpClient::ConfigureHandle()
{
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, 0L);
    // A reply that announces a larger body ends before any of it comes; one
    // without a length is counted as it arrives (OnData).
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CHttpClient::WriteCallback);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CHttpClient::HeaderCallback);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    // The callback keeps the stall guard and lets the exit stop a transfer
    // (libcurl calls it about once a second even while nothing arrives); with
    // it set, libcurl's own meter stays off.
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CHttpClient::XferInfoCallback);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_PREREQFUNCTION, &CHttpClient::PrereqCallback);
    curl_easy_setopt(m_handle, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_FUNCTION, &CHttpClient::SslCtxCallback);
    curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_DATA, this);
    // Header names are compared exactly, and HTTP/2 would deliver them in lower case.
    curl_easy_setopt(m_handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A proxy's CONNECT reply is no part of the server's reply.
    curl_easy_setopt(m_handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The TLS-context callback must run for every connection, so no CA store is shared.
    curl_easy_setopt(m_handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

void CHttpClient::SetUrl(const wxString& url)
{
    EnsureHandle();
    const std::string utf8 = url.utf8_string();
    curl_easy_setopt(m_handle, CURLOPT_URL, utf8.c_str());

    const CProxySettings proxy = ReadProxyEnvironment();
    const bool bypass = url.Find("localhost") != wxNOT_FOUND || url.Find("192.168.") != wxNOT_FOUND
        || IsProxyBypassedByEnvironment(utf8);
    if (proxy.enabled && !bypass) {
        m_proxyInUse = true;
        const std::string address =
            proxy.scheme + "://" + wxString::Format("%s:%d", proxy.host, proxy.port).utf8_string();
        curl_easy_setopt(m_handle, CURLOPT_PROXY, address.c_str());
        curl_easy_setopt(m_handle, CURLOPT_PROXYUSERNAME, proxy.user.empty() ? nullptr : proxy.user.c_str());
        curl_easy_setopt(m_handle, CURLOPT_PROXYPASSWORD, proxy.user.empty() ? nullptr : proxy.password.c_str());
    } else {
        m_proxyInUse = false;
        curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
        curl_easy_setopt(m_handle, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_PROXYPASSWORD, nullptr);
    }
}

void CHttpClient::SetUserAgent(const wxString& text)
{
    EnsureHandle();
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, text.utf8_string().c_str());
}

CURLcode CHttpClient::Perform()
{
    EnsureHandle();
    m_responseHeaders.clear();
    m_undecodableHeaders.clear();
    curl_slist* lines = nullptr;
    for (const auto& header : m_requestHeaders) {
        const std::string line = (header.first + ": " + header.second).utf8_string();
        curl_slist* grown = curl_slist_append(lines, line.c_str());
        if (!grown) {
            curl_slist_free_all(lines);
            return CURLE_OUT_OF_MEMORY;
        }
        lines = grown;
    }
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, lines);
    CURLcode result = curl_easy_perform(m_handle);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(lines);
    // Our callbacks can only abort; the cause keeps its own code and text.
    if (m_stalled && result == CURLE_ABORTED_BY_CALLBACK)
        result = CURLE_OPERATION_TIMEDOUT;
    if (m_tooLarge && result == CURLE_WRITE_ERROR)
        result = CURLE_FILESIZE_EXCEEDED;
    return result;
}

wxString CHttpClient::GetErrorText(CURLcode code) const
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return _("Could not resolve proxy server");
    case CURLE_COULDNT_RESOLVE_HOST:
        return _("Could not resolve server host name");
    case CURLE_COULDNT_CONNECT:
        return m_proxyInUse ? _("Connection to server or proxy server failed") : _("Connection to server failed");
    case CURLE_OPERATION_TIMEDOUT:
        return _("Connection to server timed out");
    default:
        return wxString::FromUTF8(curl_easy_strerror(code));
    }
}

wxString CHttpClient::GetResponseHeader(const wxString& name) const
{
    const auto found = m_responseHeaders.find(name);
    return found == m_responseHeaders.end() ? wxString() : found->second;
}

size_t CHttpClient::OnData(const char* data, size_t n)
{
    if (uint64_t{m_bytesReceived} + n > kMaxReplyBytes) {
        m_tooLarge = true;
        return 0;
    }
    m_bytesReceived += static_cast<uint32_t>(n);
    if (m_dataSink) {
        m_dataSink->Write(data, n);
        if (m_dataSink->GetLastError() == wxSTREAM_WRITE_ERROR)
            return 0;
    }
    if (m_progressMonitor && m_contentLength >= 1024) {
        m_progressMonitor->SetStatusText(wxString::Format(_("Downloaded %lukB of %lukB..."),
            static_cast<unsigned long>(m_bytesReceived / 1024), static_cast<unsigned long>(m_contentLength / 1024)));
        m_progressMonitor->SetProgress(static_cast<int>(std::min<uint32_t>(m_bytesReceived, INT32_MAX)));
    }
    return n;
}

size_t CHttpClient::OnHeader(const char* data, size_t n)
{
    wxString line = wxString::FromUTF8(data, n);
    const bool undecodable = line.empty() && n > 0;
    if (undecodable)
        line = wxString(kzrutil::DecodeMessageText(std::string(data, n)));
    line = StripTrailingSpace(line);
    const int colon = line.Find(':');
    if (line.empty() || colon == wxNOT_FOUND)
        return n;
    const wxString name = StripTrailingSpace(line.Left(colon));
    // The character after the colon is skipped whatever it is.
    const size_t valueStart = static_cast<size_t>(colon) + 2;
    const wxString value = valueStart < line.length() ? StripTrailingSpace(line.Mid(valueStart)) : wxString();

    if (m_progressMonitor && name == "Content-Length") {
        uint32_t length = 0;
        if (ParseWholeUnsigned(value, length)) {
            m_contentLength = length;
            // Progress counts in int: a larger announced length is shown as the largest.
            if (length >= 1024)
                m_progressMonitor->SetRange(static_cast<int>(std::min<uint32_t>(length, INT32_MAX)));
        }
    }
    if (undecodable)
        m_undecodableHeaders.insert(name);
    auto found = m_responseHeaders.find(name);
    if (found != m_responseHeaders.end())
        found->second += "," + value;
    else
        m_responseHeaders.emplace(name, value);
    return n;
}

CURLcode CHttpClient::OnSslContext(void* sslContext)
{
    if (m_extraCertificate) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        X509_STORE_add_cert(store, m_extraCertificate);
    }
    return CURLE_OK;
}

void CHttpClient::SetExtraTrustedCertificate(const std::string& pem)
{
    X509* certificate = nullptr;
    if (!pem.empty()) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (bio) {
            certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
        if (!certificate)
            throw kzrutil::Exception("no certificate in the trusted certificate text", -1);
    }
    X509_free(m_extraCertificate);
    m_extraCertificate = certificate;
}

size_t CHttpClient::WriteCallback(char* data, size_t size, size_t count, void* client)
{
    return static_cast<CHttpClient*>(client)->OnData(data, size * count);
}

size_t CHttpClient::HeaderCallback(char* data, size_t size, size_t count, void* client)
{
    return static_cast<CHttpClient*>(client)->OnHeader(data, size * count);
}

CURLcode CHttpClient::SslCtxCallback(CURL*, void* sslContext, void* client)
{
    return static_cast<CHttpClient*>(client)->OnSslContext(sslContext);
}

int CHttpClient::XferInfoCallback(
    void* client, curl_off_t, curl_off_t received, curl_off_t sendTotal, curl_off_t sent)
{
    // A request of unknown size (total 0) is never taken as sent.
    return static_cast<CHttpClient*>(client)->OnTransferInfo(received, sent, sendTotal > 0 && sent >= sendTotal);
}

// Called for every try of the request, once its connection is there.
int CHttpClient::PrereqCallback(void* client, char*, char*, int, int)
{
    static_cast<CHttpClient*>(client)->m_requestStarted = true;
    return CURL_PREREQFUNC_OK;
}

void CHttpClient::StartStallWindow(std::chrono::steady_clock::time_point now, curl_off_t moved)
{
    m_windowStarted = true;
    m_windowStart = now;
    m_windowMoved = moved;
}

// A server that sends nothing, or trickles a few bytes now and then, ends the
// exchange alike: each window must see at least kStallBytes move. Bytes sent
// count too, so a slow upload of a large request is not taken for a stall;
// once the request has gone, a new window starts, so that they do not carry
// the reply through its first one.
int CHttpClient::OnTransferInfo(curl_off_t received, curl_off_t sent, bool requestSent)
{
    const bool cancelled = m_cancelSignal && m_cancelSignal->IsCancelled();
    if (cancelled && (!m_holdSignal || m_holdSignal->IsCancelled()))
        return 1;
    const auto now = std::chrono::steady_clock::now();
    // Counters that go back: the try has failed on a reused connection that
    // died, and libcurl sends the request again on a fresh one. That try gets
    // its own windows, from its own request on; until then its connection's
    // time-out holds.
    if (received < m_received || sent < m_sent) {
        m_requestStarted = false;
        m_requestSent = false;
        m_windowStarted = false;
    }
    m_received = received;
    m_sent = sent;
    const curl_off_t moved = received + sent;
    // A held cancel gives the transfer its shorter window from here on,
    // whatever it is doing.
    const bool cancelSeenNow = cancelled && !m_cancelSeen;
    const bool requestSentNow = m_requestStarted && requestSent && !m_requestSent;
    if (cancelSeenNow)
        m_cancelSeen = true;
    if (requestSentNow)
        m_requestSent = true;
    // A fresh connection's set-up included.
    const bool guarded = m_requestStarted || m_cancelSeen;
    if (cancelSeenNow || requestSentNow || (!m_windowStarted && guarded)) {
        StartStallWindow(now, moved);
        return 0;
    }
    if (!m_windowStarted)
        return 0;
    const std::chrono::milliseconds window(m_cancelSeen ? m_cancelStallMs : m_stallSeconds * 1000);
    if (now - m_windowStart < window)
        return 0;
    if (moved - m_windowMoved < kStallBytes) {
        // A held cancel's abort keeps its own text.
        m_stalled = !m_cancelSeen;
        return 1;
    }
    StartStallWindow(now, moved);
    return 0;
}
