/*
 * Opens the file without following a final symlink, checks its type, owner, write bits and size on
 * the open descriptor, then reads it in 4 KiB chunks until end of file.
 */
#include "TrustedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 1 MiB (1048576 bytes); a file of exactly this size still passes.
constexpr off_t kMaxTrustedFileSize = 1 << 20;

} // namespace

bool ReadTrustedFile(const wxString& path, std::string& contents, wxString& problem)
{
    contents.clear();
    // Checked on the open descriptor, so the file read is the file checked.
    const int fd = open(path.utf8_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        problem = wxString::FromUTF8(std::strerror(errno));
        return false;
    }
    struct stat st {};
    // Each check runs only if the ones before it passed, so problem names the first rule the file
    // breaks.
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        problem = wxString::FromUTF8(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        ok = false, problem = "not a regular file";
    else if (st.st_uid != geteuid() && st.st_uid != 0)
        ok = false, problem = "owned by another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        ok = false, problem = "writable by group or others";
    else if (st.st_size > kMaxTrustedFileSize)
        ok = false, problem = "too large";
    char buffer[4096];
    // The loop is entered only when every check passed; a read cut short by a signal (EINTR) is
    // simply tried again.
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            problem = wxString::FromUTF8(std::strerror(errno));
        } else if (got == 0) {
            break;
        } else {
            contents.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    // Whatever fails, part of a file is never handed back, because contents was emptied on entry
    // and is emptied again here.
    if (!ok)
        contents.clear();
    return ok;
}
