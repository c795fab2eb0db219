// The LAN discovery reply: any datagram, as the discovery socket receives it
// (at most 512 bytes), and the device list entry of an accepted one.
#include "support/FuzzEnvironment.h"

#include <DiscoveryReply.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    if (size > 512)
        return 0;
    CDiscoveryReply reply;
    if (reply.Parse(data, size) != CDiscoveryReply::Verdict::Accepted)
        return 0;
    const wxString entry = reply.EntryText("192.168.1.20");
    // "QV" and the prefix, two groups of three digits, the address after ": ".
    if (!entry.StartsWith("QV") || entry.Find(" : 192.168.1.20") == wxNOT_FOUND)
        std::abort();
    return 0;
}
