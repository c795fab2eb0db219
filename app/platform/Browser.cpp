/*
 * Opens URLs in a browser only after IsBrowsableUrl accepts them. A launcher kept in a
 * function-local static, when one is set, takes the place of wxLaunchDefaultBrowser.
 */
#include "Browser.h"

#include <wx/log.h>
#include <wx/utils.h>

namespace {

std::function<bool(const wxString&)>& Launcher()
{
    static std::function<bool(const wxString&)> launcher;
    return launcher;
}

} // namespace

bool IsBrowsableUrl(const wxString& url)
{
    const wxString lower = url.Lower();
    size_t hostStart;
    if (lower.StartsWith("http://"))
        hostStart = 7;
    else if (lower.StartsWith("https://"))
        hostStart = 8;
    else
        return false;
    if (url.length() <= hostStart || url[hostStart] == '/')
        return false;
    // Checks every character of the URL, the scheme included.
    for (wxUniChar c : url) {
        // The launcher splits its command on blanks and honours quotes.
        if (c < 0x21 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '`')
            return false;
    }
    return true;
}

bool LaunchBrowser(const wxString& url)
{
    if (!IsBrowsableUrl(url)) {
        wxLogWarning("Refused to open \"%s\" in a browser.", url);
        return false;
    }
    if (Launcher())
        return Launcher()(url);
    return wxLaunchDefaultBrowser(url, wxBROWSER_NOBUSYCURSOR);
}

void SetBrowserLauncher(std::function<bool(const wxString&)> launcher)
{
    Launcher() = std::move(launcher);
}
