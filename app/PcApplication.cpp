/*
 * Reports whether another process holds the single-instance lock in the private runtime folder,
 * and false when that lock cannot be created.
 */
#include "PcApplication.h"

#include "platform/RuntimeDirectory.h"

#include <wx/snglinst.h>

bool IsPcApplicationRunning()
{
    wxSingleInstanceChecker lock;
    if (!lock.Create("QV-734", PrivateRuntimeDirectory()))
        return false;
    return lock.IsAnotherRunning();
}
