#pragma once

#include <cstdint>
#include <string>

class CPort;

// Bytes that the link skipped or dropped, told in the log by their count
// only: they may hold secrets (a wifi configuration reply carries the network
// key), and a window of them that starts inside a reply can pass for a whole
// frame by chance, so not even a channel or code byte is told.
class CSkippedBytes {
public:
    // The byte itself is never kept.
    void Add(unsigned char) { ++m_count; }
    uint64_t Count() const { return m_count; }
    // "69 bytes", "1 byte".
    std::string Describe() const;
    // Reads what the port has until a read brings nothing, within boundMs of
    // reading time (a device may send for good), with the port's timeout.
    static CSkippedBytes Drain(CPort& port, int boundMs);

private:
    uint64_t m_count = 0;
};
