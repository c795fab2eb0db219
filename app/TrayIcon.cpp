#include "TrayIcon.h"

#include "AboutDlg.h"
#include "AppInfo.h"
#include "CancelSignal.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "ModalDialogTracker.h"
#include "QV734WiFiApp.h"
#include "WiFiDiagnostics.h"
#include "platform/MenuActivation.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/menu.h>

namespace {

constexpr int kDeferredExitTimerId = 10590; // clear of the window, menu, timer and runner event ids
constexpr int kRetryMs = 50; // how soon a deferred exit or menu choice looks again
constexpr int kHeldMenuChoiceTimerId = 10591;

bool EventLoopIsYielding()
{
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return loop && loop->IsYielding();
}

// Work that yields or destroys windows waits while a yield or a modal box runs.
bool MustWait()
{
    return EventLoopIsYielding() || CModalDialogTracker::AnyShown();
}

void YieldToEventLoop()
{
    wxTheApp->Yield(true);
}

} // namespace

wxBEGIN_EVENT_TABLE(CTrayIcon, wxTaskBarIcon)
    EVT_MENU(CTrayIcon::ID_FIND_DEVICES, CTrayIcon::OnMenuFindDevices)
    EVT_MENU(CTrayIcon::ID_WIFI_TESTS, CTrayIcon::OnMenuWiFiTests)
    EVT_MENU(CTrayIcon::ID_EXIT, CTrayIcon::OnMenuExit)
    EVT_MENU(CTrayIcon::ID_ABOUT, CTrayIcon::OnMenuAbout)
#ifdef __WXGTK__
    // GTK's status icon reports a left click as a press only, never a release.
    EVT_TASKBAR_LEFT_DOWN(CTrayIcon::OnLeftUp)
#else
    EVT_TASKBAR_LEFT_UP(CTrayIcon::OnLeftUp)
#endif
    EVT_TIMER(kDeferredExitTimerId, CTrayIcon::OnDeferredExit)
    EVT_TIMER(kHeldMenuChoiceTimerId, CTrayIcon::OnHeldMenuChoices)
wxEND_EVENT_TABLE()


CTrayIcon::CTrayIcon()
    : wxTaskBarIcon(wxTBI_DEFAULT_TYPE), m_frame(nullptr), m_aboutDialog(nullptr), m_updateDialog(nullptr),
      m_wifiTestsWindow(nullptr), m_exiting(false), m_deferredExit(this, kDeferredExitTimerId),
      m_menuChoiceDelivered(false), m_heldMenuChoiceTimer(this, kHeldMenuChoiceTimerId)
{
    CModalDialogTracker::Install();
    Init();
}

CTrayIcon::~CTrayIcon()
{
    m_deferredExit.Stop();
    m_heldMenuChoiceTimer.Stop();
    if (wxTheApp)
        wxGetApp().TaskRunner().Unbind(wxEVT_BUTTON, &CTrayIcon::OnProgressEvent, this, ID_UPDATE_PROGRESS);
    if (wxTheApp && wxGetApp().TrayIcon() == this)
        wxGetApp().ForgetTrayIcon();
}

void CTrayIcon::Init()
{
    m_aboutDialog = nullptr;
    m_updateDialog = nullptr;
    m_wifiTestsWindow = nullptr;
    m_frame = new MainFrame(_("QV-734wifi Config Utility"), wxSize(600, 600));
    m_frame->SetTrayIcon(this);
    m_exiting = false;
    for (CUpdateServerTask* task : {static_cast<CUpdateServerTask*>(&m_updateCheckTask),
                                    static_cast<CUpdateServerTask*>(&m_firmwareUpdateTask)}) {
        task->SetTrayIcon(this);
        task->SetProgressEventTarget(&wxGetApp().TaskRunner());
    }
    wxGetApp().TaskRunner().Bind(wxEVT_BUTTON, &CTrayIcon::OnProgressEvent, this, ID_UPDATE_PROGRESS);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { StartUpdateCheck(); }, ID_CHECK_FOR_UPDATES);
}

wxMenu* CTrayIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu;
    menu->Append(ID_FIND_DEVICES, _("&Find devices"), wxEmptyString);
    menu->Append(ID_CHECK_FOR_UPDATES, _("&Check for updates"), wxEmptyString);
    menu->Append(ID_WIFI_TESTS, _("&WiFi tests"), wxEmptyString);
    menu->Append(ID_ABOUT, _("&About"), wxEmptyString);
    menu->AppendSeparator();
    menu->Append(ID_EXIT, _("E&xit"), wxEmptyString);
    m_menuChoiceDelivered = false;
    WatchMenuActivations(*menu, [this](int id) { AfterMenuActivation(id); });
    return menu;
}

bool CTrayIcon::TryBefore(wxEvent& event)
{
    if (event.GetEventType() == wxEVT_MENU)
        m_menuChoiceDelivered = true;
    return wxTaskBarIcon::TryBefore(event);
}

// Runs once the toolkit has handled a choice of the menu, or dropped it (it
// does while a modal box is up): a dropped Exit goes on at once, as the exit
// knows how to end a box; any other choice waits for the box to be answered.
void CTrayIcon::AfterMenuActivation(int id)
{
    const bool delivered = m_menuChoiceDelivered;
    m_menuChoiceDelivered = false;
    if (delivered || ExitPending())
        return;
    if (id == ID_EXIT) {
        Exit();
        return;
    }
    m_heldMenuChoices.push_back(id);
    if (!m_heldMenuChoiceTimer.IsRunning())
        m_heldMenuChoiceTimer.StartOnce(kRetryMs);
}

void CTrayIcon::OnHeldMenuChoices(wxTimerEvent&)
{
    if (ExitPending()) {
        m_heldMenuChoices.clear();
        return;
    }
    if (MustWait()) {
        m_heldMenuChoiceTimer.StartOnce(kRetryMs);
        return;
    }
    const std::vector<int> choices = std::move(m_heldMenuChoices);
    m_heldMenuChoices.clear();
    for (int id : choices) {
        wxCommandEvent choice(wxEVT_MENU, id);
        choice.SetEventObject(this);
        ProcessEvent(choice);
        if (ExitPending())
            break;
    }
}

void CTrayIcon::ShowFrame()
{
    wxLogMessage("%s", _("Showing frame."));
    if (!m_frame)
        return;
    m_frame->Iconize(false);
    m_frame->SetFocus();
    m_frame->Raise();
    m_frame->Show(true);
    m_frame->Maximize(false);
}

void CTrayIcon::Exit()
{
    if (m_exiting)
        return;
    // Yielding again from inside a yield is refused by the toolkit, so an exit
    // asked for during one (a scan's wait, say) runs once that yield returns;
    // one asked for under a modal box runs once the box is gone, so that the
    // box's parent is not destroyed under it. The identify failure box only
    // reports, so it is closed rather than waited for.
    if (MustWait()) {
        if (m_frame)
            m_frame->CloseIdentifyFailureBox();
        if (!m_deferredExit.IsRunning())
            m_deferredExit.StartOnce(kRetryMs);
        return;
    }
    m_exiting = true;
    m_deferredExit.Stop();
    m_heldMenuChoiceTimer.Stop();
    m_heldMenuChoices.clear();
    if (m_wifiTestsWindow) {
        m_wifiTestsWindow->Destroy();
        m_wifiTestsWindow = nullptr;
    }
    wxLogMessage("Exiting system tray.");
    // The worker's long waits (a server's pause, a quiet server, the device's
    // restart) end now rather than hold up the exit.
    ExitSignal().Cancel();
    WaitForQueueToDrain();
    StopWorker();
    if (m_frame) {
        m_frame->Shutdown();
        m_frame = nullptr;
    }
    if (m_aboutDialog) {
        m_aboutDialog->Destroy();
        m_aboutDialog = nullptr;
    }
    if (m_updateDialog) {
        m_updateDialog->Destroy();
        m_updateDialog = nullptr;
    }
    RemoveIcon();
    Destroy();
    // Deferred deletions happen at idle time, which a quiet loop (an exit from
    // a signal, say) may never reach without being woken.
    wxWakeUpIdle();
}

void CTrayIcon::WaitForQueueToDrain()
{
    CTaskRunner& runner = wxGetApp().TaskRunner();
    while (!runner.queue.IsEmpty()) {
        YieldToEventLoop();
        wxMilliSleep(10);
    }
}

void CTrayIcon::StopWorker()
{
    CTaskRunner& runner = wxGetApp().TaskRunner();
    runner.queue.Post(nullptr);
    while (!runner.IsCancelled()) {
        wxMilliSleep(100);
        YieldToEventLoop();
    }
    wxGetApp().EndWorker();
    // The last completion may have been queued just before the worker ended:
    // it runs now, while the windows it may touch still exist.
    wxTheApp->ProcessPendingEvents();
}

void CTrayIcon::OnMenuFindDevices(wxCommandEvent&)
{
    ShowFrame();
}

void CTrayIcon::OnMenuExit(wxCommandEvent&)
{
    Exit();
}

void CTrayIcon::OnLeftUp(wxTaskBarIconEvent&)
{
    ShowFrame();
}

void CTrayIcon::OnDeferredExit(wxTimerEvent&)
{
    Exit();
}
