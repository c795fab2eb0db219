#pragma once

#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Link.h"
#include "ScriptedPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>

// Frames built the way the device builds them, for scripts.
inline Bytes WithChecksum(Bytes frame)
{
    unsigned char x = 0;
    for (unsigned char b : frame)
        x ^= b;
    frame.push_back(x);
    return frame;
}

// channel, length, code, payload, checksum
inline Bytes Frame(unsigned char channel, unsigned char code, const Bytes& payload = {})
{
    Bytes frame{channel, static_cast<unsigned char>(payload.size() + 4), code};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return WithChecksum(frame);
}

// channel, length (two bytes on channel 10), data, checksum
inline Bytes StreamFrame(unsigned char channel, const Bytes& data)
{
    const size_t header = channel == 10 ? 3 : 2;
    const size_t length = header + data.size() + 1;
    Bytes frame{channel, static_cast<unsigned char>(length & 0xFF)};
    if (channel == 10)
        frame.push_back(static_cast<unsigned char>(length >> 8));
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}

// A WEP key of distinctive bytes, in a wifi configuration as the device
// reports it (65 bytes, the key at offset 47). The network name's second
// byte, read as a length, makes a reader that starts at the record step over
// the name straight onto the key.
inline const Bytes& DistinctiveWepKey()
{
    static const Bytes key = Hex("4B 06 59 3C 71 2A 5E 27 7A 36 3F 68 25");
    return key;
}
constexpr size_t kWepKeyOffset = 47;

inline Bytes WiFiConfigWithKey(const Bytes& key = DistinctiveWepKey())
{
    Bytes record(65, 0);
    const std::string name = "A/B garage";
    std::copy(name.begin(), name.end(), record.begin());
    record[32] = 1;
    record[33] = 1;
    record[46] = 1;
    std::copy(key.begin(), key.end(), record.begin() + kWepKeyOffset);
    return record;
}

// A key that, read from its first byte by a reader that starts there, passes
// as one whole frame of its wifi configuration reply: its second byte counts
// the bytes from the key to the reply's end, and a byte of the record ahead
// of the key makes the bytes before the key XOR to 0, so that those from the
// key on do too. One window in 256 passes the checksum by chance.
inline const Bytes& FrameLikeWepKey()
{
    static const Bytes key = Hex("4B 13 59 3C 71 2A 5E 27 7A 36 3F 68 25");
    return key;
}

inline Bytes WiFiConfigWithFrameLikeKey()
{
    Bytes record = WiFiConfigWithKey(FrameLikeWepKey());
    unsigned char ahead = 0x4D ^ static_cast<unsigned char>(record.size() + 4) ^ 0xE1; // 'M', length, code
    for (size_t i = 0; i < kWepKeyOffset; ++i)
        ahead ^= record[i];
    record[kWepKeyOffset - 2] ^= ahead; // the byte ahead of the security type
    return record;
}

// How a log line shows the key, empty if it does not: three of its bytes in
// a row as text, or any one dumped as "%02x|".
inline std::string KeyTraceIn(const std::string& line, const Bytes& key = DistinctiveWepKey())
{
    std::string lower = line;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (size_t i = 0; i + 3 <= key.size(); ++i)
        if (line.find(std::string(key.begin() + i, key.begin() + i + 3)) != std::string::npos)
            return "key bytes as text";
    for (unsigned char b : key) {
        char dumped[8];
        std::snprintf(dumped, sizeof dumped, "%02x|", b);
        if (lower.find(dumped) != std::string::npos)
            return std::string("key byte dumped: ") + dumped;
    }
    return "";
}

struct CaughtFailure {
    bool thrown = false;
    std::string className;
    std::string message;
    int code = 0;
};

// Runs the call and reports what it threw (a Throwable only).
inline CaughtFailure Catch(const std::function<void()>& call)
{
    CaughtFailure failure;
    try {
        call();
    } catch (kzrutil::Throwable& e) {
        failure.thrown = true;
        failure.className = e.getClassName();
        failure.message = e.what();
        failure.code = e.getCode();
    }
    return failure;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { link.SetPort(&port); }
    void TearDown() override { EXPECT_TRUE(port.Finished()) << port.Problems(); }

    // Log lines at a level, in order.
    std::vector<std::string> Logged(wxLogLevel level) const
    {
        std::vector<std::string> lines;
        for (const auto& r : log.Records())
            if (r.level == level)
                lines.push_back(r.text);
        return lines;
    }

    CCapturedLog log;
    CScriptedPort port;
    CLink link;
};
