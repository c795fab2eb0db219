// The firmware image by XMODEM, straight on the device's port.
#include "ServerSession.h"

#include "Exceptions.h"
#include "MemoryStreamBytes.h"
#include "Port.h"
#include "Utility.h"
#include "Xfer.h"

#include <wx/log.h>

#include <cstdint>
#include <string>

namespace {

constexpr int kDrainTimeoutMs = 10;
constexpr int kTransferTimeoutMs = 3000;
constexpr uint32_t kReportIntervalMs = 2000;

uint32_t NowLow32()
{
    return static_cast<uint32_t>(GetLocalTimeMillis());
}

// Whatever the device sent before the transfer (prompts, stale replies):
// until it falls quiet, within the read timeout. Prompts pile up while the
// host waits for the restarted device, and a loaded host reads them slowly.
void DrainInput(CPort& port)
{
    const int readTimeout = port.Timeout();
    port.SetTimeout(kDrainTimeoutMs);
    CXfer::DrainInput(&port, readTimeout);
}

} // namespace

void CServerSession::OnByteSent()
{
    // The exit ends the transfer here; the sender's failure ends the session.
    ThrowIfCancelled();
    ++m_transferByteCount;
    const uint32_t now = NowLow32();
    if (static_cast<uint32_t>(now - m_lastReportTime) > kReportIntervalMs) {
        ReportProgress(m_statusText + " ", m_transferTotal, m_transferByteCount);
        m_lastReportTime = now;
    }
}

bool CServerSession::XferSend(CPort& port, wxMemoryOutputStream& stream)
{
    const size_t size = MemoryStreamSize(stream);
    // An empty image would go out as one filler block and count as sent.
    if (size == 0 || size > INT32_MAX) {
        wxLogMessage("Xfer refused an image of %lu bytes", static_cast<unsigned long>(size));
        return false;
    }
    const auto length = static_cast<int32_t>(size);
    ReportProgress(m_statusText + " ", length, 0);
    DrainInput(port);
    port.SetTimeout(kTransferTimeoutMs);
    m_transferByteCount = 0;
    m_lastReportTime = NowLow32();
    m_transferTotal = length;

    CXfer xfer;
    xfer.SetStrict(true);
    xfer.SetListener(this);
    int32_t result;
    try {
        result = xfer.Send(&port, MemoryStreamBytes(stream), length);
    } catch (kzrutil::IOException& e) {
        // A device restarting once it has the whole image drops off the bus.
        const std::string message = e.what();
        result = message.find("not connected") != std::string::npos ? xfer.Count() : 0;
        wxLogMessage("Xfer error: %s", e.getMessage());
    }
    if (result < 0) {
        wxLogMessage("Xfer returned error: %d", result);
        return false;
    }
    if (result < length) {
        wxLogMessage("Xfer sent: %d, expected: %lu", result, static_cast<unsigned long>(size));
        return false;
    }
    return true;
}
