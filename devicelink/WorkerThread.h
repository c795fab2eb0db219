#pragma once

#include <wx/thread.h>

class CRunnable;

// Joinable thread hosting a runnable. Its owner tells the runnable to stop,
// then calls Wait and deletes the thread: a runnable that reports itself
// ended may still be on its way out (and so may the toolkit's thread exit),
// so neither the runnable nor the toolkit may go away before Wait returns.
class CWorkerThread : public wxThread {
public:
    explicit CWorkerThread(CRunnable* runnable) : wxThread(wxTHREAD_JOINABLE), m_runnable(runnable) {}

protected:
    ExitCode Entry() override;

private:
    CRunnable* m_runnable;
};
