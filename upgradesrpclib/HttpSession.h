#pragma once

#include "ByteBuffer.h"
#include "HttpClient.h"
#include "ProgressMonitor.h"

#include <wx/string.h>

#include <cstdint>

class CProgressSink;
class wxMemoryOutputStream;

// One HTTP client posting to the update server, forwarding download
// progress to a sink at most every 2000 ms.
class CHttpSession : public CProgressMonitor {
public:
    CHttpSession();
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;
    virtual ~CHttpSession() = default;

    void SetRange(int total) override;
    void SetProgress(int done) override;
    void SetFlag(bool flag) override;
    void SetStatusText(const wxString& text) override;

    // Posts body as the form part "call"; the reply body goes to stream.
    // Returns the transport error text, empty on success.
    wxString Post(const CByteBuffer& body, wxMemoryOutputStream& stream);
    void SetRequestHeader(const wxString& name, const wxString& value);
    wxString GetResponseHeader(const wxString& name) const;
    wxString GetUrl() const { return m_url; }
    void SetUrl(const wxString& url) { m_url = url; }

    void SetProgressSink(CProgressSink* sink) { m_progressSink = sink; }
    CHttpClient& Client() { return m_client; }
    const wxString& GetStatusText() const { return m_statusText; }

private:
    CProgressSink* m_progressSink = nullptr;
    CHttpClient m_client;
    wxString m_url;
    wxString m_statusText;
    int32_t m_done = 0;
    int32_t m_total = 0;
    uint32_t m_lastForward = 0;
};
