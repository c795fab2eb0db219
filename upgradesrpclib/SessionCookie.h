#pragma once

#include <wx/string.h>

// The process-wide session cookie: the last non-empty "Set-Cookie" value the
// update server sent, whole. Only the worker thread touches it.
wxString& SessionCookie();
