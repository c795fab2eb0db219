#include "SocketError.h"

#include <cstring>

std::string SocketErrorText(int error)
{
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    std::string text = strerror_r(error, buffer, sizeof buffer);
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}
