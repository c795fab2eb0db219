#pragma once

#include "ServerSession.h"
#include "Task.h"

#include <wx/string.h>

#include <string>

class CLink;
class wxEvtHandler;
class wxMemoryOutputStream;

namespace lum {
class pbIFCommand;
}

namespace lumorarpc {
class pbRequest;
class pbResponse;
}

// The server session as a background task; the application's tasks write Run.
class CServerSessionTask : public CServerSession, public CTask {
public:

    // Relays one device command and appends its result record to the
    // request's results; I/O failures become an empty record.
    virtual void RelayCommand(CLink& link, const lum::pbIFCommand& command, lumorarpc::pbRequest& request);
    // The whole conversation, from the request the caller filled until the
    // server sends neither commands nor a file; response then holds that
    // last reply. The link is open on the device's port. Failures throw.
    virtual void RunServerSession(CLink& link, lumorarpc::pbRequest& request, lumorarpc::pbResponse& response);
    // One complete exchange: posts request; a message reply is parsed into
    // response when parse is on, a file reply leaves response alone with its
    // body in stream. Failures throw kzrutil::IOException.
    virtual void Exchange(const lumorarpc::pbRequest& request, lumorarpc::pbResponse& response,
        wxMemoryOutputStream& stream, bool parse);

protected:
    // Writes a server-sent file to the device's card through the file
    // channel, the name cut to the path field; directories first when asked.
    void WriteDeviceFile(CLink& link, const std::string& name, bool makeDirectories, const wxString& progressText,
        wxMemoryOutputStream& stream);

    wxEvtHandler* m_eventTarget = nullptr;
    bool m_failed = true;
    wxString m_errorText;
};
