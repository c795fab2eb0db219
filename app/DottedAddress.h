#pragma once

#include <wx/string.h>

// True for an IPv4 address in dotted-decimal form (four numbers 0..255), the
// only host text the LAN paths hand to a socket, so none is looked up by name.
bool IsDottedIPv4(const wxString& text);
