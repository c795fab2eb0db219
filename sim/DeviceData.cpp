#include "DeviceData.h"

namespace sim {

// Name "home" at the start, NUL-padded, then the mode at byte 32, IP assignment at 33 and security
// at 46.
Bytes DeviceData::DefaultWifiConfig()
{
    Bytes config(65, 0);
    const std::string name = "home";
    std::copy(name.begin(), name.end(), config.begin());
    config[32] = 0; // infrastructure
    config[33] = 1; // DHCP
    config[46] = 2; // WPA/WPA2 phrase
    return config;
}

} // namespace sim
