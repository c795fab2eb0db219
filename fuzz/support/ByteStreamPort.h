#pragma once

#include <Port.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A port whose device side is a fixed byte string: reads take from it all
// or nothing, a read that cannot be met waits out the read timeout on the
// clock, as a quiet device would; writes are kept.
class CByteStreamPort : public CPort {
public:
    CByteStreamPort(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    const char* getClassName() const override { return "CByteStreamPort"; }
    void SetTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int Timeout() const override { return m_timeout; }
    void Open() override { m_open = true; }
    void Close() override { m_open = false; }
    int Read(unsigned char* buffer, unsigned count) override;
    int Write(const unsigned char* data, int count) override;

    bool Exhausted() const { return m_offset >= m_size; }
    size_t Remaining() const { return m_size - m_offset; }
    // The latest writes (older ones are dropped on long runs), and the count of all.
    const std::vector<unsigned char>& Written() const { return m_written; }
    uint64_t BytesWritten() const { return m_bytesWritten; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    int m_timeout = 5000;
    bool m_open = true;
    std::vector<unsigned char> m_written;
    uint64_t m_bytesWritten = 0;
};
