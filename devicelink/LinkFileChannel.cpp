/*
 * Drives the device's file channel: each request is one frame whose first byte is an op code,
 * written with WriteStream, and each reply is a fixed number of bytes read from the file queue
 * that must echo that op code. A short reply or a wrong echo throws CLinkException, while a
 * nonzero result byte at reply index 1 throws IOException carrying that number. FileResultText
 * turns result numbers into log text.
 */
#include "Link.h"

#include "Exceptions.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <vector>

using kzrutil::IOException;
using lumora::CLinkException;

namespace {

// Each value is sent as the first request byte and must come back as the first reply byte.
enum FileOp : unsigned char { kOpen = 2, kClose = 3, kWrite = 4, kCbVersion = 5, kExtraInfo = 13 };

constexpr unsigned char kModeDirectory = 3;
constexpr unsigned char kResultDenied = 8;

} // namespace

const char* CLink::FileResultText(unsigned result)
{
    static const char* const texts[] = {
        "",
        "A hard error occured in the low level disk I/O layer",
        "Assertion failed",
        "The physical drive cannot work",
        "Could not find the file",
        "Could not find the path",
        "The path name format is invalid",
        "Acces denied due to prohibited access or directory full",
        "Access denied due to prohibited access",
        "The file/directory object is invalid",
        "The physical drive is write protected",
        "The logical drive number is invalid",
        "The volume has no work area",
        "There is no valid FAT volume on the physical drive",
        "The f_mkfs() aborted due to any parameter error",
        "Could not get a grant to access the volume within defined period",
        "The operation is rejected according to the file shareing policy",
        "LFN working buffer could not be allocated",
        "Number of open files > _FS_SHARE",
    };
    // Index 0, success, maps to the empty string; numbers past the table get a generic text.
    return result < sizeof texts / sizeof texts[0] ? texts[result] : "Unkown error";
}

// One request frame out, exactly replySize bytes back starting with its op code.
void CLink::FileRequest(const unsigned char* request, unsigned length, unsigned char* reply, unsigned replySize)
{
    WriteStream(EChFile, request, length);
    // ReadStream's count below replySize, or an echo of another op code, is an invalid response.
    if (ReadStream(m_fileQueue, EChFile, reply, replySize) < replySize || reply[0] != request[0])
        throw CLinkException(1);
}

void CLink::FileOpen(unsigned char request[57])
{
    request[0] = kOpen;
    unsigned char reply[2];
    FileRequest(request, kFileOpenRequestSize, reply, sizeof reply);
    const unsigned result = reply[1];
    // Result 8 counts as success only when request[1] asks for directory mode (3); with any other
    // mode it throws.
    if (result == 0 || (result == kResultDenied && request[1] == kModeDirectory))
        return;
    wxLogMessage("%s", FileResultText(result));
    throw IOException(wxString::Format(_("Failed to open file: %d"), result), static_cast<int>(result));
}

uint8_t CLink::FileWrite(const unsigned char* data, unsigned length)
{
    // At most kFileWriteChunk bytes go out per call; a length of 0 sends the op byte alone. The
    // returned count says how many of data the device took.
    const unsigned n = std::min(length, kFileWriteChunk);
    std::vector<unsigned char> request(1 + n);
    request[0] = kWrite;
    if (n)
        std::memcpy(request.data() + 1, data, n);
    unsigned char reply[3];
    FileRequest(request.data(), static_cast<unsigned>(request.size()), reply, sizeof reply);
    const unsigned result = reply[1];
    if (result != 0)
        throw IOException(wxString::Format(_("Failed to write file: %d"), result), static_cast<int>(result));
    // A count above what was sent would make the caller skip data.
    if (reply[2] > n)
        throw CLinkException(1);
    // Between 0 and n, as checked above.
    return reply[2];
}

void CLink::FileClose()
{
    const unsigned char request[1] = {kClose};
    unsigned char reply[2];
    FileRequest(request, sizeof request, reply, sizeof reply);
    const unsigned result = reply[1];
    if (result != 0)
        throw IOException(wxString::Format(_("Failed to close file: %d"), result), static_cast<int>(result));
}

void CLink::GetCbVersion(unsigned char version[6])
{
    const unsigned char request[1] = {kCbVersion};
    unsigned char reply[6];
    FileRequest(request, sizeof request, reply, sizeof reply);
    // The whole reply is copied, the echoed op code at index 0 included; the same holds for
    // GetExtraInfo.
    std::memcpy(version, reply, sizeof reply);
}

void CLink::GetExtraInfo(unsigned char info[11])
{
    const unsigned char request[1] = {kExtraInfo};
    unsigned char reply[11];
    FileRequest(request, sizeof request, reply, sizeof reply);
    std::memcpy(info, reply, sizeof reply);
}
