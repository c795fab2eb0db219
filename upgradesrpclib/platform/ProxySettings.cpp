#include "ProxySettings.h"

#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

const char* ProxyVariable()
{
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool ParseWholeInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < 0 || parsed > 65535)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string UrlHost(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    return Lower(authority.substr(0, authority.find(':')));
}

} // namespace

CProxySettings ParseProxyUrl(const std::string& url)
{
    CProxySettings settings;
    std::string rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        // The scheme says how to speak to the proxy; an https proxy's
        // credentials must not travel over plain TCP.
        settings.scheme = Lower(rest.substr(0, scheme));
        static const char* const known[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
        if (std::find(std::begin(known), std::end(known), settings.scheme) == std::end(known)) {
            wxLogWarning("Proxy setting ignored: unsupported proxy scheme");
            settings.scheme = "http";
            return settings;
        }
        rest.erase(0, scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const size_t colon = credentials.find(':');
        settings.user = PercentDecode(credentials.substr(0, colon));
        if (colon != std::string::npos)
            settings.password = PercentDecode(credentials.substr(colon + 1));
        rest.erase(0, at + 1);
    }
    std::string host = rest;
    std::string port;
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        return settings;
    // libcurl's own default when a proxy URL names no port.
    int number = 1080;
    if (!port.empty() && !ParseWholeInt(port, number))
        return settings;
    settings.host = wxString::FromUTF8(host);
    settings.port = number;
    settings.enabled = true;
    return settings;
}

CProxySettings ReadProxyEnvironment()
{
    const char* value = ProxyVariable();
    return value ? ParseProxyUrl(value) : CProxySettings();
}

void ReadProxySettings(bool& enabled, wxString& host, int& port)
{
    const CProxySettings settings = ReadProxyEnvironment();
    enabled = settings.enabled;
    host = settings.host;
    if (settings.enabled)
        port = settings.port;
}

bool IsProxyBypassedByEnvironment(const std::string& url)
{
    const char* list = std::getenv("no_proxy");
    if (!list || !*list)
        list = std::getenv("NO_PROXY");
    if (!list || !*list)
        return false;
    const std::string host = UrlHost(url);
    std::string entries = list;
    size_t pos = 0;
    while (pos <= entries.size()) {
        const size_t comma = entries.find(',', pos);
        std::string entry = entries.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? entries.size() + 1 : comma + 1;
        const size_t first = entry.find_first_not_of(" \t");
        const size_t last = entry.find_last_not_of(" \t");
        if (first == std::string::npos)
            continue;
        entry = Lower(entry.substr(first, last - first + 1));
        if (entry == "*")
            return true;
        if (entry[0] == '.')
            entry.erase(0, 1);
        if (host == entry)
            return true;
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0
            && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}
