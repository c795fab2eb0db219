/*
 * Tests the other application's lock by creating a wxSingleInstanceChecker in the private runtime
 * folder; the checker only lives for one call, so the lock is never kept.
 */
#include "PcApplication.h"

#include "RuntimeDirectory.h"

#include <wx/log.h>
#include <wx/snglinst.h>

#include <atomic>

namespace {

// Called from the worker and the GUI thread.
std::atomic<bool> g_failureLogged{false};

// exchange lets only the first failing call log, whichever thread makes it.
void LogFailureOnce(const wxString& folder)
{
    if (!g_failureLogged.exchange(true))
        wxLogMessage("Cannot test the QV-734 PC Application's lock in \"%s\"; taking it as not running.", folder);
}

} // namespace

bool IsPcApplicationRunning()
{
    const wxString folder = PrivateRuntimeDirectory();
    wxSingleInstanceChecker checker;
    if (folder.empty() || !checker.Create(kPcApplicationLockName, folder)) {
        LogFailureOnce(folder);
        return false;
    }
    return checker.IsAnotherRunning();
}
