#pragma once

#include <string>

class wxConfigBase;

// Where the update tasks post: the host (with an optional port) and the PEM
// text of one extra trusted certificate, empty for none.
struct CUpdateServerSettings {
    std::string host;
    std::string trustedCertificate;

    static constexpr const char* kHostKey = "UpdateServerHost";
    static constexpr const char* kCertificateKey = "UpdateServerCertificate";

    // The built-in host unless the store names another; the certificate file
    // the store names, when it may be trusted. A null store gives the defaults.
    static CUpdateServerSettings Read(wxConfigBase* store);
};
