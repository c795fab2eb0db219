#include "FuzzEnvironment.h"

#include <wx/init.h>
#include <wx/log.h>

namespace {

// Messages are formatted as usual (a format fault shows), then dropped.
class CSilentLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString&) override {}
};

} // namespace

CFuzzEnvironment& CFuzzEnvironment::Get()
{
    static CFuzzEnvironment environment;
    return environment;
}

CFuzzEnvironment::CFuzzEnvironment()
{
    static wxInitializer toolkit;
    delete wxLog::SetActiveTarget(new CSilentLog);
    SetClock(&m_clock);
}
