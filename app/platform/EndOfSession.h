#pragma once

// Routes SIGTERM and SIGHUP, the ends of a desktop session, to handler; it runs
// on the GUI thread from the event loop, never in signal context.
void InstallEndOfSessionHandlers(void (*handler)());
