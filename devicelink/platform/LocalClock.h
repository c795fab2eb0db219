#pragma once

#include "../Clock.h"

namespace platform {
// The real clock: local wall time with the UTC offset applied, the
// system's steady clock, real sleeps.
IClock& LocalClock();
}
