// Server-sent files written to the device's memory card.
#include "ServerSessionTask.h"

#include "Exceptions.h"
#include "Link.h"
#include "MemoryStreamBytes.h"
#include "Utility.h"

#include <wx/intl.h>

#include <cstring>

namespace {

// The width of the file channel's path field.
constexpr size_t kPathWidth = 55;
constexpr unsigned char kModeFile = 1;
constexpr unsigned char kModeDirectory = 3;
constexpr uint32_t kReportIntervalMs = 2000;
// A device that keeps taking nothing would keep the write going for ever.
constexpr int kMaxEmptyWrites = 3;

uint32_t NowLow32()
{
    return static_cast<uint32_t>(GetLocalTimeMillis());
}

// The name is a path on the card; control bytes have no place in it.
void CheckFileName(const std::string& name)
{
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            throw kzrutil::IOException(_("Invalid file name from server"), -1);
    }
}

void Open(CLink& link, const std::string& path, unsigned char mode)
{
    unsigned char request[CLink::kFileOpenRequestSize] = {};
    request[1] = mode;
    std::memcpy(request + 2, path.data(), std::min(path.size(), kPathWidth));
    link.FileOpen(request);
}

// Each directory of the path, from the top down; a leading separator
// names no directory.
void MakeDirectories(CLink& link, const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\')
            Open(link, path.substr(0, i), kModeDirectory);
    }
}

} // namespace

void CServerSessionTask::WriteDeviceFile(CLink& link, const std::string& name, bool makeDirectories,
    const wxString& progressText, wxMemoryOutputStream& stream)
{
    CheckFileName(name);
    const size_t size = MemoryStreamSize(stream);
    if (size > INT32_MAX)
        throw kzrutil::IOException(_("File too large for the device"), -1);
    const auto total = static_cast<int>(size);
    ReportProgress(progressText, total, 0);

    const std::string path = name.substr(0, kPathWidth);
    if (makeDirectories)
        MakeDirectories(link, path);
    Open(link, path, kModeFile);

    const unsigned char* body = MemoryStreamBytes(stream);
    uint32_t lastReport = NowLow32();
    size_t offset = 0;
    int emptyWrites = 0;
    while (offset < size) {
        ThrowIfCancelled();
        const uint8_t taken = link.FileWrite(body + offset, static_cast<unsigned>(size - offset));
        emptyWrites = taken ? 0 : emptyWrites + 1;
        if (emptyWrites >= kMaxEmptyWrites)
            throw kzrutil::IOException(
                wxString::Format(_("The device took no data in %d writes in a row"), kMaxEmptyWrites), -1);
        offset += taken;
        const uint32_t now = NowLow32();
        if (static_cast<uint32_t>(now - lastReport) > kReportIntervalMs) {
            ReportProgress(progressText, total, static_cast<int>(offset));
            lastReport = now;
        }
    }
    link.FileClose();
}
