#pragma once

#include <wx/string.h>

// A folder only this user can reach, for the instance locks: $XDG_RUNTIME_DIR
// when it is an absolute path to a folder of the user's closed to everyone
// else, else a 0700 folder of the user's under the temporary directory
// ($TMPDIR, else /tmp), created on first use. A folder of someone else's, one
// open to others or a link is never used. Empty when none can be had.
wxString PrivateRuntimeDirectory();
