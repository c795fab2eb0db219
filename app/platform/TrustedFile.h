#pragma once

#include <wx/string.h>

#include <string>

// The contents of a file that may extend what the program trusts: only a
// regular file owned by this user or by root that neither group nor others
// can write (as ssh treats its keys). Otherwise false, with the reason.
bool ReadTrustedFile(const wxString& path, std::string& contents, wxString& problem);
