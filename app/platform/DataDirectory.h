#pragma once

#include <wx/string.h>

// The per-user data folder of the application: $XDG_DATA_HOME/NAME, where
// XDG_DATA_HOME defaults to ~/.local/share.
wxString UserDataDirectory(const wxString& appName);
// Creates the folder and any missing parents; true when it exists afterwards.
bool CreateDirectoryPath(const wxString& path);
