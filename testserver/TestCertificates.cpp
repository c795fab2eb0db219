/*
 * Maps each EServerCertificate to PEM file paths in one directory and reads such files whole. A
 * path is the directory, "/", a base name and a suffix, e.g. OtherHost in "/tmp/c" gives
 * "/tmp/c/other.pem" and "/tmp/c/other-key.pem".
 */
#include "TestCertificates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const char* BaseName(EServerCertificate which)
{
    switch (which) {
    case EServerCertificate::OtherHost:
        return "other";
    case EServerCertificate::Untrusted:
        return "untrusted";
    case EServerCertificate::Localhost:
    // A value outside the enum falls back to the localhost files.
    default:
        return "server";
    }
}

} // namespace

CTestCertificates::CTestCertificates(std::string directory) : m_directory(std::move(directory)) {}

std::string CTestCertificates::DefaultDirectory()
{
    // QV_TEST_CERT_DIR is a macro that must be defined when this file is built.
    return QV_TEST_CERT_DIR;
}

std::string CTestCertificates::CertificateFile(EServerCertificate which) const
{
    return m_directory + "/" + BaseName(which) + ".pem";
}

std::string CTestCertificates::KeyFile(EServerCertificate which) const
{
    return m_directory + "/" + BaseName(which) + "-key.pem";
}

std::string CTestCertificates::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file throws, rather than giving empty text.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
