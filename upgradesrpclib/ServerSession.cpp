/*
 * Base of an update-server conversation. PrepareHttp builds or refreshes the HTTP session from the
 * application's URL, user agent, certificate and cookie, and PostRequest sends one body and sorts
 * the reply into a message or a file. Transfers end on the exit signal, while device work that is
 * not yet cancelled holds them until they stall. ThrowIfCancelled checks only the device signal.
 */
#include "ServerSession.h"

#include "CancelSignal.h"
#include "Exceptions.h"
#include "HttpSession.h"
#include "ProgressSink.h"
#include "SessionCookie.h"
#include "platform/OsDescription.h"
#include "upgradesrpc.pb.h"

#include <wx/intl.h>

wxString FormatIPv4(uint32_t address)
{
    return wxString::Format("%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
        (address >> 24) & 0xFF);
}

const char* const CServerSession::kCancelledText = "Server session cancelled";

CServerSession::CServerSession() = default;

CServerSession::~CServerSession() = default;

void CServerSession::PrepareHttp()
{
    if (!m_httpSession) {
        m_httpSession = std::make_unique<CHttpSession>();
        // A fresh client has no extra certificate, so clearing the applied copy makes the wanted
        // one be applied again below.
        m_appliedCertificate.clear();
    }
    // Applied only on change. When the text holds no certificate the call throws before the
    // applied copy is updated, so the next call tries again.
    if (m_trustedCertificate != m_appliedCertificate) {
        m_httpSession->Client().SetExtraTrustedCertificate(m_trustedCertificate);
        m_appliedCertificate = m_trustedCertificate;
    }
    m_httpSession->SetProgressSink(m_progressSink);
    m_httpSession->Client().SetCancelSignal(&ExitSignal(), &DeviceExitSignal());
    const wxString url(GetServerUrl().c_str(), *wxConvCurrent);
    // The user agent and URL reach the client only when the server URL differs from the one set
    // last.
    if (url != m_httpSession->GetUrl()) {
        m_httpSession->Client().SetUserAgent(wxString(GetUserAgent().c_str(), *wxConvCurrent));
        m_httpSession->SetUrl(url);
        m_httpSession->Client().SetUrl(url);
    }
    if (!SessionCookie().empty())
        m_httpSession->SetRequestHeader("Cookie", SessionCookie());
}

void CServerSession::ThrowIfCancelled() const
{
    // The device's signal: a firmware update's device work outlives the exit.
    if (DeviceExitSignal().IsCancelled())
        ThrowCancelled();
}

void CServerSession::ThrowCancelled()
{
    throw kzrutil::IOException(kCancelledText, -1);
}

namespace {

bool HasControlCharacter(const wxString& text)
{
    for (const wxUniChar c : text)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            return true;
    return false;
}

} // namespace

bool CServerSession::PostRequest(const CByteBuffer& body, wxMemoryOutputStream& stream)
{
    if (!m_httpSession)
        PrepareHttp();
    const wxString error = m_httpSession->Post(body, stream);
    // Cleared after every post, failed or not, so no earlier file name survives into this reply.
    m_replyFileName.clear();
    if (!error.empty())
        throw kzrutil::IOException(wxString::Format(_("Failed to connect to server: %s"), error), -1);

    long status = -1;
    if (curl_easy_getinfo(m_httpSession->Client().Handle(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = -1;
    // Only 200 and 201 count; a failed status query reports as -1, giving "server error (-1)".
    if (status != 200 && status != 201)
        throw kzrutil::IOException(wxString::Format(_("Failed to connect to server: server error (%ld)"), status), -1);

    // A cookie with control bytes would inject lines into the next request.
    const wxString cookie = m_httpSession->GetResponseHeader("Set-Cookie");
    // A rejected cookie leaves the one already kept in place.
    if (!cookie.empty() && !HasControlCharacter(cookie) && !m_httpSession->Client().IsHeaderUndecodable("Set-Cookie"))
        SessionCookie() = cookie;

    // Exact match: any other Content-Type, parameters included, is read as a message.
    if (m_httpSession->GetResponseHeader("Content-Type") == "application/octet-stream") {
        if (m_httpSession->Client().IsHeaderUndecodable("fn"))
            throw kzrutil::IOException(_("Invalid file name from server"), -1);
        m_replyFileName = m_httpSession->GetResponseHeader("fn").utf8_string();
        return false;
    }
    return true;
}

void CServerSession::FillAppInfo(lumorarpc::pbAppInfo* info)
{
    if (!info)
        return;
    info->set_osdescription(OsDescriptionText());
    info->set_os("windows");
    info->set_version(GetAppVersion());
    info->set_lang(GetLanguage());
}

void CServerSession::ReportProgress(const wxString& text, int total, int done)
{
    if (m_progressSink)
        m_progressSink->OnProgress(text, total, done);
}
