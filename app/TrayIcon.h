#pragma once

#include "FirmwareUpdateTask.h"
#include "UpdateCheckTask.h"

#include <wx/taskbar.h>
#include <wx/timer.h>

#include <vector>

class CAboutDlg;
class CHtmlDialog;
class CWiFiDiagnostics;
class MainFrame;
class wxDialog;
class wxHtmlLinkEvent;
class wxMenu;

// The notification-area icon and the program's controller: it owns the main
// window and the secondary windows and carries out the orderly exit.
class CTrayIcon : public wxTaskBarIcon {
public:
    enum {
        ID_FIND_DEVICES = 10001,
        ID_ABOUT = 10002,
        ID_CHECK_FOR_UPDATES = 10003,
        ID_WIFI_TESTS = 10004,
        ID_EXIT = 10005,
        ID_UPDATE_PROGRESS = 10503,
    };

    CTrayIcon();
    ~CTrayIcon() override;

    void Init();
    void ShowFrame();
    void Exit();
    wxMenu* CreatePopupMenu() override;

    MainFrame* Frame() const { return m_frame; }
    bool IsExiting() const { return m_exiting; }
    // The exit has begun, or waits to go on.
    bool ExitPending() const { return m_exiting || m_deferredExit.IsRunning(); }
    CAboutDlg* AboutDialog() const { return m_aboutDialog; }
    // Update check and firmware update (TrayIconUpdate.cpp).
    void StartUpdateCheck();
    void StartSilentUpdateCheck();
    void OnUpdateCheckDone(CUpdateCheckTask& task);
    void ShowUpdateDialog(const wxString& html, bool showOk);
    void OnUpdateDialogLink(wxHtmlLinkEvent& event);
    void OnUpdateDialogButton(wxCommandEvent& event);
    void CloseUpdateDialog();
    void StartFirmwareUpdate();
    // Session progress, posted to the task runner as id 10503.
    void OnProgressEvent(wxCommandEvent& event);
    CHtmlDialog* UpdateDialog() const { return m_updateDialog; }
    CUpdateCheckTask& UpdateCheckTask() { return m_updateCheckTask; }
    CFirmwareUpdateTask& FirmwareUpdateTask() { return m_firmwareUpdateTask; }
    // The WiFi tests window; the main window's "WiFi tests" button comes here too.
    void OnMenuWiFiTests(wxCommandEvent& event);

protected:
    // Notes that a menu choice reached the icon.
    bool TryBefore(wxEvent& event) override;

private:
    void AfterMenuActivation(int id);
    void OnHeldMenuChoices(wxTimerEvent& event);
    void OnMenuFindDevices(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnMenuAbout(wxCommandEvent& event);
    void OnAboutClose(wxCommandEvent& event);
    void OnLeftUp(wxTaskBarIconEvent& event);
    void OnDeferredExit(wxTimerEvent& event);
    void OnWiFiTestsClose(wxCloseEvent& event);

    void WaitForQueueToDrain();
    void StopWorker();

    void ConfigureUpdateTask(CUpdateServerTask& task);

    CUpdateCheckTask m_updateCheckTask;
    CFirmwareUpdateTask m_firmwareUpdateTask;
    MainFrame* m_frame;
    CAboutDlg* m_aboutDialog;
    CHtmlDialog* m_updateDialog;
    CWiFiDiagnostics* m_wifiTestsWindow;
    bool m_exiting;
    wxTimer m_deferredExit;
    // Choices of the tray menu that the toolkit dropped under a modal box,
    // carried out once it is gone.
    bool m_menuChoiceDelivered;
    std::vector<int> m_heldMenuChoices;
    wxTimer m_heldMenuChoiceTimer;

    wxDECLARE_EVENT_TABLE();
};
