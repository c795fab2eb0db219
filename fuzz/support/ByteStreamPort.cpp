/*
 * Replays a fixed byte string as the device side of a port, handing out each read whole or not at
 * all and waiting out the timeout on the clock otherwise, while every write is counted and the
 * latest ones are kept for the fuzz target's checks.
 */
#include "ByteStreamPort.h"

#include <Clock.h>

#include <algorithm>
#include <cstring>

int CByteStreamPort::Read(unsigned char* buffer, unsigned count)
{
    if (count > m_size - m_offset) {
        Clock().SleepMillis(static_cast<unsigned>(std::max(m_timeout, 0)));
        return 0;
    }
    if (count)
        std::memcpy(buffer, m_data + m_offset, count);
    m_offset += count;
    return static_cast<int>(count);
}

int CByteStreamPort::Write(const unsigned char* data, int count)
{
    if (m_written.size() > 65536)
        m_written.clear();
    if (count > 0) {
        m_written.insert(m_written.end(), data, data + count);
        m_bytesWritten += static_cast<uint64_t>(count);
    }
    return count;
}
