#pragma once

#include <string>

// The certificate the local server presents.
enum class EServerCertificate {
    Localhost, // from the test CA, for localhost and 127.0.0.1
    OtherHost, // from the test CA, for other.example only
    Untrusted, // self-signed for localhost and 127.0.0.1, from no CA
};

// The TLS material made in the build folder.
class CTestCertificates {
public:
    explicit CTestCertificates(std::string directory = DefaultDirectory());

    static std::string DefaultDirectory();

    std::string CertificateFile(EServerCertificate which) const;
    std::string KeyFile(EServerCertificate which) const;
    std::string CaFile() const { return m_directory + "/ca.pem"; }

    // PEM texts, for a client's extra trusted certificate.
    std::string CaPem() const { return ReadFile(CaFile()); }
    std::string CertificatePem(EServerCertificate which) const { return ReadFile(CertificateFile(which)); }

    static std::string ReadFile(const std::string& path);

private:
    std::string m_directory;
};
