#pragma once

#include "DevicePollTask.h"
#include "DeviceSnapshot.h"
#include "WiFiScanTask.h"

#include <wx/frame.h>
#include <wx/scrolwin.h>

#include <set>

class CHtmlDialog;
class CRecoveryTip;
class CTrayIcon;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxCollapsiblePane;
class wxCollapsiblePaneEvent;
class wxComboBox;
class wxConfigBase;
class wxDatagramSocket;
class wxDialog;
class wxFlexGridSizer;
class wxListBox;
class wxMessageDialog;
class wxSocketEvent;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

class MainFrame : public wxFrame {
public:
    enum {
        ID_FRAME = 10000,
        ID_REFRESH = 10001,
        ID_DEVICE_LIST = 10002,
        ID_PANEL = 10003,
        ID_HELP = 10005,
        ID_WIFI_PANE = 10006,
        ID_NETWORK_COMBO = 10007,
        ID_SCAN = 10009,
        ID_PASSWORD = 10011,
        ID_CONNECT = 10012,
        ID_DETAILS = 10014,
        ID_UPDATES = 10015,
        ID_IDENTIFY = 10018,
        ID_WEB_APP = 10019,
        ID_SHOW_PASSWORD = 10021,
        ID_WIFI_TESTS = 10025,
        ID_POLL_TIMER = 10500,
        ID_SCAN_REPEAT_TIMER = 10501,
        ID_SOCKET = 10502,
        ID_BACKGROUND_POLL_TIMER = 10504,
    };
    static constexpr int kPasswordMaxLength = 63;
    static constexpr int kFitMargin = 50;
    // Entries a discovery round lists at most, one per address; later new
    // devices are dropped.
    static constexpr unsigned kDeviceListLimit = 256;

    MainFrame(const wxString& title, const wxSize& size);
    ~MainFrame() override;

    bool Create(const wxString& title, const wxSize& size);
    void CreateControls();
    bool Show(bool show = true) override;

    void EnableDeviceControls(bool enable);
    // The flows that hold the busy cursor or the disabled window from their
    // start until their own completion: no other completion ends them.
    enum EHolder { EHoldUpdateCheck, EHoldWiFiConnect, EHoldScan, kHolders };
    void Hold(EHolder holder, bool busyCursor, bool disableWindow);
    void Release(EHolder holder);
    // The tip shown on "Check for updates" while the firmware needs recovery.
    CRecoveryTip* RecoveryTip() const { return m_recoveryTip; }
    void Shutdown();
    bool IsClosing() const { return m_closing; }
    void SetTrayIcon(CTrayIcon* trayIcon) { m_trayIcon = trayIcon; }
    // Closes the identify failure box if it is up: it only reports, so the
    // exit need not wait for someone to answer it.
    void CloseIdentifyFailureBox();
    wxConfigBase* ConfigStore() const { return m_config; }

    // Timer starts for task completions: after Shutdown the timers are gone
    // and these do nothing.
    void ArmPollTimer(int milliseconds);
    void StartBackgroundPollTimer(int milliseconds);
    void StartScanRepeatTimer(int milliseconds);

    // USB device poll and device information view.
    void OnDevicePollDone(bool ok);
    // Periods of the poll timer, of the poll while a firmware recovery is
    // needed, and of the background poll while the window is hidden.
    void SetPollPeriods(int pollMs, int recoveryMs, int backgroundMs);
    CDevicePollTask& PollTask() { return m_pollTask; }
    const wxTimer* PollTimer() const { return m_pollTimer; }
    const wxTimer* BackgroundPollTimer() const { return m_backgroundPollTimer; }
    const CDeviceSnapshot& DeviceSnapshot() const { return m_snapshot; }
    static wxString AddInfoRow(const wxString& label, const wxString& value);
    // The information page of a device snapshot and its serial text.
    static wxString DeviceInfoPage(const CDeviceSnapshot& device, const wxString& serial);

    // The Help and device information dialogs, owned through these pointers.
    CHtmlDialog*& HelpDialog() { return m_helpDialog; }
    CHtmlDialog*& InfoDialog() { return m_infoDialog; }

    // Wifi configuration: the scan's completion and the password's masking.
    void OnWiFiScanDone(bool ok);
    void SetPasswordMasked(bool masked);

    // LAN discovery, identify and the web app.
    void StartLanScan();
    void SendBroadcastProbe(wxDatagramSocket* socket);
    void SendUnicastProbe(const wxString& host, wxDatagramSocket* socket);
    static wxString GetSelectedDeviceIp(const wxString& entry);
    // The last poll's network test: refreshing scans only while it said alive.
    bool NetworkAlive() const { return m_networkAlive; }
    void SetNetworkAlive(bool alive) { m_networkAlive = alive; }

private:
    void Init();
    void CreateHeader(wxBoxSizer* topSizer);
    void CreateUsbBox(wxBoxSizer* topSizer);
    void CreateWiFiPane(wxSizer* boxSizer);
    void CreateLanBox(wxBoxSizer* topSizer);
    void FitToPanel();
    void OnFrameExtentsChanged();
    static void StopAndDelete(wxTimer*& timer);

    void OnClose(wxCloseEvent& event);
    void OnPaneChanged(wxCollapsiblePaneEvent& event);
    void OnShowPassword(wxCommandEvent& event);
    void OnScanForNetworks(wxCommandEvent& event);
    void OnConnectToNetwork(wxCommandEvent& event);
    void OnWiFiTests(wxCommandEvent& event);
    void OnCheckForUpdates(wxCommandEvent& event);

    void OnPollTimer(wxTimerEvent& event);
    void OnBackgroundPollTimer(wxTimerEvent& event);
    void OnShow(wxShowEvent& event);
    void ShowDevice(const CDevicePollTask::Result& result);
    void ShowNetworkName(const wxString& name);
    void ShowRecoveryNeeded(const CDevicePollTask::Result& result);
    void ShowPollFailure(const CDevicePollTask::Result& result);
    void RunWeeklyUpdateCheck();
    void OnShowDeviceDetails(wxCommandEvent& event);
    void CreateDiscoverySocket();
    void EndLanScanRound();
    wxString SelectedDeviceAddress() const;
    void OpenSelectedWebApp();
    void OnSocketEvent(wxSocketEvent& event);
    bool ReceiveReply();
    void OnScanRepeatTimer(wxTimerEvent& event);
    void OnRefreshDeviceList(wxCommandEvent& event);
    void OnIdentifyDevice(wxCommandEvent& event);
    void ShowIdentifyFailure();
    // The user or the session has asked to quit: the exit has begun or waits.
    bool ExitAsked() const;
    void OnOpenWebApp(wxCommandEvent& event);
    void OnDeviceListSelect(wxCommandEvent& event);
    void OnDeviceListDClick(wxCommandEvent& event);

    // Help, and the OK and Cancel of the Help and information dialogs.
    void OnHelp(wxCommandEvent& event);
    void OnHelpDialogButton(wxCommandEvent& event);
    void OnInfoDialogButton(wxCommandEvent& event);
    static wxString HelpPage();

    wxScrolledWindow* m_panel;
    wxBoxSizer* m_topSizer;
    wxStaticText* m_serialLabel;
    wxButton* m_detailsButton;
    wxStaticText* m_ipAddressLabel;
    wxStaticText* m_wifiNetworkLabel;
    wxFlexGridSizer* m_updateRowSizer;
    wxButton* m_updatesButton;
    wxCollapsiblePane* m_wifiPane;
    wxFlexGridSizer* m_wifiGridSizer;
    wxComboBox* m_networkCombo;
    wxButton* m_scanButton;
    wxTextCtrl* m_passwordField;
    wxButton* m_connectButton;
    wxCheckBox* m_showPasswordCheck;
    wxButton* m_wifiTestsButton;
    wxStaticText* m_networkStatusLabel;
    wxListBox* m_deviceList;
    wxButton* m_refreshButton;
    wxButton* m_identifyButton;
    wxButton* m_webAppButton;
    CDevicePollTask m_pollTask;
    wxTimer* m_pollTimer;
    wxTimer* m_backgroundPollTimer;
    wxTimer* m_scanRepeatTimer;
    wxDatagramSocket* m_discoverySocket;
    bool m_closing;
    CTrayIcon* m_trayIcon;
    wxMessageDialog* m_identifyFailureBox;
    CHtmlDialog* m_helpDialog;
    CHtmlDialog* m_infoDialog;
    bool m_ipSeen;
    CWiFiScanTask m_scanTask;
    CDeviceSnapshot m_snapshot;
    wxString m_serialCopy;
    wxConfigBase* m_config;
    bool m_recoveryTipShown;
    // The window manager's frame as the toolkit knew it at the last fit.
    wxSize m_fittedDecorations;
    CRecoveryTip* m_recoveryTip;
    struct {
        bool busyCursor = false, disabledWindow = false;
    } m_holds[kHolders];
    struct {
        int pollMs, recoveryMs, backgroundMs;
    } m_periods = {1000, 3000, 60000};
    bool m_networkAlive;
    bool m_deviceChosen; // the user picked an entry in this discovery round
    std::set<wxString> m_listedEntries;   // the list's entries, lower-cased
    std::set<wxString> m_listedAddresses; // their senders
    unsigned m_listFullDrops;      // new devices refused this round: the list was full
    unsigned m_listedAddressDrops; // other serial numbers this round from an address listed already

    wxDECLARE_CLASS(MainFrame);
    wxDECLARE_EVENT_TABLE();
};

// Opens an http or https URL in the default browser behind a short busy note.
void OpenUrlInBrowser(const wxString& url);
// Logs the text at message level as it is: % signs are not format directives.
void LogMessageText(const wxString& text);
