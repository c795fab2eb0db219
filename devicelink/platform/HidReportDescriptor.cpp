/*
 * Finds a HID device's longest output report from its report descriptor, read from the hidraw
 * node's sysfs entry, and checks whether the node still exists. OutputReportLength walks the short
 * items, keeping report size, count and ID as global state with a push/pop stack. At each Output
 * item it adds size times count bits to that report ID.
 */
#include "HidReportDescriptor.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>

namespace {

struct GlobalState {
    unsigned reportSize = 0;
    unsigned reportCount = 0;
    unsigned reportId = 0;
};

// Sizes and counts are device-sent 32-bit values: the bit sums stop growing
// where the length in bytes, report number included, would no longer fit an int.
constexpr uint64_t kBitsCap = uint64_t(INT_MAX - 1) * 8;

uint64_t CappedSum(uint64_t a, uint64_t b)
{
    return std::min(std::min(a, kBitsCap) + std::min(b, kBitsCap), kBitsCap);
}

unsigned ItemValue(const std::vector<unsigned char>& d, size_t pos, size_t size)
{
    unsigned v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= unsigned(d[pos + i]) << (8 * i);
    return v;
}

} // namespace

int OutputReportLength(const std::vector<unsigned char>& d)
{
    std::map<unsigned, uint64_t> bitsById;
    std::vector<GlobalState> stack;
    GlobalState g;
    for (size_t pos = 0; pos < d.size();) {
        const unsigned char prefix = d[pos];
        // A long item is a prefix, a data length byte and a tag byte, followed by the data.
        if (prefix == 0xFE) { // long item: skip it whole
            if (pos + 1 >= d.size())
                break;
            pos += 3 + d[pos + 1];
            continue;
        }
        static const size_t sizes[] = {0, 1, 2, 4};
        // The low two bits code the data size: 0x95 carries one byte, and its tag 0x94 is Report
        // Count.
        const size_t size = sizes[prefix & 3];
        if (pos + 1 + size > d.size())
            break;
        const unsigned value = ItemValue(d, pos + 1, size);
        switch (prefix & 0xFC) {
        case 0x74: g.reportSize = value; break;
        case 0x94: g.reportCount = value; break;
        case 0x84: g.reportId = value; break;
        case 0xA4: stack.push_back(g); break;
        case 0xB4:
            // A Pop with nothing pushed keeps the current state.
            if (!stack.empty()) {
                g = stack.back();
                stack.pop_back();
            }
            break;
        case 0x90:
            // For example, size 8 and count 63 under ID 1 add 504 bits to that ID.
            bitsById[g.reportId] = CappedSum(bitsById[g.reportId], uint64_t{g.reportSize} * g.reportCount);
            break;
        default: break;
        }
        pos += 1 + size;
    }
    uint64_t longest = 0;
    for (const auto& entry : bitsById)
        longest = std::max(longest, (entry.second + 7) / 8);
    // 504 bits give 63 bytes, plus the ID byte, for 64. At the cap, (INT_MAX-1)*8 bits give
    // INT_MAX-1 bytes, so adding 1 still fits an int.
    return bitsById.empty() ? 0 : int(longest) + 1;
}

std::vector<unsigned char> ReadReportDescriptor(const std::string& devicePath)
{
    const auto slash = devicePath.rfind('/');
    // For example, /dev/hidraw3 becomes hidraw3.
    const std::string node = devicePath.substr(slash == std::string::npos ? 0 : slash + 1);
    std::ifstream in("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
    if (!in)
        return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HidNodeVanished(const std::string& devicePath)
{
    struct stat st;
    // An empty path counts as gone.
    return devicePath.empty() || stat(devicePath.c_str(), &st) != 0;
}
