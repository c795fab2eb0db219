#pragma once

#include <wx/string.h>

#include <string>

// The user's proxy, from the conventional environment (https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY: [scheme://][user:pass@]host[:port]).
struct CProxySettings {
    bool enabled = false;
    std::string scheme = "http"; // lower case: http, https, socks4, socks4a, socks5 or socks5h
    wxString host;
    int port = 0;
    std::string user;     // decoded; never logged
    std::string password; // decoded; never logged
};

// Parses one proxy URL; enabled stays false when it names no usable proxy.
CProxySettings ParseProxyUrl(const std::string& url);
CProxySettings ReadProxyEnvironment();

void ReadProxySettings(bool& enabled, wxString& host, int& port);

// True when no_proxy / NO_PROXY names the host of url ("*" names every host).
bool IsProxyBypassedByEnvironment(const std::string& url);
