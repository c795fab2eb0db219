// The USB device poll's side of the main window: the two poll timers, the
// switch between them on show and hide, and the poll's completion.
#include "MainFrame.h"

#include "AppInfo.h"
#include "DeviceText.h"
#include "RecoveryTip.h"
#include "TaskRunner.h"
#include "TrayIcon.h"
#include "platform/PcApplication.h"

#include "ServerSession.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/datetime.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace {

constexpr const char* kUpdateCheckKey = "UpChk";
constexpr int kUpdateCheckDays = 7;
// Enough digits to read a day number back to well under a minute; the
// value stays a floating-point number, and one written shorter still reads.
constexpr int kUpdateCheckDecimals = 6;

} // namespace

void MainFrame::OnPollTimer(wxTimerEvent&)
{
    if (m_pollTask.Mode() != CDevicePollTask::EModePoll || !IsShown())
        return;
    if (!m_pollTask.Runner()->Enqueue(&m_pollTask, false))
        ArmPollTimer(m_periods.pollMs);
}

void MainFrame::OnBackgroundPollTimer(wxTimerEvent&)
{
    if (m_pollTask.Mode() == CDevicePollTask::EModePoll)
        m_pollTask.Runner()->queue.Post(&m_pollTask);
}

void MainFrame::OnShow(wxShowEvent& event)
{
    if (event.IsShown()) {
        if (!IsShown()) {
            Show(true); // its own show event does the rest
            return;
        }
        StartLanScan();
        ArmPollTimer(m_periods.pollMs);
        if (m_backgroundPollTimer)
            m_backgroundPollTimer->Stop();
    } else {
        if (m_pollTimer)
            m_pollTimer->Stop();
        StartBackgroundPollTimer(m_periods.backgroundMs);
    }
}

void MainFrame::SetPollPeriods(int pollMs, int recoveryMs, int backgroundMs)
{
    m_periods = {pollMs, recoveryMs, backgroundMs};
}

void MainFrame::OnDevicePollDone(bool ok)
{
    const CDevicePollTask::Result& result = m_pollTask.Completed();
    // Only a set-wifi run ends what the connect began: a poll that was
    // queued or running when another flow started leaves that flow's hold.
    if (result.mode != CDevicePollTask::EModePoll)
        Release(EHoldWiFiConnect);
    if (result.networkTested)
        SetNetworkAlive(result.networkAlive);
    if (!ok) {
        ShowPollFailure(result);
        return;
    }
    m_networkStatusLabel->SetLabel(result.networkAlive ? wxString() : _("You are not connected to a network."));
    if (result.mode != CDevicePollTask::EModePoll) {
        m_pollTask.SetMode(CDevicePollTask::EModePoll);
        ArmPollTimer(m_periods.pollMs);
    } else if (result.recoveryNeeded) {
        ShowRecoveryNeeded(result);
    } else {
        ShowDevice(result);
    }
}

void MainFrame::ShowDevice(const CDevicePollTask::Result& result)
{
    m_recoveryTipShown = false;
    EnableDeviceControls(true);
    m_serialCopy = result.serial;
    m_serialLabel->SetLabelText(FormatSerialNumber(m_serialCopy));
    const uint32_t address = result.device.IpAddress();
    ShowNetworkName(DeviceText(result.device.wifiConfig, 32));
    if (address != 0) {
        m_ipAddressLabel->SetLabelText(FormatIPv4(address));
        if (!m_ipSeen) {
            m_ipSeen = true;
            StartLanScan();
        }
    } else {
        m_ipAddressLabel->SetLabel(TranslateUtf8("Connecting…"));
        m_ipSeen = false;
    }
    m_snapshot = result.device;
    RunWeeklyUpdateCheck();
    ArmPollTimer(m_periods.pollMs);
}

void MainFrame::ShowNetworkName(const wxString& name)
{
    m_wifiNetworkLabel->SetLabelText(name);
    // The label may cut a long name; its tip holds the whole one. Every poll
    // brings the name again: a tip being shown is left alone.
    if (m_wifiNetworkLabel->GetToolTipText() == name)
        return;
    if (name.empty())
        m_wifiNetworkLabel->UnsetToolTip();
    else
        m_wifiNetworkLabel->SetToolTip(name);
}

void MainFrame::ShowRecoveryNeeded(const CDevicePollTask::Result& result)
{
    m_serialCopy = result.serial;
    if (!m_serialCopy.empty())
        m_serialLabel->SetLabelText(FormatSerialNumber(m_serialCopy));
    m_updatesButton->Enable(true);
    if (!m_recoveryTipShown) {
        if (m_recoveryTip)
            m_recoveryTip->Destroy();
        m_recoveryTip =
            new CRecoveryTip(m_updatesButton, _("Interface recovery"),
                             _("The interface firmware is corrupted, click update to recover the firmware now."));
        m_recoveryTip->ShowBelowAnchor();
        m_recoveryTipShown = true;
    }
    ArmPollTimer(m_periods.recoveryMs);
}

void MainFrame::ShowPollFailure(const CDevicePollTask::Result& result)
{
    if (result.mode != CDevicePollTask::EModePoll) {
        LogMessageText("Failed to set wifi network.");
        m_pollTask.SetMode(CDevicePollTask::EModePoll);
        ArmPollTimer(m_periods.pollMs);
        return;
    }
    ArmPollTimer(m_periods.pollMs);
    m_recoveryTipShown = false;
    m_serialLabel->SetLabel(IsPcApplicationRunning() ? _("Device in use by QV-734.") : _("No device connected."));
    m_ipAddressLabel->SetLabel(wxString());
    ShowNetworkName(wxString());
    EnableDeviceControls(false);
}

void MainFrame::RunWeeklyUpdateCheck()
{
    const wxDateTime now = wxDateTime::Now();
    double last = 0;
    if (!m_config || !m_config->Read(kUpdateCheckKey, &last))
        last = (now - wxDateSpan::Year()).GetJDN(); // a first run checks at once
    if (wxDateTime(last + kUpdateCheckDays) > now)
        return;
    if (m_config) {
        m_config->Write(kUpdateCheckKey, wxString::FromCDouble(wxDateTime::Now().GetJDN(), kUpdateCheckDecimals));
        m_config->Flush();
    }
    if (m_trayIcon)
        m_trayIcon->StartSilentUpdateCheck();
}
