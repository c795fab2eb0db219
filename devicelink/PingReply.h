#pragma once

#include <cstddef>
#include <cstdint>

// One ping reply as the device reports it (14 bytes, 16-bit fields
// little-endian).
struct CPingReply {
    static constexpr size_t kSize = 14;
    static constexpr uint16_t kStatusAnswered = 1;
    static constexpr uint16_t kTimedOut = 0xFFFF;

    unsigned char bytes[kSize] = {};

    // The answering host; its lowest byte is the first one printed.
    uint32_t Address() const
    {
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
            | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    uint16_t Status() const { return U16(6); }
    uint16_t Time() const { return U16(8); }
    uint16_t SecondTime() const { return U16(10); }

private:
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8); }
};

static_assert(sizeof(CPingReply) == CPingReply::kSize, "device record layout");
