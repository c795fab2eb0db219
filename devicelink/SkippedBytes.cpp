/*
 * Counts dropped bytes and prints the count; Drain empties a port byte by byte within a time
 * bound.
 */
#include "SkippedBytes.h"

#include "Port.h"
#include "ReadDeadline.h"
#include "Utility.h"

std::string CSkippedBytes::Describe() const
{
    // Singular only for exactly 1.
    return FormatString("%llu byte%s", static_cast<unsigned long long>(m_count), m_count == 1 ? "" : "s");
}

CSkippedBytes CSkippedBytes::Drain(CPort& port, int boundMs)
{
    const CReadDeadline deadline(boundMs);
    CSkippedBytes dropped;
    unsigned char byte;
    // The deadline is checked after each byte read, so a Read that returns anything but 1, a
    // timeout for instance, ends the loop on its own.
    while (port.Read(&byte, 1) == 1) {
        dropped.Add(byte);
        if (deadline.Over())
            break;
    }
    return dropped;
}
