/*
 * Runs one USB exchange with the interface on the worker thread and hands the outcome to the GUI
 * thread. Run takes any pending wifi request under m_wifiLock and chooses set-wifi or poll mode
 * from it. It then performs the exchange into a fresh Result and queues that Result under
 * m_resultsLock. OnSuccess or OnFailure later moves the oldest queued Result into m_completed and
 * notifies the owner. Memory-card details are cached across runs in m_sdDetails, guarded by
 * m_sdValid, which a failed open or exchange clears.
 */
#include "DevicePollTask.h"

#include "AppInfo.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "Link.h"
#include "MainFrame.h"
#include "platform/NetworkStatus.h"
#include "platform/PcApplication.h"

#include <wx/log.h>

#include <cstring>

namespace {

// Set on the port right after it opens, so a silent device ends a read after 5000 ms instead of
// holding the worker.
constexpr int kReadTimeoutMs = 5000;

wxString MessageOf(kzrutil::Throwable& e)
{
    return wxString(e.getMessage());
}

// The record carries the network password: gone once it has been used.
void Wipe(CWiFiConfigRecord& record)
{
    // explicit_bzero is used rather than memset so the compiler cannot remove the clearing as a
    // dead store.
    explicit_bzero(record.bytes, sizeof record.bytes);
}

} // namespace

void CDevicePollTask::RequestWiFiChange(const CWiFiConfigRecord& record)
{
    {
        wxMutexLocker lock(m_wifiLock);
        m_wifiToSend = record;
        m_wifiPending = true;
    }
    m_mode = EModeSetWiFi;
}

bool CDevicePollTask::TakeWiFiChange(CWiFiConfigRecord& record)
{
    wxMutexLocker lock(m_wifiLock);
    if (!m_wifiPending)
        return false;
    record = m_wifiToSend;
    // The stored copy is wiped at once, so from here on the password lives only in the caller's
    // record.
    Wipe(m_wifiToSend);
    m_wifiPending = false;
    return true;
}

bool CDevicePollTask::Run()
{
    Result result;
    CWiFiConfigRecord record;
    // The mode comes from the pending request, not from m_mode, so a given record is sent by
    // exactly one run even when several runs are queued.
    result.mode = TakeWiFiChange(record) ? EModeSetWiFi : EModePoll;
    result.ok = Exchange(result, record);
    Wipe(record);
    // Copied after the exchange, so the result carries whatever the cache holds once this run is
    // done.
    std::memcpy(result.device.sdDetails, m_sdDetails, sizeof m_sdDetails);
    {
        wxMutexLocker lock(m_resultsLock);
        m_results.push_back(result);
    }
    return result.ok;
}

bool CDevicePollTask::Exchange(Result& result, const CWiFiConfigRecord& record)
{
    // The device is left alone while the PC application runs, and networkTested then stays false.
    if (IsPcApplicationRunning()) {
        wxLogMessage("QV-734 is running");
        return false;
    }
    result.networkAlive = IsNetworkAlive();
    result.networkTested = true;
    CHidPort port;
    try {
        port.vendorId = kInterfaceVendorId;
        port.productId = kInterfaceProductId;
        port.Open();
        port.SetTimeout(kReadTimeoutMs);
    } catch (kzrutil::Throwable& e) {
        // Only a set-wifi run reports a failed open to the user; a poll run fails without a
        // message.
        if (result.mode == EModeSetWiFi) {
            wxLogError("%s", MessageOf(e));
            LogMessageText(MessageOf(e));
        }
        m_sdValid = false;
        return false;
    }
    CLink link;
    link.SetPort(&port);
    try {
        if (result.mode == EModeSetWiFi)
            link.SetWiFiConfig(record);
        else
            Poll(link, result);
        return true;
    } catch (kzrutil::Throwable& e) {
        wxLogError("%s", MessageOf(e));
        m_sdValid = false;
        return false;
    }
}

void CDevicePollTask::Poll(CLink& link, Result& result)
{
    result.recoveryNeeded = false;
    std::string serial;
    link.GetSerialNumber(serial);
    result.serial = wxString::FromUTF8(serial);
    try {
        link.GetNetDetails(result.device.netDetails);
        link.GetWiFiConfig(result.device.wifiConfig);
    } catch (kzrutil::Exception& e) {
        wxLogMessage("Failed to get Wifi info: %s", MessageOf(e));
        // The run still counts as a success because Exchange returns true; the owner learns of the
        // problem through recoveryNeeded.
        result.recoveryNeeded = true;
        return;
    }
    ReadVersions(link, result);
}

void CDevicePollTask::ReadVersions(CLink& link, Result& result)
{
    CDeviceSnapshot& device = result.device;
    try {
        link.GetCbVersion(device.cbVersion);
        link.GetVersions(device.versions);
        if (device.CbHasExtraInfo())
            link.GetExtraInfo(result.extraInfo);
    } catch (kzrutil::Exception& e) {
        wxLogMessage("Failed to get CB version: %s", MessageOf(e));
        result.recoveryNeeded = true;
        return;
    }
    // For example, versions bytes 00 F7 00 give Le16 = 247, so the details are read; with 00 F6 00
    // the cache is zeroed and marked invalid.
    if (!device.FirmwareHasSdDetails()) {
        std::memset(m_sdDetails, 0, sizeof m_sdDetails);
        m_sdValid = false;
        return;
    }
    // The details are read once; later polls reuse the cache until a failure clears m_sdValid.
    if (m_sdValid)
        return;
    try {
        // The details are read into a local buffer, so the cache changes only after a read that
        // did not throw.
        unsigned char details[sizeof m_sdDetails];
        link.GetSdDetails(details);
        std::memcpy(m_sdDetails, details, sizeof details);
        m_sdValid = true;
    } catch (kzrutil::Exception&) {
        wxLogMessage("Failed to get SD details");
    }
}

void CDevicePollTask::OnSuccess()
{
    Deliver(true);
}

void CDevicePollTask::OnFailure()
{
    Deliver(false);
}

void CDevicePollTask::Deliver(bool ok)
{
    {
        wxMutexLocker lock(m_resultsLock);
        // Each queued result gets one completion; when none is queued, the owner is not called.
        if (m_results.empty())
            return;
        m_completed = m_results.front();
        m_results.pop_front();
    }
    if (m_owner)
        m_owner->OnDevicePollDone(ok);
}
