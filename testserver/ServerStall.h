#pragma once

#include "TestUpdateServer.h"

#include <memory>

// A server that has taken the request and then sends nothing: each request
// the handler gets waits until Release, or until this object goes. Declare
// it after the server it stalls, so that it lets go before the server ends.
class CServerStall {
public:
    CServerStall();
    ~CServerStall();
    CServerStall(const CServerStall&) = delete;
    CServerStall& operator=(const CServerStall&) = delete;

    CTestUpdateServer::Handler Handler() const;
    // Requests held now.
    int Held() const;
    void Release();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
