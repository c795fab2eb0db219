#pragma once

#include <cstdint>

namespace sim {

// Milliseconds of a monotonic clock; the front ends drive the model with it.
uint64_t RealTimeMillis();

} // namespace sim
