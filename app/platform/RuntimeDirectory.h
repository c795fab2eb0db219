#pragma once

#include <wx/string.h>

// A folder only this user can reach, for the instance locks: $XDG_RUNTIME_DIR
// when it is an absolute path, else a 0700 folder of the user's under the
// temporary directory, created on first use. Empty when neither can be had.
wxString PrivateRuntimeDirectory();
