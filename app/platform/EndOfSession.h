#pragma once

// Holds SIGTERM and SIGHUP back from the start of the process until
// InstallEndOfSessionHandlers, so that one sent before then is kept, not the
// end of the process.
void BlockEndOfSessionSignals();

// Routes SIGTERM and SIGHUP, the ends of a desktop session, to handler; it runs
// on the GUI thread from the event loop, never in signal context. A signal
// held back until now reaches it too.
void InstallEndOfSessionHandlers(void (*handler)());

// Runs the handler now for a signal caught while the GUI thread was held (a
// device read on it), rather than at the event loop's next turn.
void TakeCaughtEndOfSessionSignals();
