/*
 * Measures a read loop against a timeout: time spent is the larger of the steady-clock time since
 * construction and the waits reported through Waited.
 */
#include "ReadDeadline.h"

#include "CancelSignal.h"
#include "Clock.h"

#include <algorithm>

CReadDeadline::CReadDeadline(int timeoutMs)
    : m_began(Clock().SteadyMillis()), m_timeout(static_cast<uint64_t>(std::max(timeoutMs, 0)))
{
}

void CReadDeadline::Waited(unsigned ms)
{
    m_waited += ms;
}

uint64_t CReadDeadline::Spent() const
{
    // Example: clock shows 30 ms but Waited reported 250 ms, so spent is 250.
    return std::max(Clock().SteadyMillis() - m_began, m_waited);
}

unsigned CReadDeadline::Left() const
{
    const uint64_t spent = Spent();
    return spent >= m_timeout ? 0u : static_cast<unsigned>(m_timeout - spent);
}

bool CReadDeadline::Over() const
{
    // The exit ends the loop even with time left.
    return Spent() >= m_timeout || DeviceExitSignal().IsCancelled();
}
