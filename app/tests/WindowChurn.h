#pragma once

// Another client on the display whose windows come and go all the time, as
// menus and tooltips do, until it is destroyed.
#include <atomic>
#include <thread>

class CWindowChurn {
public:
    CWindowChurn();
    ~CWindowChurn();
    CWindowChurn(const CWindowChurn&) = delete;
    CWindowChurn& operator=(const CWindowChurn&) = delete;

    // True once it has made and ended a window.
    bool Churning() const { return m_windows > 0; }

private:
    void Run();

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_windows{0};
    std::thread m_thread;
};
