// The link's reply and stream readers, through every operation of the
// device command set and the file channel, on a port whose device side is
// the fuzz input: byte 0 picks the operation, the rest is what the device
// sends. The operation runs again while input is left, on the same link, so
// queued stream bytes and resynchronisation carry over.
#include "support/ByteStreamPort.h"
#include "support/FuzzEnvironment.h"
#include "support/LinkOperations.h"

#include <Exceptions.h>
#include <Link.h>

#include <cstdint>

namespace {

// Enough rounds for many replies; each round reads at least one byte or ends.
constexpr int kMaxRounds = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    if (size < 1)
        return 0;
    const LinkOperation& operation = LinkOperations()[data[0] % LinkOperations().size()];
    CByteStreamPort port(data + 1, size - 1);
    CLink link;
    link.SetPort(&port);
    for (int round = 0; round < kMaxRounds; ++round) {
        const size_t before = port.Remaining();
        try {
            operation.run(link);
        } catch (kzrutil::Throwable&) {
            // Every failure of the link is one of the family.
        }
        if (port.Exhausted() || port.Remaining() == before)
            break;
    }
    return 0;
}
