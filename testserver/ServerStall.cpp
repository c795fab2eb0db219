/*
 * Holds each request on a condition variable until Release opens a shared gate. The state is
 * shared by every handler copy, so a handler that outlives this object still has a valid mutex.
 * Once opened the gate stays open, so later requests pass at once.
 */
#include "ServerStall.h"

#include <condition_variable>
#include <mutex>

struct CServerStall::State {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int held = 0;
};

CServerStall::CServerStall() : m_state(std::make_shared<State>()) {}

CServerStall::~CServerStall()
{
    Release();
}

CTestUpdateServer::Handler CServerStall::Handler() const
{
    std::shared_ptr<State> state = m_state;
    return [state](const CRecordedRequest&) {
        std::unique_lock<std::mutex> lock(state->mutex);
        ++state->held;
        // After release every held request answers 503 "stall released", and held drops back by
        // one each.
        state->released.wait(lock, [&] { return state->open; });
        --state->held;
        return CScriptedReply::Status(503, "stall released");
    };
}

int CServerStall::Held() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->held;
}

void CServerStall::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
    }
    m_state->released.notify_all();
}
