#include "QV734WiFiApp.h"

#include "AppInfo.h"
#include "CancelSignal.h"
#include "FileLog.h"
#include "MainFrame.h"
#include "ModuleButtonTag.h"
#include "TrayIcon.h"
#include "WorkerThread.h"
#include "platform/DataDirectory.h"
#include "platform/EndOfSession.h"
#include "platform/InstanceWindow.h"
#include "platform/RuntimeDirectory.h"
#include "resources/Resources.h"

#include <curl/curl.h>
#include <google/protobuf/stubs/common.h>
#include <wx/bmpbndl.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

wxIMPLEMENT_CLASS(QV734WiFiApp, wxApp);

QV734WiFiApp& wxGetApp()
{
    return *static_cast<QV734WiFiApp*>(wxApp::GetInstance());
}

wxBEGIN_EVENT_TABLE(QV734WiFiApp, wxApp)
    EVT_END_SESSION(QV734WiFiApp::OnEndSession)
    EVT_QUERY_END_SESSION(QV734WiFiApp::OnQueryEndSession)
wxEND_EVENT_TABLE()

namespace {

// How long a second start waits for the first instance to show its window;
// it may be busy for a few seconds (a device read on the GUI thread, say).
constexpr int kFirstInstanceAnswerMs = 10000;
// Names taken between choosing and creating are skipped; this bounds the skips.
constexpr int kLogFileAttempts = 100;

void OnSessionSignal()
{
    wxGetApp().OnSessionEndAsked();
}

// Catalogs live beside the executable in the build tree and under
// share/qv734wifi-utility/locale once installed.
void AddCatalogLookupPaths()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(exe.GetPath() + "/locale");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(exe.GetPath() + "/../share/qv734wifi-utility/locale");
}

} // namespace

QV734WiFiApp::QV734WiFiApp()
    : m_workerThread(nullptr), m_instanceLockReady(false), m_trayIcon(nullptr), m_started(false),
      m_sessionEndKept(false)
{
    // Only this user can reach the lock's folder; never the home folder.
    const wxString folder = PrivateRuntimeDirectory();
    wxLogNull quiet; // no log target exists yet
    m_instanceLockReady = !folder.empty() && m_instanceLock.Create(kInstanceLockName, folder);
}

QV734WiFiApp::~QV734WiFiApp() = default;

void QV734WiFiApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc noOptions[] = {{wxCMD_LINE_NONE, nullptr, nullptr, nullptr,
                                                    wxCMD_LINE_VAL_NONE, 0}};
    parser.SetDesc(noOptions);
    parser.SetSwitchChars("-");
}

bool QV734WiFiApp::OnCmdLineParsed(wxCmdLineParser&)
{
    return true;
}

bool QV734WiFiApp::OnInit()
{
    LinkHtmlTagModule(); // the page tags register themselves; this keeps them linked in
    // Until the log file exists, warnings go to standard error, never to a dialog.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    InstallEndOfSessionHandlers(OnSessionSignal);
    if (!wxApp::OnInit())
        return false;
    SetAppName(kApplicationName);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    HoldStartUpForTest("log");

    const wxString dataDirectory = UserDataDirectory(GetAppName());
    if (!CreateDirectoryPath(dataDirectory)) {
        wxLogError("Failed to create data directory!");
        return false;
    }
    OpenLogFile(dataDirectory);
    wxLogMessage("QV-734wifi Utility V%s starting...", kProgramVersion);
    if (curl_global_init(CURL_GLOBAL_ALL) != 0)
        wxLogError("Global init failed");
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);

    InitLocale();
    AddCatalogs();
    std::setlocale(LC_NUMERIC, "C");
    wxLogMessage("System language:%s", m_locale.GetCanonicalName());

    if (!m_instanceLockReady)
        wxLogError("No private runtime folder for the instance lock: not checking for another instance");
    else if (m_instanceLock.IsAnotherRunning()) {
        RunSecondStart();
        return false;
    }

    StartWorker();
    HoldStartUpForTest("tray");
    m_trayIcon = new CTrayIcon;
    m_instanceWindow =
        std::make_unique<CInstanceWindow>(m_trayIcon->Frame(), [this] { return ShowFrameOnRequest(); });
    InstallTrayIcon();
    // The session may have ended while a message box was up.
    if (!m_trayIcon || m_trayIcon->IsExiting())
        return false;
    HoldStartUpForTest("show");
    FinishStartUp();
    return true;
}

void QV734WiFiApp::FinishStartUp()
{
    m_started = true;
    // An exit from here would destroy the windows before the event loop
    // runs, which then would never end: the loop carries a kept end out.
    if (m_sessionEndKept)
        CallAfter(&QV734WiFiApp::EndSession);
    else
        m_trayIcon->ShowFrame();
}

void QV734WiFiApp::OnSessionEndAsked()
{
    if (m_started)
        EndSession();
    else
        m_sessionEndKept = true; // carried out once start-up has built the exit
}

void QV734WiFiApp::HoldStartUpForTest(const char* point)
{
    const char* holdAt = std::getenv("QV_TEST_HOLD_STARTUP");
    if (!holdAt || std::strcmp(holdAt, point) != 0)
        return;
    std::fprintf(stderr, "start-up held at %s\n", point);
    while (!m_sessionEndKept) {
        Yield(true);
        wxMilliSleep(10);
    }
}

wxString QV734WiFiApp::ChooseLogFilePath(const wxString& directory, const wxDateTime& date)
{
    const wxString day = date.Format("%Y-%m-%d");
    wxString path = directory + "/" + wxString::Format("qv734wifiUtility-%s.log", day);
    // A link of that name, even a dangling one, is a taken name.
    for (int counter = 1; wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW); ++counter)
        path = directory + "/" + wxString::Format("qv734wifiUtility-%s-%d.log", day, counter);
    return path;
}

bool QV734WiFiApp::OpenLogFile(const wxString& dataDirectory)
{
    // Another start may take the chosen name before this one creates it: then
    // the next free name is chosen.
    wxFileOutputStream* stream = nullptr;
    for (int attempt = 0; attempt < kLogFileAttempts && !stream; ++attempt) {
        m_logFilePath = ChooseLogFilePath(dataDirectory, wxDateTime::Now());
        stream = CreatePrivateFile(m_logFilePath);
        if (!stream && errno != EEXIST)
            break;
    }
    const bool ok = stream != nullptr;
    if (!ok)
        std::fprintf(stderr, "qv734wifi-utility: cannot open log file %s\n",
                     static_cast<const char*>(m_logFilePath.utf8_str()));
    new CFileLog(stream); // becomes the active log target
    return ok;
}

void QV734WiFiApp::InitLocale()
{
    AddCatalogLookupPaths();
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(wxLocale::GetSystemLanguage());
    if (!info) {
        wxLogMessage("No system locale info, using ENGLISH...");
        if (!m_locale.Init(wxLANGUAGE_ENGLISH_UK, wxLOCALE_LOAD_DEFAULT))
            wxLogMessage("Locale init failed");
    } else if (info->LayoutDirection == wxLayout_RightToLeft) {
        wxLogMessage("No rtl locale support for %s, using ENGLISH...", info->CanonicalName);
        if (!m_locale.Init(wxLANGUAGE_ENGLISH_UK, wxLOCALE_LOAD_DEFAULT))
            wxLogMessage("Locale init failed");
    } else if (!m_locale.Init(info->Language, wxLOCALE_LOAD_DEFAULT)) {
        wxLogMessage("Locale init failed for %s", info->CanonicalName);
    }
}

void QV734WiFiApp::AddCatalogs()
{
    for (const char* catalog : {"std", "messages"})
        if (!m_locale.AddCatalog(catalog))
            wxLogMessage("Catalog failed to load.");
}

void QV734WiFiApp::RunSecondStart()
{
    if (CInstanceWindow::AskToShow(MainWindowTitle(), kFirstInstanceAnswerMs))
        return;
    wxMessageBox(wxString::Format(_("Another instance of %s is already running in the system tray! Application will exit."),
                                  kApplicationName),
                 _("Error"), wxOK | wxICON_ERROR, nullptr);
}

void QV734WiFiApp::InstallTrayIcon()
{
    // Without a tray host the icon is skipped; the main window stays the way in.
    if (!wxTaskBarIcon::IsAvailable())
        return;
    if (m_trayIcon->SetIcon(wxBitmapBundle(ResourceBitmap(kIconResource)), kApplicationName))
        wxLogMessage("Icon installed.");
    else
        wxMessageBox(_("Could not set icon."), "Message", wxOK | wxCENTRE);
}

bool QV734WiFiApp::ShowFrameOnRequest()
{
    if (!m_trayIcon || m_trayIcon->IsExiting())
        return false;
    m_trayIcon->ShowFrame();
    return true;
}

int QV734WiFiApp::OnExit()
{
    m_instanceWindow.reset();
    WaitForWorker();
    return wxApp::OnExit();
}

void QV734WiFiApp::WaitForWorker()
{
    if (!m_workerThread)
        return;
    if (!m_taskRunner.IsCancelled()) {
        ExitSignal().Cancel();
        while (!m_taskRunner.queue.IsEmpty()) {
            Yield(true);
            wxMilliSleep(10);
        }
        m_taskRunner.queue.Post(nullptr);
        while (!m_taskRunner.IsCancelled()) {
            wxMilliSleep(100);
            Yield(true);
        }
    }
    EndWorker();
}

void QV734WiFiApp::StartWorker()
{
    m_workerThread = new CWorkerThread(&m_taskRunner);
    if (m_workerThread->Run() != wxTHREAD_NO_ERROR) {
        delete m_workerThread;
        m_workerThread = nullptr;
    }
}

void QV734WiFiApp::EndWorker()
{
    // The runner reports itself ended just before its loop returns: the
    // thread still runs its last steps and the toolkit's thread exit then.
    if (!m_workerThread)
        return;
    m_workerThread->Wait();
    delete m_workerThread;
    m_workerThread = nullptr;
}

void QV734WiFiApp::CleanUp()
{
    m_instanceWindow.reset();
    curl_global_cleanup();
    wxImage::CleanUpHandlers();
    google::protobuf::ShutdownProtobufLibrary();
    delete wxLog::SetActiveTarget(nullptr);
    wxApp::CleanUp();
}

void QV734WiFiApp::EndSession()
{
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    query.SetEventObject(this);
    ProcessEvent(query);
    wxCloseEvent end(wxEVT_END_SESSION);
    end.SetEventObject(this);
    ProcessEvent(end);
}

void QV734WiFiApp::OnQueryEndSession(wxCloseEvent&)
{
    wxLogMessage("Query end session");
}

void QV734WiFiApp::OnEndSession(wxCloseEvent&)
{
    wxLogMessage("End session");
    if (m_trayIcon)
        m_trayIcon->Exit();
}
