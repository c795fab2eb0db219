#pragma once

#include <wx/string.h>

// Looks on the X display for a top-level window titled exactly title; when
// found, maps it if hidden, raises and activates it, and returns true.
bool RaiseWindowByTitle(const wxString& title);
