#pragma once

// A CPort that plays a script: exact bytes expected from the product, bytes
// the device sends, timeouts (reads returning 0) and transport errors. Any
// step out of order is a test failure; Finished() says the whole script ran.
// A read with the timeout 0 only polls: it never takes a timeout, error or
// write step, and is no failure at the end of the script.

#include "Exceptions.h"
#include "Port.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// "01 ab FF" or "01ABff" to bytes; whitespace is ignored.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    int high = -1;
    for (char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch)))
            continue;
        const int nibble = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | nibble));
            high = -1;
        }
    }
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::string ToHex(const unsigned char* data, size_t length)
{
    std::string text;
    char digits[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", data[i]);
        text += digits;
    }
    return text;
}

inline std::string ToHex(const Bytes& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

class CScriptedPort : public CPort {
public:
    // The next write must carry exactly these bytes; it reports result bytes
    // written (the whole size unless given).
    CScriptedPort& ExpectWrite(const Bytes& bytes, int result = -1)
    {
        m_steps.push_back({Kind::Write, bytes, result, {}});
        return *this;
    }
    // The device sends these bytes (they arrive once the script reaches them).
    CScriptedPort& Send(const Bytes& bytes)
    {
        m_steps.push_back({Kind::Input, bytes, 0, {}});
        return *this;
    }
    // The next read that the buffered bytes cannot satisfy returns 0.
    CScriptedPort& Timeout(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            m_steps.push_back({Kind::Timeout, {}, 0, {}});
        return *this;
    }
    CScriptedPort& ReadFails(const std::string& text)
    {
        m_steps.push_back({Kind::ReadError, {}, 0, text});
        return *this;
    }
    CScriptedPort& WriteFails(const std::string& text)
    {
        m_steps.push_back({Kind::WriteError, {}, 0, text});
        return *this;
    }
    // Called at every read, e.g. to let a virtual clock move on as a slow
    // device would.
    CScriptedPort& OnRead(std::function<void()> hook)
    {
        m_onRead = std::move(hook);
        return *this;
    }
    // Reads after the last step return 0 instead of failing the test.
    CScriptedPort& SilentAtEnd()
    {
        m_silentAtEnd = true;
        return *this;
    }

    bool Finished() const { return m_next == m_steps.size() && m_problems.empty(); }
    std::string Problems() const
    {
        std::string all;
        for (const auto& p : m_problems)
            all += p + "\n";
        if (m_next != m_steps.size())
            all += "script stopped at step " + std::to_string(m_next) + " of " + std::to_string(m_steps.size()) + "\n";
        return all;
    }
    size_t Buffered() const { return m_buffer.size(); }
    const std::vector<int>& Timeouts() const { return m_timeouts; }
    const std::vector<Bytes>& Writes() const { return m_writes; }
    unsigned ReadCalls() const { return m_readCalls; }

    void SetTimeout(int milliseconds) override { m_timeouts.push_back(milliseconds); }
    int Timeout() const override { return m_timeouts.empty() ? 4000 : m_timeouts.back(); }
    void Open() override {}
    void Close() override {}

    int Read(unsigned char* buffer, unsigned count) override
    {
        ++m_readCalls;
        if (m_onRead)
            m_onRead();
        if (count == 0)
            return 0;
        for (;;) {
            if (m_buffer.size() >= count) {
                for (unsigned i = 0; i < count; ++i) {
                    buffer[i] = m_buffer.front();
                    m_buffer.pop_front();
                }
                return static_cast<int>(count);
            }
            const bool polling = !m_timeouts.empty() && m_timeouts.back() == 0;
            if (polling && (m_next == m_steps.size() || m_steps[m_next].kind != Kind::Input))
                return 0;
            if (m_next == m_steps.size()) {
                if (!m_silentAtEnd)
                    Problem("read of " + std::to_string(count) + " bytes after the end of the script");
                return 0;
            }
            const Step& step = m_steps[m_next];
            switch (step.kind) {
            case Kind::Input:
                m_buffer.insert(m_buffer.end(), step.bytes.begin(), step.bytes.end());
                ++m_next;
                break;
            case Kind::Timeout:
                ++m_next;
                return 0;
            case Kind::ReadError:
                ++m_next;
                throw kzrutil::IOException(step.text);
            default:
                Problem("read of " + std::to_string(count) + " bytes where step " + std::to_string(m_next)
                        + " expects a write");
                return 0;
            }
        }
    }

    int Write(const unsigned char* data, int count) override
    {
        const Bytes written(data, data + (count > 0 ? count : 0));
        m_writes.push_back(written);
        // Bytes the device sent before this write are waiting by now.
        while (m_next < m_steps.size() && m_steps[m_next].kind == Kind::Input) {
            m_buffer.insert(m_buffer.end(), m_steps[m_next].bytes.begin(), m_steps[m_next].bytes.end());
            ++m_next;
        }
        if (m_next == m_steps.size()) {
            Problem("unexpected write after the end of the script: " + ToHex(written));
            return count;
        }
        const Step& step = m_steps[m_next];
        if (step.kind == Kind::WriteError) {
            ++m_next;
            throw kzrutil::IOException(step.text);
        }
        if (step.kind != Kind::Write) {
            Problem("write where step " + std::to_string(m_next) + " expects a read: " + ToHex(written));
            return count;
        }
        ++m_next;
        if (written != step.bytes)
            Problem("write " + std::to_string(m_writes.size()) + " differs\n  expected: " + ToHex(step.bytes)
                    + "\n  written:  " + ToHex(written));
        return step.result >= 0 ? step.result : count;
    }

private:
    enum class Kind { Write, Input, Timeout, ReadError, WriteError };
    struct Step {
        Kind kind;
        Bytes bytes;
        int result;
        std::string text;
    };

    void Problem(const std::string& text)
    {
        m_problems.push_back(text);
        ADD_FAILURE() << "scripted port: " << text;
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    std::deque<unsigned char> m_buffer;
    std::vector<std::string> m_problems;
    std::vector<int> m_timeouts;
    std::vector<Bytes> m_writes;
    unsigned m_readCalls = 0;
    bool m_silentAtEnd = false;
    std::function<void()> m_onRead;
};
