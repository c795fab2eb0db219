#pragma once

#include <string>

// The update server's host as built in; the configuration store may name another.
std::string DefaultUpdateServerHost();
// "https://" + host + "/upgrades/tdwifi"; host may carry a port.
std::string UpdateServerUrl(const std::string& host);
