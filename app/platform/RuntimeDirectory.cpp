#include "RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder we own and can use, not a link, and closed to everyone else.
bool IsPrivateFolder(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 0777) == S_IRWXU;
}

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

// Through the folder itself, never through a link put in its place.
void GiveOwnerAccess(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    fchmod(fd, S_IRWXU);
    close(fd);
}

} // namespace

wxString PrivateRuntimeDirectory()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (IsAbsolute(xdg) && IsPrivateFolder(xdg))
        return wxString::FromUTF8(xdg);

    const char* tmp = std::getenv("TMPDIR");
    const std::string base = IsAbsolute(tmp) ? tmp : "/tmp";
    const std::string folder = base + "/qv734wifi-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), S_IRWXU) == 0)
        GiveOwnerAccess(folder.c_str()); // the umask may have taken the owner's bits too
    else if (errno != EEXIST)
        return wxString();
    if (!IsPrivateFolder(folder.c_str()))
        return wxString();
    return wxString::FromUTF8(folder);
}
