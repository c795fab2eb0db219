#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// One network of a wifi scan reply, as the device sends it (37 bytes).
struct CWiFiScanRecord {
    static constexpr size_t kSize = 37;
    static constexpr size_t kNameOffset = 2;
    static constexpr size_t kNameSize = 33;

    unsigned char bytes[kSize] = {};

    uint8_t Total() const { return bytes[0]; }
    uint8_t Index() const { return bytes[1]; }
    // UTF-8 up to the first NUL, or the whole field when the device sent none.
    std::string Name() const
    {
        const auto* name = reinterpret_cast<const char*>(bytes + kNameOffset);
        const void* nul = std::memchr(name, 0, kNameSize);
        return std::string(name, nul ? static_cast<const char*>(nul) - name : kNameSize);
    }
    uint8_t Security() const { return bytes[35]; }
    uint8_t SortKey() const { return bytes[36]; }
};

static_assert(sizeof(CWiFiScanRecord) == CWiFiScanRecord::kSize, "device record layout");
