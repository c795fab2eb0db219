#include "UpdateServer.h"

std::string DefaultUpdateServerHost()
{
    return QV_UPDATE_SERVER_HOST;
}

std::string UpdateServerUrl(const std::string& host)
{
    return "https://" + host + "/upgrades/tdwifi";
}
