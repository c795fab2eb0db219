// The XMODEM sender's handling of the receiver's bytes: byte 0 holds the
// mode (bit 0 strict), bytes 1 and 2 the image size (up to 2 KiB), the rest
// is what the receiver sends.
#include "support/ByteStreamPort.h"
#include "support/FuzzEnvironment.h"

#include <Exceptions.h>
#include <TransferListener.h>
#include <Xfer.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class CCountingListener : public CTransferListener {
public:
    void OnByteSent() override { ++sent; }
    void OnByteReceived() override { ++received; }
    void OnBeforeWrite() override {}
    void OnBeforeRead() override {}
    uint64_t sent = 0;
    uint64_t received = 0;
};

bool IsResult(int32_t result)
{
    return result >= 0 || result == CXfer::kCancelled || result == CXfer::kNoStart || result == CXfer::kBlockFailed
        || result == CXfer::kEndFailed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    if (size < 3)
        return 0;
    const bool strict = data[0] & 1;
    const int32_t length = (data[1] | data[2] << 8) % 2049;
    std::vector<unsigned char> image(static_cast<size_t>(length));
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7);

    CByteStreamPort port(data + 3, size - 3);
    CCountingListener listener;
    CXfer xfer;
    xfer.SetStrict(strict);
    xfer.SetListener(&listener);
    const int32_t result = xfer.Send(&port, image.data(), length);
    if (!IsResult(result))
        std::abort();
    // Success means every block acknowledged, the image and its end block.
    if (result >= 0 && (result % 128 != 0 || result <= length - 1 || result != xfer.Count()))
        std::abort();
    // The listener hears of every byte that crossed the port, no more.
    if (listener.received > size - 3 || listener.sent != port.BytesWritten())
        std::abort();
    return 0;
}
