#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The ping request the device receives with the ping command (77 bytes,
// 16-bit fields little-endian).
struct CPingRequest {
    static constexpr size_t kSize = 77;
    static constexpr size_t kHostOffset = 4, kHostSize = 64;
    static constexpr size_t kTimeoutOffset = 68;
    static constexpr size_t kIntervalOffset = 70;
    static constexpr size_t kReplyCountOffset = 72;
    static constexpr size_t kPacketSizeOffset = 74;
    static constexpr size_t kCountLimitedOffset = 76;

    unsigned char bytes[kSize] = {};

    // Cut after 64 bytes, zero-padded; a host of 64 bytes or more has no
    // terminating zero.
    void SetHost(const std::string& host)
    {
        std::memset(bytes + kHostOffset, 0, kHostSize);
        std::memcpy(bytes + kHostOffset, host.data(), std::min(kHostSize, host.size()));
    }
    void SetU16(size_t offset, uint16_t value)
    {
        bytes[offset] = static_cast<unsigned char>(value & 0xFF);
        bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
    }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8); }
};

static_assert(sizeof(CPingRequest) == CPingRequest::kSize, "device record layout");
