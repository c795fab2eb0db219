/*
 * Reads the steady clock as whole milliseconds for the front ends.
 */
#include "RealTime.h"

#include <chrono>

namespace sim {

uint64_t RealTimeMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace sim
