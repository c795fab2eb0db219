// Small helpers the benchmarks share: timing, test images, figures printed
// beside the bound or peer they are measured against.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// The paced simulated link: one 64-byte report (60 payload bytes) per
// millisecond each way, as full-speed USB HID.
constexpr int kReportPayload = 60;
constexpr double kMsPerReport = 1.0;

inline int ReportsFor(size_t bytes)
{
    return int((bytes + kReportPayload - 1) / kReportPayload);
}

inline double Seconds(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double>(to - from).count();
}

inline double KiBps(size_t bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1024.0 / seconds : 0;
}

inline Bytes RandomImage(size_t size, unsigned seed = 734)
{
    std::mt19937 gen(seed);
    Bytes image(size);
    for (auto& b : image)
        b = static_cast<unsigned char>(gen());
    return image;
}

inline std::string Compare(const Bytes& received, const Bytes& expected, const char* padding)
{
    if (received == expected)
        return std::string("received data equals the sent data") + (*padding ? " (plus " : "") + padding +
               (*padding ? ")" : "");
    const auto diff = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
    return "MISMATCH: received " + std::to_string(received.size()) + " bytes, expected " +
           std::to_string(expected.size()) + ", first difference at byte " +
           std::to_string(diff.first - received.begin());
}

// One figure beside what it is measured against: "ratio" is
// measured / reference, so above 1 means slower for times, and the caller
// says which way is better.
inline void PrintRatio(const char* what, double measured, double reference, const char* unit, const char* against)
{
    std::printf("  %-12s %.3f %s  vs %s %.3f %s  ratio %.3f\n", what, measured, unit, against, reference, unit,
                reference != 0 ? measured / reference : 0.0);
}

inline bool UnderUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev");
}

// --size BYTES, 1 byte to 1 GiB; false on anything else.
inline bool ParseSize(int argc, char** argv, size_t& size)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--size" || i + 1 >= argc)
            return false;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[++i], &end, 10);
        if (*end || value == 0 || value > (1ull << 30))
            return false;
        size = size_t(value);
    }
    return true;
}

} // namespace bench
