// XMODEM throughput: CXfer through CHidPort to the simulated interface on a
// paced full-speed HID link, against the bound of stop-and-wait XMODEM on that
// link (lrzsz's sx is the peer in xmodem_pty_bench).
//
// Run it through scripts/bench (it needs umockdev-wrapper and a private
// network namespace).

#include "BenchSupport.h"
#include "LinkBounds.h"
#include "PacedHidLink.h"
#include "Xfer.h"

#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace bench;


// The outcome of one HID transfer. ok holds only when Send returned the padded length and the
// interface kept exactly one image equal to it.
struct Run {
    bool ok = false;
    double seconds = 0;
    std::string detail; // what went wrong, or how the data compared
};

// Puts the simulated interface into firmware receive, opens the paced link, and runs a strict
// CXfer send. It then checks the result in the order of Send's return value, the count of recorded
// images, and finally their bytes.
Run SendOverHid(const Bytes& image)
{
    Run run;
    sim::Device device;
    device.SetRestartPolicy({100, -1, 0}); // stays away once the image is in
    device.EnterFirmwareReceive();
    PacedHidLink link(device);
    // Open waits up to 3000 ms. On failure the run stays not ok, with 0 seconds.
    if (!link.Open(3000)) {
        run.detail = "the simulated interface never saw the port open";
        return run;
    }
    CHidPort& port = link.port;
    CXfer xfer;
    xfer.SetStrict(true);
    // Only the Send call is timed; opening and closing the port are left out.
    const auto start = Clock::now();
    const int32_t result = xfer.Send(&port, image.data(), int32_t(image.size()));
    run.seconds = Seconds(start);
    port.Close();

    const Bytes expected = PaddedByXfer(image);
    // Send is checked against the padded length, not the image size, because CXfer sends whole
    // blocks.
    if (result != int32_t(expected.size())) {
        run.detail = "CXfer::Send returned " + std::to_string(result);
        return run;
    }
    const auto images = device.Record().firmwareImages;
    if (images.size() != 1) {
        run.detail = "the simulated interface kept " + std::to_string(images.size()) + " images";
        return run;
    }
    // The comparison text is kept even on success and is printed as the last line.
    run.detail = Compare(images[0], expected, "0x1A, zeros to the block end");
    run.ok = images[0] == expected;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // The default of 1 << 20 is 1048576 bytes, which matches the usage text.
    size_t size = 1 << 20;
    if (!ParseSize(argc, argv, size)) {
        std::fprintf(stderr, "usage: xmodem_bench [--size BYTES]   (1 to 1073741824 bytes, default 1048576)\n");
        return 2;
    }
    if (!UnderUmockdev()) {
        std::fprintf(stderr, "xmodem_bench must run under umockdev-wrapper: use scripts/bench\n");
        return 2;
    }
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    // SetActiveTarget returns the previous target, which is deleted here so that log lines go to
    // stderr.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const Bytes image = RandomImage(size);
    const size_t blocks = XmodemBlocks(image.size());
    std::printf("XMODEM benchmark: image of %zu bytes (%.1f KiB); CXfer sends %zu CRC blocks of 128 data bytes\n\n", size,
                size / 1024.0, blocks);

    std::printf("CXfer -> CHidPort -> simulated interface (full-speed HID: one 64-byte report per ms each way)\n");
    std::fflush(stdout);
    Run hid;
    // An exception leaves the run not ok with 0 seconds, so the throughput lines below are
    // computed from a zero time.
    try {
        hid = SendOverHid(image);
    } catch (const std::exception& e) {
        hid.detail = std::string("failed: ") + e.what();
    }
    // The bounds are computed from the size alone, not measured.
    const LinkBound bound = XmodemBound(size);
    std::printf("  elapsed       %.3f s, %.2f KiB/s\n", hid.seconds, KiBps(size, hid.seconds));
    std::printf("  link floor    %.3f s, %.2f KiB/s: %d output reports per 133-byte block, the ACK in the\n"
                "                millisecond of the block's last report (each direction is paced on its own)\n",
                bound.floorMs / 1000.0, KiBps(size, bound.floorMs / 1000.0), ReportsFor(kXmodemCrcBlock));
    std::printf("  stop-and-wait %.3f s, %.2f KiB/s: then 1 input report for the ACK\n", bound.stopAndWaitMs / 1000.0,
                KiBps(size, bound.stopAndWaitMs / 1000.0));
    PrintRatio("time", hid.seconds, bound.floorMs / 1000.0, "s", "link floor");
    PrintRatio("time", hid.seconds, bound.stopAndWaitMs / 1000.0, "s", "stop-and-wait");
    std::printf("  %s\n", hid.detail.c_str());
    // Only the data check decides the exit code; how slow the run was does not.
    return hid.ok ? 0 : 1;
}
