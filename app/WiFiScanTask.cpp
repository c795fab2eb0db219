/*
 * Scans for wifi networks through the USB HID interface, and hands the result to the GUI. Run
 * scans into a local vector and swaps it into m_records under the mutex only when the scan
 * succeeds. As a result, Records, which copies the list under the same lock, returns either the
 * previous complete list or the new one. OnSuccess and OnFailure report the outcome to the owning
 * frame, if one is set.
 */
#include "WiFiScanTask.h"

#include "AppInfo.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "Link.h"
#include "MainFrame.h"
#include "platform/PcApplication.h"

#include <wx/log.h>

namespace {

// Read timeout of the HID port, in milliseconds; it is applied after the port opens.
constexpr int kReadTimeoutMs = 5000;

} // namespace

bool CWiFiScanTask::Run()
{
    std::vector<CWiFiScanRecord> found;
    if (!Scan(found))
        return false;
    wxMutexLocker lock(m_recordsLock);
    m_records.swap(found);
    return true;
}

bool CWiFiScanTask::Scan(std::vector<CWiFiScanRecord>& records)
{
    // While the PC application runs, the scan logs a message and fails without opening the device.
    if (IsPcApplicationRunning()) {
        wxLogMessage("QV-734 is running");
        return false;
    }
    try {
        CHidPort port;
        port.vendorId = kInterfaceVendorId;
        port.productId = kInterfaceProductId;
        port.Open();
        port.SetTimeout(kReadTimeoutMs);
        CLink link;
        link.SetPort(&port);
        link.ScanNetworks(records);
        return true;
    } catch (kzrutil::Throwable& e) {
        wxLogError("%s", wxString(e.getMessage()));
        return false;
    }
}

std::vector<CWiFiScanRecord> CWiFiScanTask::Records() const
{
    wxMutexLocker lock(m_recordsLock);
    return m_records;
}

void CWiFiScanTask::OnSuccess()
{
    if (m_owner)
        m_owner->OnWiFiScanDone(true);
}

void CWiFiScanTask::OnFailure()
{
    if (m_owner)
        m_owner->OnWiFiScanDone(false);
}
