/*
 * Builds the update server settings from a configuration store. The host is the built-in one
 * unless a non-empty host is stored. A stored certificate path gives the file's PEM text when
 * ReadTrustedFile accepts it, and empty text otherwise. Each path's outcome is logged only the
 * first time it is read in a run.
 */
#include "UpdateServerSettings.h"

#include "UpdateServer.h"
#include "platform/TrustedFile.h"

#include <wx/config.h>
#include <wx/log.h>

#include <set>

namespace {

// Each certificate file's use or refusal is logged once per run.
bool FirstMention(const wxString& path)
{
    static std::set<wxString> mentioned;
    // Insert reports true only for a path not seen before.
    return mentioned.insert(path).second;
}

std::string ReadCertificate(const wxString& path)
{
    std::string pem;
    wxString problem;
    const bool ok = ReadTrustedFile(path, pem, problem);
    if (FirstMention(path)) {
        if (ok)
            wxLogMessage("Update server: also trusting the certificate in %s", path);
        else
            wxLogWarning("Update server: certificate file %s ignored: %s", path, problem);
    }
    // A refused file gives empty text, and the task gets no extra certificate.
    return ok ? pem : std::string();
}

} // namespace

CUpdateServerSettings CUpdateServerSettings::Read(wxConfigBase* store)
{
    CUpdateServerSettings settings;
    settings.host = DefaultUpdateServerHost();
    if (!store)
        return settings;
    wxString host;
    if (store->Read(kHostKey, &host) && !host.empty())
        settings.host = host.utf8_string();
    wxString certificate;
    if (store->Read(kCertificateKey, &certificate) && !certificate.empty())
        settings.trustedCertificate = ReadCertificate(certificate);
    return settings;
}
