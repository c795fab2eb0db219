#pragma once

#include "ByteBuffer.h"
#include "TransferListener.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

class CHttpSession;
class CPort;
class CProgressSink;
class wxMemoryOutputStream;

namespace lumorarpc {
class pbAppInfo;
}

// "%u.%u.%u.%u" of the four bytes of a device address, lowest byte first.
wxString FormatIPv4(uint32_t address);

// One conversation with the update server about one device; the application
// supplies the server URL, user agent, version and language.
class CServerSession : public CTransferListener {
public:
    CServerSession();
    CServerSession(const CServerSession&) = delete;
    CServerSession& operator=(const CServerSession&) = delete;
    virtual ~CServerSession();

    // Counts one byte written by the XMODEM sender; reports transfer
    // progress at most every 2000 ms.
    void OnByteSent() override;
    void OnByteReceived() override {}
    void OnBeforeWrite() override {}
    void OnBeforeRead() override {}

    virtual std::string GetServerUrl() = 0;
    virtual std::string GetUserAgent() = 0;
    virtual std::string GetAppVersion() = 0;
    virtual std::string GetLanguage() = 0;

    // Readies the HTTP session for the next post.
    virtual void PrepareHttp();
    // Posts body; true when the reply is a message, false when it is a file
    // (its name then in GetReplyFileName). Failures throw kzrutil::IOException.
    virtual bool PostRequest(const CByteBuffer& body, wxMemoryOutputStream& stream);

    // Sends the firmware image held in stream by XMODEM; true on success.
    bool XferSend(CPort& port, wxMemoryOutputStream& stream);
    // Operating-system description, "windows", version and language; a null
    // info does nothing.
    void FillAppInfo(lumorarpc::pbAppInfo* info);

    void SetProgressSink(CProgressSink* sink) { m_progressSink = sink; }
    CProgressSink* GetProgressSink() const { return m_progressSink; }
    // PEM text of one certificate trusted on top of the system's roots, for a
    // private or test server; empty for none. Takes effect at the next post.
    void SetTrustedCertificate(const std::string& pem) { m_trustedCertificate = pem; }
    const std::string& GetReplyFileName() const { return m_replyFileName; }
    const wxString& GetStatusText() const { return m_statusText; }
    CHttpSession* GetHttpSession() const { return m_httpSession.get(); }

    // The text of a session that the utility's exit ended.
    static const char* const kCancelledText;

protected:
    // Throws kzrutil::IOException once the device work of the process's
    // sessions is cancelled (DeviceExitSignal).
    void ThrowIfCancelled() const;
    // Throws the same exception, at once.
    [[noreturn]] static void ThrowCancelled();
    // To the sink, when one is set.
    void ReportProgress(const wxString& text, int total, int done);

    int32_t m_transferByteCount = 0;
    int32_t m_transferTotal = 0;
    uint32_t m_lastReportTime = 0;
    wxString m_statusText;
    std::string m_replyFileName;
    std::unique_ptr<CHttpSession> m_httpSession;
    CProgressSink* m_progressSink = nullptr;
    std::string m_trustedCertificate;
    std::string m_appliedCertificate;
};
