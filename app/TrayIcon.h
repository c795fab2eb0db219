#pragma once

#include <wx/taskbar.h>
#include <wx/timer.h>

class CAboutDlg;
class CWiFiDiagnostics;
class MainFrame;
class wxDialog;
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
    CAboutDlg* AboutDialog() const { return m_aboutDialog; }
    // The weekly update check, asked for by the main window's poll.
    void StartSilentUpdateCheck();
    // Progress of the firmware update, posted to the task runner as id 10503.
    void OnProgressEvent(wxCommandEvent& event);
    // The WiFi tests window; the main window's "WiFi tests" button comes here too.
    void OnMenuWiFiTests(wxCommandEvent& event);

private:
    void OnMenuFindDevices(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnMenuAbout(wxCommandEvent& event);
    void OnAboutClose(wxCommandEvent& event);
    void OnLeftUp(wxTaskBarIconEvent& event);
    void OnDeferredExit(wxTimerEvent& event);
    void OnWiFiTestsClose(wxCloseEvent& event);

    void WaitForQueueToDrain();
    void StopWorker();

    MainFrame* m_frame;
    CAboutDlg* m_aboutDialog;
    wxDialog* m_updateDialog;
    CWiFiDiagnostics* m_wifiTestsWindow;
    bool m_exiting;
    wxTimer m_deferredExit;

    wxDECLARE_EVENT_TABLE();
};
