/*
 * The thread body: runs the runnable to its end, then exits with code zero.
 */
#include "WorkerThread.h"

#include "Runnable.h"

wxThread::ExitCode CWorkerThread::Entry()
{
    m_runnable->Run();
    return 0;
}
