#pragma once

#include <cstdint>

// The replies of the last good poll that the device information view shows.
struct CDeviceSnapshot {
    unsigned char versions[10] = {};
    unsigned char cbVersion[6] = {};
    unsigned char netDetails[29] = {};
    unsigned char wifiConfig[65] = {};
    unsigned char sdDetails[31] = {};

    // Bytes 0..3 of the net details, little-endian; 0 until the device has one.
    uint32_t IpAddress() const
    {
        return uint32_t(netDetails[0]) | uint32_t(netDetails[1]) << 8 | uint32_t(netDetails[2]) << 16 |
               uint32_t(netDetails[3]) << 24;
    }
    // Firmware 0.247 and later report memory-card details.
    bool FirmwareHasSdDetails() const { return versions[0] != 0 || Le16(versions + 1) >= 247; }
    // Code-block version 0.63 and later answer the extra-information request.
    bool CbHasExtraInfo() const { return cbVersion[1] != 0 || Le16(cbVersion + 2) > 62; }

    static unsigned Le16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
};
