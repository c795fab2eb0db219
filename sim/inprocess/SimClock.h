#pragma once

#include <Clock.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

// A virtual clock for the product that lets the simulated device catch up
// after every sleep: pass Now to a front end as its time source and add its
// Sync as a hook, and a restart or a late reply is due exactly when the
// product has waited long enough.
class SimClock : public CVirtualClock {
public:
    void SleepMillis(unsigned ms) override
    {
        CVirtualClock::SleepMillis(ms);
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hooks = hooks_;
        }
        for (auto& hook : hooks)
            hook();
    }
    void AddSleepHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.push_back(std::move(hook));
    }
    // For a front end: this clock's time plus the real time since the
    // source was made, so that the device follows the product's virtual
    // waits and still moves on by itself (a firmware receiver's prompts).
    std::function<uint64_t()> TimeSource()
    {
        const auto start = std::chrono::steady_clock::now();
        return [this, start] {
            const auto real = std::chrono::steady_clock::now() - start;
            return NowMillis() + uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(real).count());
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> hooks_;
};

} // namespace sim
