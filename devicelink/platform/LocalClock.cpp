/*
 * The real clock behind LocalClock, kept as one function-local instance: wall time shifted by the
 * local UTC offset, steady time, and thread sleeps.
 */
#include "LocalClock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class CLocalClock : public IClock {
public:
    uint64_t NowMillis() override
    {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const int64_t utcMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
        const std::time_t secs = system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&secs, &local);
        // The offset is taken for the same instant, so it includes daylight saving; at UTC+2,
        // 7,200,000 ms are added.
        return static_cast<uint64_t>(utcMs + static_cast<int64_t>(local.tm_gmtoff) * 1000);
    }

    uint64_t SteadyMillis() override
    {
        using namespace std::chrono;
        // Unaffected by changes to the wall clock.
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    void SleepMillis(unsigned ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

} // namespace

IClock& LocalClock()
{
    static CLocalClock clock;
    return clock;
}

} // namespace platform
