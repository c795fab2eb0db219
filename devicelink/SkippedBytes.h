#pragma once

#include <cstdint>
#include <string>

class CPort;

// Bytes that the link skipped or dropped, told in the log by length, and by
// channel and code when they are one whole frame, never byte by byte: they
// may hold secrets (a wifi configuration reply carries the network key).
class CSkippedBytes {
public:
    void Add(unsigned char byte);
    uint64_t Count() const { return m_count; }
    // "69 bytes, ch 4D code E1" for one whole frame, else "5 bytes".
    std::string Describe() const;
    // Channel, a one-byte length that counts them all, code, ..., and a
    // checksum that makes their XOR 0.
    bool IsOneFrame() const;
    // Reads what the port has until a read brings nothing, within boundMs of
    // reading time (a device may send for good), with the port's timeout.
    static CSkippedBytes Drain(CPort& port, int boundMs);

private:
    uint64_t m_count = 0;
    unsigned char m_head[3] = {};
    unsigned char m_xor = 0;
};
