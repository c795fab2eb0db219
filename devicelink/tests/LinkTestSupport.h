#pragma once

#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "Link.h"
#include "ScriptedPort.h"

#include <gtest/gtest.h>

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
