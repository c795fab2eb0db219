#pragma once

#include "../Clock.h"

namespace platform {
// The real clock: local wall time with the UTC offset applied, real sleeps.
IClock& LocalClock();
}
