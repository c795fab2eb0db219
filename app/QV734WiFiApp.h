#pragma once

#include "TaskRunner.h"

#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include <memory>

class CInstanceWindow;
class CTrayIcon;
class CWorkerThread;
class wxCmdLineParser;

class QV734WiFiApp : public wxApp {
public:
    QV734WiFiApp();
    ~QV734WiFiApp() override;

    bool OnInit() override;
    int OnExit() override;
    void CleanUp() override;
    void OnFatalException() override {}
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    CTaskRunner& TaskRunner() { return m_taskRunner; }
    const wxLocale& Locale() const { return m_locale; }
    CTrayIcon* TrayIcon() const { return m_trayIcon; }
    // The log file of this run; empty before start-up has chosen it.
    const wxString& LogFilePath() const { return m_logFilePath; }

    // The first free name of the day's series: NAME-DATE.log, then NAME-DATE-1.log, ...
    static wxString ChooseLogFilePath(const wxString& directory, const wxDateTime& date);

    // The worker thread of the task runner. EndWorker waits for the thread
    // to end once the runner has been stopped, and releases it.
    void StartWorker();
    void EndWorker();

    // The two session-end handlers in the order the desktop sends them.
    void EndSession();
    // A signal's request to end: carried out now once start-up is done,
    // else kept for its end.
    void OnSessionEndAsked();
    // Called by the tray icon's destructor, so no handler reaches a deleted icon.
    void ForgetTrayIcon() { m_trayIcon = nullptr; }

private:
    bool OpenLogFile(const wxString& dataDirectory);
    void InitLocale();
    void AddCatalogs();
    void RunSecondStart();
    void InstallTrayIcon();
    void WaitForWorker();
    bool ShowFrameOnRequest();
    void FinishStartUp();
    // Test only: QV_TEST_HOLD_STARTUP=point holds start-up at that point,
    // yielding, until an end has been asked for; standard error says when.
    void HoldStartUpForTest(const char* point);

    void OnEndSession(wxCloseEvent& event);
    void OnQueryEndSession(wxCloseEvent& event);

    CTaskRunner m_taskRunner;
    CWorkerThread* m_workerThread;
    wxSingleInstanceChecker m_instanceLock;
    bool m_instanceLockReady;
    CTrayIcon* m_trayIcon;
    bool m_started;
    bool m_sessionEndKept;
    wxLocale m_locale;
    wxString m_logFilePath;
    // Answers a later start's request to show the main window.
    std::unique_ptr<CInstanceWindow> m_instanceWindow;

    wxDECLARE_CLASS(QV734WiFiApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(QV734WiFiApp);
