#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The wifi configuration the device joins a network with (141 bytes), built
// all zero and then filled field by field.
struct CWiFiConfigRecord {
    static constexpr size_t kSize = 141;

    static constexpr size_t kNameOffset = 0, kNameSize = 32;
    static constexpr size_t kWifiModeOffset = 32;
    static constexpr size_t kIpAssignmentOffset = 33;
    static constexpr size_t kSecurityOffset = 46;
    static constexpr size_t kWepKeyOffset = 47, kWepKeySize = 14;
    static constexpr size_t kWepKeyLengthOffset = 61;
    static constexpr size_t kPassphraseOffset = 62, kPassphraseSize = 63;
    static constexpr size_t kDeviceNameOffset = 125, kDeviceNameSize = 16;

    unsigned char bytes[kSize] = {};

    void Clear() { std::memset(bytes, 0, kSize); }
    // Copies at most size bytes of text into the field and zeroes the rest of
    // it; a text that fills the field has no terminating zero.
    void SetText(size_t offset, size_t size, const std::string& text)
    {
        std::memset(bytes + offset, 0, size);
        std::memcpy(bytes + offset, text.data(), std::min(size, text.size()));
    }
};

static_assert(sizeof(CWiFiConfigRecord) == CWiFiConfigRecord::kSize, "device record layout");
