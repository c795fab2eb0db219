// The "Configure WiFi" pane: the network scan and its list, the connect
// action that hands a wifi record to the USB poll, the password's masking,
// and the window's re-layout when the pane opens or closes.
#include "MainFrame.h"

#include "TaskRunner.h"
#include "WiFiConfig.h"
#include "platform/PasswordMask.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kSecurityForUnknownNetwork = 2; // a WPA/WPA2 passphrase
// Between the rounds of the wait for the runner before a scan.
constexpr int kScanWaitRoundMs = 20;

// The masking character of the password field: the field's own, once fetched.
struct {
    wchar_t character = 0x25CF;
    bool fetched = false;
} g_passwordMask;

bool EventLoopIsYielding()
{
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return loop && loop->IsYielding();
}

// The security type the scan reported for exactly this name; a name the
// scan did not report is taken for a WPA/WPA2 network.
uint8_t SecurityOf(const std::vector<CWiFiScanRecord>& records, const std::string& name)
{
    for (const CWiFiScanRecord& record : records)
        if (record.Name() == name)
            return record.Security();
    return kSecurityForUnknownNetwork;
}

// The password as it goes into the record, wiped when no longer needed.
class CPasswordBytes {
public:
    explicit CPasswordBytes(const wxString& text) : m_bytes(text.utf8_string()) {}
    ~CPasswordBytes() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    CPasswordBytes(const CPasswordBytes&) = delete;
    CPasswordBytes& operator=(const CPasswordBytes&) = delete;
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace

void MainFrame::OnScanForNetworks(wxCommandEvent&)
{
    // Yielding again from inside a yield is refused by the toolkit: a scan
    // asked for while one (this wait, the exit's) runs is dropped.
    if (EventLoopIsYielding())
        return;
    if (m_pollTimer)
        m_pollTimer->Stop();
    CTaskRunner* runner = m_scanTask.Runner();
    wxSafeYield(this);
    while (runner->IsBusy()) {
        wxMilliSleep(kScanWaitRoundMs);
        wxSafeYield(this);
    }
    wxSafeYield(this);
    Hold(EHoldScan, true, false);
    m_scanButton->Enable(false);
    runner->queue.Post(&m_scanTask);
}

void MainFrame::OnWiFiScanDone(bool ok)
{
    Release(EHoldScan);
    m_scanButton->Enable(true);
    if (ok) {
        const std::vector<CWiFiScanRecord> records = m_scanTask.Records();
        m_networkCombo->Clear();
        m_networkCombo->ChangeValue(wxEmptyString);
        for (const CWiFiScanRecord& record : records) {
            // Names that are not UTF-8 come out empty and are left out.
            wxString name = wxString::FromUTF8(record.Name());
            name.Trim(true);
            if (!name.empty() && m_networkCombo->FindString(name, false) == wxNOT_FOUND)
                m_networkCombo->Append(name);
        }
        if (!records.empty() && m_networkCombo->GetCount() > 0)
            m_networkCombo->SetSelection(0);
        if (IsShown() && m_networkCombo->GetCount() > 0)
            m_networkCombo->Popup();
    } else {
        LogMessageText("Failed to scan for wifi networks.");
    }
    m_pollTask.SetMode(CDevicePollTask::EModePoll);
    ArmPollTimer(m_periods.pollMs);
}

void MainFrame::OnConnectToNetwork(wxCommandEvent&)
{
    const std::string name = m_networkCombo->GetValue().utf8_string();
    const CPasswordBytes password(m_passwordField->GetValue());
    m_passwordField->SetToolTip(wxEmptyString);
    const uint8_t security = SecurityOf(m_scanTask.Records(), name);
    CWiFiConfigRecord record;
    if (!FillWiFiConfigRecord(record, name, password.Bytes(), security, m_serialCopy.utf8_string())) {
        m_passwordField->SetToolTip(_("Invalid WEP key entered"));
        LogMessageText("Invalid WEP key specified");
        return;
    }
    if (m_pollTimer)
        m_pollTimer->Stop();
    m_pollTask.RequestWiFiChange(record);
    explicit_bzero(record.bytes, sizeof record.bytes);
    Hold(EHoldWiFiConnect, true, false);
    m_pollTask.Runner()->queue.Post(&m_pollTask);
}

void MainFrame::OnShowPassword(wxCommandEvent&)
{
    SetPasswordMasked(!m_showPasswordCheck->GetValue());
}

void MainFrame::SetPasswordMasked(bool masked)
{
    if (m_passwordField->HasFlag(wxTE_PASSWORD) && !g_passwordMask.fetched) {
        const wchar_t own = PasswordMaskCharacter(m_passwordField);
        if (own != 0)
            g_passwordMask.character = own;
        g_passwordMask.fetched = true;
    }
    SetPasswordMaskCharacter(m_passwordField, masked ? g_passwordMask.character : 0);
    long style = m_passwordField->GetWindowStyleFlag();
    style = masked ? (style | wxTE_PASSWORD) : (style & ~long(wxTE_PASSWORD));
    m_passwordField->SetWindowStyleFlag(style);
    m_passwordField->Refresh(true);
}

void MainFrame::OnPaneChanged(wxCollapsiblePaneEvent&)
{
    Hide();
    FitToPanel();
    Show();
}
