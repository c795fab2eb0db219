#include "SkippedBytes.h"

#include "Port.h"
#include "ReadDeadline.h"
#include "Utility.h"

void CSkippedBytes::Add(unsigned char byte)
{
    if (m_count < sizeof m_head)
        m_head[m_count] = byte;
    ++m_count;
    m_xor ^= byte;
}

bool CSkippedBytes::IsOneFrame() const
{
    return m_count >= 4 && m_head[1] == m_count && m_xor == 0;
}

std::string CSkippedBytes::Describe() const
{
    const std::string length = FormatString("%llu byte%s", static_cast<unsigned long long>(m_count),
                                            m_count == 1 ? "" : "s");
    if (IsOneFrame())
        return length + FormatString(", ch %.2X code %.2X", m_head[0], m_head[2]);
    return length;
}

CSkippedBytes CSkippedBytes::Drain(CPort& port, int boundMs)
{
    const CReadDeadline deadline(boundMs);
    CSkippedBytes dropped;
    unsigned char byte;
    while (port.Read(&byte, 1) == 1) {
        dropped.Add(byte);
        if (deadline.Over())
            break;
    }
    return dropped;
}
