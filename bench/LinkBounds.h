// What the paced simulated link allows at best: each direction carries one
// report per millisecond, paced on its own. "Floor": a reply may share the
// millisecond of the request's last report; "stop-and-wait": the reply's
// report comes only after the request's last one.
#pragma once

#include "BenchSupport.h"
#include "Link.h"

#include <algorithm>

namespace bench {

struct LinkBound {
    double floorMs = 0;
    double stopAndWaitMs = 0;

    // times exchanges of a request of out bytes and a reply of in bytes.
    void Add(size_t times, size_t out, size_t in)
    {
        const int reportsOut = ReportsFor(out);
        const int reportsIn = ReportsFor(in);
        floorMs += double(times) * std::max(reportsOut, reportsIn) * kMsPerReport;
        stopAndWaitMs += double(times) * (reportsOut + reportsIn) * kMsPerReport;
    }
    LinkBound& operator+=(const LinkBound& other)
    {
        floorMs += other.floorMs;
        stopAndWaitMs += other.stopAndWaitMs;
        return *this;
    }
};

constexpr int kXmodemData = 128;
constexpr int kXmodemCrcBlock = 133;

inline size_t XmodemBlocks(size_t size)
{
    return size / kXmodemData + 1; // CXfer ends a whole number of blocks with a filler block
}

// What CXfer sends: the image, one 0x1A, zeros to the block end.
inline Bytes PaddedByXfer(const Bytes& image)
{
    Bytes padded = image;
    padded.push_back(0x1A);
    padded.resize(XmodemBlocks(image.size()) * kXmodemData, 0);
    return padded;
}

// CRC blocks answered by one ACK byte each, then EOT and its ACK.
inline LinkBound XmodemBound(size_t size)
{
    LinkBound bound;
    bound.Add(XmodemBlocks(size), kXmodemCrcBlock, 1);
    bound.Add(1, 1, 1);
    return bound;
}

// A stream frame on the file channel: channel, one length byte, data, checksum.
inline size_t FileFrame(size_t data)
{
    return 3 + data;
}

inline size_t FileWrites(size_t size)
{
    return (size + CLink::kFileWriteChunk - 1) / CLink::kFileWriteChunk;
}

// The session's way of writing a file: an open (57 bytes, 2 back) per
// directory and for the file, 250-byte writes (3 back), a close (1, 2 back).
inline LinkBound FileBound(size_t size, size_t directories = 0)
{
    LinkBound bound;
    bound.Add(directories + 1, FileFrame(CLink::kFileOpenRequestSize), FileFrame(2));
    const size_t writes = FileWrites(size);
    if (writes) {
        bound.Add(writes - 1, FileFrame(1 + CLink::kFileWriteChunk), FileFrame(3));
        bound.Add(1, FileFrame(1 + size - (writes - 1) * CLink::kFileWriteChunk), FileFrame(3));
    }
    bound.Add(1, FileFrame(1), FileFrame(2));
    return bound;
}

} // namespace bench
