#pragma once

#include <wx/thread.h>

class CRunnable;

// Detached thread hosting a runnable; deletes itself when the body returns.
class CWorkerThread : public wxThread {
public:
    explicit CWorkerThread(CRunnable* runnable) : wxThread(wxTHREAD_DETACHED), m_runnable(runnable) {}

protected:
    ExitCode Entry() override;

private:
    CRunnable* m_runnable;
};
