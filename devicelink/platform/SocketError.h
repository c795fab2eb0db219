#pragma once

#include <string>

// The system's text for a socket error number (errno), on one line.
std::string SocketErrorText(int error);
