/*
 * Validates dotted IPv4 text with inet_pton.
 */
#include "DottedAddress.h"

#include <arpa/inet.h>

bool IsDottedIPv4(const wxString& text)
{
    // An embedded NUL would cut the C string short, and inet_pton would then judge only the part
    // before it.
    if (text.empty() || !text.IsAscii() || text.find('\0') != wxString::npos)
        return false;
    in_addr address;
    return inet_pton(AF_INET, text.ToAscii().data(), &address) == 1;
}
