#pragma once

#include <wx/string.h>

#include <functional>

// True for an absolute http or https URL without spaces, quotes or control
// characters, the only kind the program hands to a browser.
bool IsBrowsableUrl(const wxString& url);
// Opens the URL in the user's default browser; false when refused or failed.
bool LaunchBrowser(const wxString& url);
// Replaces the launch itself (tests); null restores the default browser.
void SetBrowserLauncher(std::function<bool(const wxString&)> launcher);
