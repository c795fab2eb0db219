#include "EndOfSession.h"

#include <wx/app.h>

#include <csignal>

namespace {

void (*g_handler)() = nullptr;

void OnSignal(int)
{
    if (g_handler)
        g_handler();
}

} // namespace

void InstallEndOfSessionHandlers(void (*handler)())
{
    g_handler = handler;
    // wxApp delivers these from its event loop (CheckSignal), not in signal context.
    wxTheApp->SetSignalHandler(SIGTERM, OnSignal);
    wxTheApp->SetSignalHandler(SIGHUP, OnSignal);
}
