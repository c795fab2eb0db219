/*
 * Wraps one CHttpClient as a progress monitor and a form poster. The client's progress arrives
 * through the overrides below. Only SetRange and SetStatusText pass it on to the sink, the latter
 * at most once per 2000 ms, while SetProgress only records the count. Post hands the body to
 * libcurl from caller-owned memory through a read callback, so the body and the reply stream need
 * only live for the call.
 */
#include "HttpSession.h"

#include "ProgressSink.h"
#include "Utility.h"

#include <wx/mstream.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Low 32 bits of the millisecond clock. Callers compare by unsigned subtraction, which stays right
// across the wrap: from 0xFFFFFF00 to 0x00000800 is 2304 ms.
uint32_t NowLow32()
{
    return static_cast<uint32_t>(GetLocalTimeMillis());
}

// Hands the request bytes to the form by pointer, without a copy.
struct CBodyReader {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* arg)
{
    auto* reader = static_cast<CBodyReader*>(arg);
    // Never hands over more than remains. A 300-byte body read into a 256-byte buffer gives 256,
    // then 44, then 0, which ends the part.
    const size_t n = std::min(size * count, reader->size - reader->offset);
    if (n)
        std::memcpy(buffer, reader->data + reader->offset, n);
    reader->offset += n;
    return n;
}

int SeekBody(void* arg, curl_off_t offset, int origin)
{
    auto* reader = static_cast<CBodyReader*>(arg);
    // Only absolute positions inside the body are accepted; libcurl seeks here to send the body
    // again, and any other request fails the rewind.
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->size)
        return CURL_SEEKFUNC_FAIL;
    reader->offset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct CMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

CHttpSession::CHttpSession()
{
    m_client.EnsureHandle();
    m_client.SetProgressMonitor(this);
}

void CHttpSession::SetRange(int total)
{
    m_total = total;
    m_done = 0;
    // Restarts the 2000 ms forwarding window and reports the new range at once, with nothing done.
    m_lastForward = NowLow32();
    if (m_progressSink)
        m_progressSink->OnProgress(m_statusText, m_total, 0);
}

void CHttpSession::SetProgress(int done)
{
    m_done = done;
}

void CHttpSession::SetFlag(bool)
{
}

void CHttpSession::SetStatusText(const wxString& text)
{
    m_statusText = text;
    const uint32_t now = NowLow32();
    if (now - m_lastForward > 2000) {
        if (m_progressSink)
            m_progressSink->OnProgress(m_statusText, m_total, m_done);
        m_lastForward = now;
    }
}

wxString CHttpSession::Post(const CByteBuffer& body, wxMemoryOutputStream& stream)
{
    m_client.EnsureHandle();
    CURL* handle = m_client.Handle();
    CBodyReader reader{body.Data(), body.Size(), 0};
    std::unique_ptr<curl_mime, CMimeDeleter> form(curl_mime_init(handle));
    curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
    if (!part)
        return m_client.GetErrorText(CURLE_OUT_OF_MEMORY);
    curl_mime_name(part, "call");
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data_cb(part, static_cast<curl_off_t>(body.Size()), &ReadBody, &SeekBody, nullptr, &reader);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());

    SetRequestHeader("Expect", "");
    m_client.SetDataSink(&stream);
    const CURLcode result = m_client.Perform();
    m_client.SetDataSink(nullptr);
    // The form and the reader die with this call; dropping the option keeps the handle from
    // holding a freed form for the next post.
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
    return result == CURLE_OK ? wxString() : m_client.GetErrorText(result);
}

void CHttpSession::SetRequestHeader(const wxString& name, const wxString& value)
{
    m_client.RequestHeaders()[name] = value;
}

wxString CHttpSession::GetResponseHeader(const wxString& name) const
{
    return m_client.GetResponseHeader(name);
}
