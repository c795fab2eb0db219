#pragma once

#include <cstdint>
#include <string>

// printf-style formatting into a narrow string; empty on an encoding error.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Local wall-clock time in milliseconds since 1970-01-01 00:00 local time,
// read through the process clock (see Clock.h). Only differences are meaningful.
uint64_t GetLocalTimeMillis();
