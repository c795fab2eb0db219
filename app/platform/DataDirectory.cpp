/*
 * Finds the per-user data folder, creates folders owner-only, and creates new owner-only files.
 */
#include "DataDirectory.h"

#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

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
    // Creates each missing parent as well, with owner-only permissions.
    return wxFileName::Mkdir(path, S_IRWXU, wxPATH_MKDIR_FULL);
}

wxFileOutputStream* CreatePrivateFile(const wxString& path)
{
    // O_EXCL fails when the name exists and O_NOFOLLOW refuses a symbolic link; O_CLOEXEC keeps
    // the descriptor from being inherited by launched programs.
    const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    return new wxFileOutputStream(fd); // owns the descriptor from here
}
