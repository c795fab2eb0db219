#pragma once

#include "ServerSession.h"
#include "Task.h"

#include <wx/string.h>

class wxEvtHandler;
class wxMemoryOutputStream;

namespace lumorarpc {
class pbRequest;
class pbResponse;
}

// The server session as a background task; the application's tasks write Run.
class CServerSessionTask : public CServerSession, public CTask {
public:
    const char* getClassName() const override { return "CServerSessionTask"; }

    // One complete exchange: posts request; a message reply is parsed into
    // response when parse is on, a file reply leaves response alone with its
    // body in stream. Failures throw kzrutil::IOException.
    virtual void Exchange(const lumorarpc::pbRequest& request, lumorarpc::pbResponse& response,
        wxMemoryOutputStream& stream, bool parse);

protected:
    wxEvtHandler* m_eventTarget = nullptr;
    bool m_failed = true;
    wxString m_errorText;
};
