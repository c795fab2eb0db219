// File-channel writes of pack.bin as the update session makes them (open
// /5.bin, 250-byte writes, close) through CHidPort to the simulated interface
// on a paced full-speed HID link, against the modelled bound of that link.
//
// Run it through scripts/bench (it needs umockdev-wrapper and a private
// network namespace).

#include "BenchSupport.h"
#include "Link.h"
#include "LinkBounds.h"
#include "PacedHidLink.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

using namespace bench;

// The path goes into the open request and is used again to read the file back from the simulated
// card.
const char* const kPackPath = "/5.bin";

// Result of one run. ok is set only when the card's file equals the pack, seconds spans open to
// close, and detail holds the failure reason or the Compare text.
struct Run {
    bool ok = false;
    double seconds = 0;
    std::string detail;
};

// Builds a fresh simulated device and paced link on each call. It returns early with ok false if
// the port open is never seen or a write takes no bytes.
Run WritePack(const Bytes& pack)
{
    Run run;
    sim::Device device;
    PacedHidLink hid(device);
    if (!hid.Open(5000)) {
        run.detail = "the simulated interface never saw the port open";
        return run;
    }
    CLink link;
    link.SetPort(&hid.port);
    // The request starts zeroed, so the path after it is NUL-padded. Byte 1 selects writing and
    // the path starts at byte 2.
    unsigned char open[CLink::kFileOpenRequestSize] = {};
    open[1] = 1; // for writing
    std::memcpy(open + 2, kPackPath, std::strlen(kPackPath));

    // The clock starts before FileOpen and stops after FileClose, matching FileBound, which counts
    // the open, the writes and the close.
    const auto start = Clock::now();
    link.FileOpen(open);
    size_t offset = 0;
    while (offset < pack.size()) {
        // FileWrite reports how many bytes it took, and the loop advances by that count. For
        // 131072 bytes in 250-byte writes that is 525 writes, the last one of 72 bytes.
        const uint8_t taken = link.FileWrite(pack.data() + offset, unsigned(pack.size() - offset));
        // A write that takes nothing would leave offset unchanged and loop forever, so it ends the
        // run instead.
        if (taken == 0) {
            run.detail = "the simulated interface took nothing at byte " + std::to_string(offset);
            return run;
        }
        offset += taken;
    }
    link.FileClose();
    // Read before the port is closed, so closing the port is not timed.
    run.seconds = Seconds(start);
    hid.port.Close();

    // A file missing on the card reads as empty, so Compare reports a size mismatch instead of the
    // run failing.
    const auto written = device.WithCard([](sim::SimCard& card) { return card.FileContent(kPackPath); });
    const Bytes received = written ? Bytes(written->begin(), written->end()) : Bytes();
    run.detail = Compare(received, pack, "");
    run.ok = received == pack;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Default 128 KiB, used unless --size is given.
    size_t size = 128 * 1024;
    if (!ParseSize(argc, argv, size)) {
        std::fprintf(stderr, "usage: filechannel_bench [--size BYTES]   (default 131072)\n");
        return 2;
    }
    if (!UnderUmockdev()) {
        std::fprintf(stderr, "filechannel_bench must run under umockdev-wrapper: use scripts/bench\n");
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    // SetActiveTarget returns the previous target, which is deleted here; log output then goes to
    // stderr.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const Bytes pack = RandomImage(size, 5);
    const LinkBound bound = FileBound(size);
    std::printf("File channel: pack.bin of %zu bytes (%.1f KiB) to %s in %zu writes of up to 250 bytes,\n"
                "CLink -> CHidPort -> simulated interface (full-speed HID: one 64-byte report per ms each way)\n",
                size, size / 1024.0, kPackPath, FileWrites(size));
    // Flushed so the header shows before the paced transfer, which can take seconds.
    std::fflush(stdout);
    Run run;
    // An exception still lets the figures print. seconds then stays 0, and KiBps gives 0 for it.
    try {
        run = WritePack(pack);
    } catch (const std::exception& e) {
        run.detail = std::string("failed: ") + e.what();
    }
    std::printf("  elapsed       %.3f s, %.2f KiB/s (open to close)\n", run.seconds, KiBps(size, run.seconds));
    // The printed count is ReportsFor(FileFrame(251)), that is 254 bytes over 60-byte payloads: 5
    // reports.
    std::printf("  link bound    %.3f s, %.2f KiB/s: a 254-byte write frame is %d output reports, its reply\n"
                "                shares the millisecond of the last one\n",
                bound.floorMs / 1000.0, KiBps(size, bound.floorMs / 1000.0), ReportsFor(FileFrame(1 + CLink::kFileWriteChunk)));
    std::printf("  stop-and-wait %.3f s, %.2f KiB/s: the reply's report after the request's last\n",
                bound.stopAndWaitMs / 1000.0, KiBps(size, bound.stopAndWaitMs / 1000.0));
    PrintRatio("time", run.seconds, bound.floorMs / 1000.0, "s", "link bound");
    PrintRatio("time", run.seconds, bound.stopAndWaitMs / 1000.0, "s", "stop-and-wait");
    std::printf("  %s\n", run.detail.c_str());
    // Exit status 1 on any failure or mismatch, 0 only when the card holds the pack exactly.
    return run.ok ? 0 : 1;
}
