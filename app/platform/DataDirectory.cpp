#include "DataDirectory.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>

wxString UserDataDirectory(const wxString& appName)
{
    wxString base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG base directories ignore relative values.
    if (xdg && xdg[0] == '/')
        base = wxString::FromUTF8(xdg);
    else
        base = wxGetHomeDir() + "/.local/share";
    return base + "/" + appName;
}

bool CreateDirectoryPath(const wxString& path)
{
    if (wxFileName::DirExists(path))
        return true;
    return wxFileName::Mkdir(path, 0777, wxPATH_MKDIR_FULL);
}
