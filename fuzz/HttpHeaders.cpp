// The HTTP client's response-header parser and its progress from
// "Content-Length": the input is the header block of a reply, one line per
// callback as libcurl delivers them, up to a line of 0x00 0x00; what
// follows is the body, in chunks of 1 to 256 bytes.
#include "support/FuzzEnvironment.h"

#include <HttpClient.h>
#include <ProgressMonitor.h>

#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class CCheckingMonitor : public CProgressMonitor {
public:
    void SetRange(int total) override
    {
        if (total < 1024)
            std::abort();
        range = total;
    }
    void SetProgress(int done) override
    {
        if (done < 0)
            std::abort();
    }
    void SetFlag(bool) override {}
    void SetStatusText(const wxString& text) override
    {
        if (text.empty())
            std::abort();
    }
    int range = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    CHttpClient client;
    CCheckingMonitor monitor;
    client.SetProgressMonitor(&monitor);
    wxMemoryOutputStream sink;
    client.SetDataSink(&sink);

    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* line = text;
    while (line < end) {
        if (end - line >= 2 && line[0] == 0 && line[1] == 0) {
            line += 2;
            break;
        }
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        next = next ? next + 1 : end;
        const size_t n = static_cast<size_t>(next - line);
        if (client.OnHeader(line, n) != n)
            std::abort();
        line = next;
    }
    for (const auto& header : client.ResponseHeaders()) {
        // Names are cut at the first colon and lose their trailing blanks.
        if (header.first.Find(':') != wxNOT_FOUND || header.first != wxString(header.first).Trim(true))
            std::abort();
        if (client.GetResponseHeader(header.first) != header.second)
            std::abort();
    }
    size_t chunk = 1;
    while (line < end) {
        const size_t n = std::min(chunk, static_cast<size_t>(end - line));
        if (client.OnData(line, n) != n)
            std::abort();
        line += n;
        chunk = chunk % 256 + 1;
    }
    if (client.BytesReceived() != sink.GetLength())
        std::abort();
    return 0;
}
