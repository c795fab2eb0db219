#pragma once

// Checks of the link against the simulated interface, shared by the
// in-process and the HID runs so both transports answer the same questions.

#include "Device.h"
#include "Link.h"
#include "SimCard.h"
#include "WiFiConfigRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The device details the link reads match what the device holds.
inline void ExpectDeviceDetailsRead(CLink& link, sim::Device& device)
{
    using Bytes = std::vector<uint8_t>;
    unsigned char versions[10];
    link.GetVersions(versions);
    EXPECT_EQ(Bytes(versions, versions + 10), device.Data().versions);
    unsigned char sd[31];
    link.GetSdDetails(sd);
    const auto expectedSd = device.WithCard([](sim::SimCard& card) { return card.SdDetails(); });
    EXPECT_EQ(Bytes(sd, sd + 31), Bytes(expectedSd.begin(), expectedSd.end()));
    unsigned char net[29];
    link.GetNetDetails(net);
    EXPECT_EQ(Bytes(net, net + 29), device.Data().netDetails);
}

// A wifi record for network "home" with the passphrase "pass phrase".
inline CWiFiConfigRecord HomeNetworkRecord()
{
    CWiFiConfigRecord config;
    config.SetText(CWiFiConfigRecord::kNameOffset, CWiFiConfigRecord::kNameSize, "home");
    config.bytes[CWiFiConfigRecord::kIpAssignmentOffset] = 1;
    config.bytes[CWiFiConfigRecord::kSecurityOffset] = 2;
    config.SetText(CWiFiConfigRecord::kPassphraseOffset, CWiFiConfigRecord::kPassphraseSize, "pass phrase");
    return config;
}

// The record reaches the device byte for byte and reads back by name.
inline void ExpectWiFiRecordRoundTrip(CLink& link, sim::Device& device, const CWiFiConfigRecord& config)
{
    using Bytes = std::vector<uint8_t>;
    link.SetWiFiConfig(config);
    ASSERT_EQ(device.Record().wifiRecords.size(), 1u);
    EXPECT_EQ(device.Record().wifiRecords[0], Bytes(config.bytes, config.bytes + 141));
    unsigned char wifi[65];
    link.GetWiFiConfig(wifi);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wifi), 4), "home");
}
