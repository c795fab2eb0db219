/*
 * Keeps SIGTERM and SIGHUP blocked until a handler exists, then routes them through wxApp's signal
 * handling to one stored handler.
 */
#include "EndOfSession.h"

#include <wx/app.h>

#include <csignal>
#include <pthread.h>

namespace {

// The single handler; each call to InstallEndOfSessionHandlers replaces it.
void (*g_handler)() = nullptr;

void OnSignal(int)
{
    if (g_handler)
        g_handler();
}

sigset_t EndOfSessionSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

void BlockEndOfSessionSignals()
{
    const sigset_t signals = EndOfSessionSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void InstallEndOfSessionHandlers(void (*handler)())
{
    g_handler = handler;
    // wxApp delivers these from its event loop (CheckSignal), not in signal context.
    wxTheApp->SetSignalHandler(SIGTERM, OnSignal);
    wxTheApp->SetSignalHandler(SIGHUP, OnSignal);
    const sigset_t signals = EndOfSessionSignals();
    // Unblocked only after wxApp's handlers are in place, so a signal already pending reaches
    // OnSignal rather than the default action.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void TakeCaughtEndOfSessionSignals()
{
    if (wxTheApp)
        wxTheApp->CheckSignal();
}
