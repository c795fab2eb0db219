/*
 * Formats printf-style text into a buffer that grows until the output fits, and reads local
 * milliseconds through the process clock.
 */
#include "Utility.h"

#include "Clock.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vector<char> buffer(256);
    std::string result;
    for (;;) {
        va_list attempt;
        // vsnprintf consumes the list it reads, so each pass works from a fresh copy.
        va_copy(attempt, args);
        const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (needed < 0)
            break; // an encoding error, not truncation: retrying would never end
        if (static_cast<size_t>(needed) < buffer.size()) {
            result = buffer.data();
            break;
        }
        // With 300 characters, the first pass reports 300, the buffer grows to 301, and the second
        // pass fits.
        buffer.assign(static_cast<size_t>(needed) + 1, '\0');
    }
    va_end(args);
    return result;
}

uint64_t GetLocalTimeMillis()
{
    return Clock().NowMillis();
}
