#pragma once

#include <wx/string.h>

class wxFileOutputStream;

// The per-user data folder of the application: $XDG_DATA_HOME/NAME, where
// XDG_DATA_HOME defaults to ~/.local/share.
wxString UserDataDirectory(const wxString& appName);
// Creates the folder and any missing parents, closed to other users (0700);
// true when it exists afterwards. An existing folder is left as it is.
bool CreateDirectoryPath(const wxString& path);
// Creates a new file that only its owner can read and write (0600). A name
// that is taken, by a link too, is refused: null, with errno set.
wxFileOutputStream* CreatePrivateFile(const wxString& path);
