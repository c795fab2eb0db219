#pragma once

#include <cstdint>

// The end of a read loop that the device could keep going for good (a
// search through its bytes, frames to drop, reports without payload): the
// port's read timeout from the loop's start, on the steady clock, or the
// exit, whichever comes first.
class CReadDeadline {
public:
    // A negative timeout counts as 0.
    explicit CReadDeadline(int timeoutMs);

    // Time spent waiting that the process clock may not show (a real wait
    // under a test's virtual clock); it counts toward the timeout.
    void Waited(unsigned ms);
    // Milliseconds until the timeout, 0 once it has passed.
    unsigned Left() const;
    // The timeout has passed, or the exit has come.
    bool Over() const;

private:
    uint64_t Spent() const;

    uint64_t m_began;
    uint64_t m_timeout;
    uint64_t m_waited = 0;
};
