#pragma once

#include "KZRObject.h"

class wxCriticalSection;

// The process-wide task lock; it guards the cancelled flag only.
wxCriticalSection& TaskLock();

class CRunnable : public CKZRObject {
public:
    void Cancel();
    // True from the stop on; the thread running Run may not have ended yet.
    bool IsCancelled() const;
    virtual void Run() = 0;

private:
    bool m_cancelled = false;
};
