/*
 * Runs the update check on the worker. It first checks that the PC application does not hold the
 * interface, then opens the device port, probes it and, unless the firmware is judged corrupt,
 * reads the serial number and network details. It then sends an update request to the server, and
 * the probe's outcome decides which identity fields the request carries. Either completion clears
 * the in-flight flag before handing the task back to the tray icon.
 */
#include "UpdateCheckTask.h"

#include "Exceptions.h"
#include "Link.h"
#include "Port.h"
#include "TrayIcon.h"

#include <wx/log.h>

#include <algorithm>

namespace {

// Probe compares the interface's reported state with this value.
constexpr uint8_t kStateNeedsReset = 4;

// The interface restarts after a reset even when its acknowledgement could
// not be read (it may have restarted first): the wait follows either way.
void ResetAndAwait(CPort& port, CLink& link)
{
    try {
        link.ResetInterface();
    } catch (kzrutil::IOException&) {
        // The wait runs before the rethrow, so Probe's handler sees the failure only after the
        // interface is back.
        port.WaitForReconnection();
        throw;
    }
    port.WaitForReconnection();
}

} // namespace

bool CUpdateCheckTask::Run()
{
    std::string serial;
    // The serial read by the first step is shared with the second through this local; a busy
    // interface ends the run before any port is opened.
    return CheckInterfaceFree()
        && RunOnDevice([&](CPort& port, CLink& link) { ReadDevice(port, link, serial); },
                       [&](CLink& link) { Ask(link, serial); });
}

void CUpdateCheckTask::ReadDevice(CPort& port, CLink& link, std::string& serial)
{
    port.Open();
    m_firmwareCorrupt = false;
    // The probe has a shorter timeout (2500 ms), and the reads after it use 5000 ms.
    port.SetTimeout(kProbeTimeoutMs);
    Probe(port, link);
    port.SetTimeout(kReadTimeoutMs);
    if (m_firmwareCorrupt)
        return;
    std::string text;
    const CLinkPacket reply = link.GetSerialNumber(text);
    const CByteBuffer& payload = reply.Payload();
    // At most the first 8 payload bytes form the serial: a 12-byte payload gives 8 characters, a
    // 5-byte one gives 5.
    serial.assign(reinterpret_cast<const char*>(payload.Data()), std::min<uint32_t>(payload.Size(), 8));
    link.GetNetDetails(m_netDetails.data());
}

void CUpdateCheckTask::Probe(CPort& port, CLink& link)
{
    try {
        unsigned char version[3];
        link.GetVersion(version);
        // Any state other than kStateNeedsReset marks the firmware corrupt and skips the resets;
        // only that state leads to the two reset cycles.
        if (link.GetState() != kStateNeedsReset) {
            m_firmwareCorrupt = true;
            return;
        }
        ResetAndAwait(port, link);
        // What follows must not race the second restart.
        ResetAndAwait(port, link);
    } catch (kzrutil::IOException&) {
        // Any I/O failure here, including a reset failure after its wait, leaves the firmware
        // marked not corrupt, so ReadDevice goes on to read the serial.
        m_firmwareCorrupt = false;
    }
}

void CUpdateCheckTask::Ask(CLink& link, const std::string& serial)
{
    lumorarpc::pbRequest request;
    request.set_type(lumorarpc::pbRequest::EUpdate);
    lumorarpc::pbUpdateRequest* update = request.mutable_updaterq();
    FillAppInfo(update->mutable_appinfo());
    if (!m_firmwareCorrupt) {
        update->set_sn(serial);
        // Bytes 0 to 3 fill the address from its lowest byte up: {0x0A, 0x00, 0x00, 0x01} gives
        // 0x0100000A.
        const uint32_t address = static_cast<uint32_t>(m_netDetails[0]) | (static_cast<uint32_t>(m_netDetails[1]) << 8) |
                                 (static_cast<uint32_t>(m_netDetails[2]) << 16) |
                                 (static_cast<uint32_t>(m_netDetails[3]) << 24);
        update->set_ip(FormatIPv4(address).utf8_string());
        try {
            link.GetCbVersion(m_cbVersion.data());
            update->set_cbcorrupt(false);
        } catch (kzrutil::IOException&) {
            wxLogError("Failed to retrieve cb version");
            update->set_cbcorrupt(true);
        }
    } else {
        // When the firmware is judged corrupt the request carries no serial or address, only this
        // flag.
        update->set_cbcorrupt(true);
    }
    update->set_old(false);
    RunServerSession(link, request, m_response);
}

bool CUpdateCheckTask::UpdateAvailable() const
{
    // True only when the update response is present and carries the flag set to true.
    return m_response.has_updateresponse() && m_response.updateresponse().has_fwupdateavailable() &&
           m_response.updateresponse().fwupdateavailable();
}

void CUpdateCheckTask::OnSuccess()
{
    m_failed = false;
    // In-flight is cleared before the tray icon is told, so a check started from that callback is
    // not refused.
    SetInFlight(false);
    if (m_trayIcon)
        m_trayIcon->OnUpdateCheckDone(*this);
}

void CUpdateCheckTask::OnFailure()
{
    m_failed = true;
    SetInFlight(false);
    if (m_trayIcon)
        m_trayIcon->OnUpdateCheckDone(*this);
}
