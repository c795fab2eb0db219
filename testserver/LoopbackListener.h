#pragma once

// A TCP socket listening on 127.0.0.1, on a port the system chooses, which
// goes to port. Throws std::runtime_error, naming who, when it cannot.
int ListenOnLoopback(const char* who, int& port);
