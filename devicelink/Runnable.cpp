/*
 * Keeps the cancelled flag that threads share, read and written only under one process-wide
 * critical section.
 */
#include "Runnable.h"

#include <wx/thread.h>

wxCriticalSection& TaskLock()
{
    // Function-local static, built on first use.
    static wxCriticalSection lock;
    return lock;
}

void CRunnable::Cancel()
{
    wxCriticalSectionLocker lock(TaskLock());
    m_cancelled = true;
}

bool CRunnable::IsCancelled() const
{
    wxCriticalSectionLocker lock(TaskLock());
    return m_cancelled;
}
