// The tray icon's update check and firmware update flows.
#include "TrayIcon.h"

#include "AppInfo.h"
#include "DeviceText.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "UpdateServerSettings.h"
#include "platform/Notification.h"

#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/utils.h>

namespace {

// How long the balloon shown for an update found by a silent check stays up, passed to
// ShowNotification.
constexpr int kBalloonTimeoutMs = 15000;
// OnUpdateDialogLink compares the clicked href with this link and with kUpdateButtonLink, and both
// start the firmware update.
const char* const kFirmwareUpdateLink = "appevt:fwupdate";
const char* const kUpdateButtonLink = "mybutton://2000";

// Escapes the text, so that error or status text taken as plain text shows as written in the HTML
// dialog.
wxString TextPage(const wxString& text)
{
    return "<html><body>" + EscapeHtml(text) + "</body></html>";
}

// Does nothing when there is no dialog, no OK child, or the OK child is not a wxButton.
void RelabelOk(wxDialog* dialog, const wxString& label)
{
    if (auto* ok = dynamic_cast<wxButton*>(dialog ? dialog->FindWindow(wxID_OK) : nullptr))
        ok->SetLabel(label);
}

} // namespace

// Without a main frame the store is null, so the task gets the built-in host and no extra
// certificate.
void CTrayIcon::ConfigureUpdateTask(CUpdateServerTask& task)
{
    task.Configure(CUpdateServerSettings::Read(m_frame ? m_frame->ConfigStore() : nullptr));
}

// Three cases: nothing in flight queues a new check; a silent check in flight is taken over as a
// manual one; a manual check in flight makes this call return without doing anything.
void CTrayIcon::StartUpdateCheck()
{
    if (m_exiting)
        return;
    CUpdateCheckTask& task = m_updateCheckTask;
    const bool inFlight = task.IsInFlight();
    // A second run over the same task object would overlap the first's
    // completion; a manual check during a silent one makes it a manual one.
    if (inFlight && !task.IsSilent())
        return;
    // A silent check in flight already took this hold in StartSilentUpdateCheck, and
    // OnUpdateCheckDone releases it once, so it is taken again only for a new run.
    if (!inFlight && m_frame)
        m_frame->Hold(MainFrame::EHoldUpdateCheck, true, true);
    ShowUpdateDialog(TranslateUtf8("Connecting…"), false);
    if (m_updateDialog)
        m_updateDialog->SetTitle(_("Check for updates"));
    if (inFlight) {
        // Clearing silent also clears quiet, so the running check's remaining progress and its
        // result now reach the dialog shown above.
        task.SetSilent(false);
        return;
    }
    ConfigureUpdateTask(task);
    task.SetInFlight(true);
    // The worker runs the task, and its OnSuccess or OnFailure clears the in-flight flag and calls
    // OnUpdateCheckDone.
    wxGetApp().TaskRunner().queue.Post(&task);
}

void CTrayIcon::StartSilentUpdateCheck()
{
    // A silent check is never queued behind other work: it is skipped while the runner is busy or
    // a check is in flight.
    if (m_exiting || wxGetApp().TaskRunner().IsBusy() || m_updateCheckTask.IsInFlight())
        return;
    CUpdateCheckTask& task = m_updateCheckTask;
    task.SetSilent(true);
    if (m_frame)
        m_frame->Hold(MainFrame::EHoldUpdateCheck, true, true);
    ConfigureUpdateTask(task);
    task.SetInFlight(true);
    wxGetApp().TaskRunner().queue.Post(&task);
}

void CTrayIcon::OnUpdateCheckDone(CUpdateCheckTask& task)
{
    // The hold is released before the exit test, so it is let go even when the result arrives
    // during the exit.
    if (m_frame)
        m_frame->Release(MainFrame::EHoldUpdateCheck);
    if (m_exiting)
        return;
    const bool available = !task.Failed() && task.UpdateAvailable();
    const wxString page = task.Response().has_updateresponse()
                              ? wxString::FromUTF8(task.Response().updateresponse().updatehtml())
                              : wxString();
    // A silent check shows nothing unless an update is offered; either way the task goes back to
    // manual for its next run.
    if (task.IsSilent()) {
        task.SetSilent(false);
        if (!available)
            return;
        ShowNotification(wxEmptyString, _("QV-734wifi update available"), kBalloonTimeoutMs);
        ShowUpdateDialog(page, true);
        // ShowUpdateDialog always creates a new dialog, so the pointer is set here.
        m_updateDialog->SetTitle(_("QV-734wifi update available"));
        // With an update on offer the button becomes Cancel; it still closes the dialog, as OK and
        // Cancel share OnUpdateDialogButton.
        RelabelOk(m_updateDialog, _("Cancel"));
        return;
    }
    wxString html;
    // Failure wins over any response; a reply without an update response gets the fixed
    // unknown-response text.
    if (task.Failed())
        html = TextPage(task.ErrorText());
    else if (task.Response().has_updateresponse())
        html = page;
    else
        html = TextPage(_("Unknown response from server."));
    ShowUpdateDialog(html, true);
    m_updateDialog->SetTitle(_("Check for updates"));
    if (available)
        RelabelOk(m_updateDialog, _("Cancel"));
}

void CTrayIcon::ShowUpdateDialog(const wxString& html, bool showOk)
{
    // Destroy removes the old dialog at idle time, so it can still send events until then, and the
    // close handler below checks for this.
    if (m_updateDialog)
        m_updateDialog->Destroy();
    m_updateDialog = new CHtmlDialog(nullptr, wxEmptyString, wxSize(400, 300));
    m_updateDialog->Bind(wxEVT_BUTTON, &CTrayIcon::OnUpdateDialogButton, this, wxID_OK);
    m_updateDialog->Bind(wxEVT_BUTTON, &CTrayIcon::OnUpdateDialogButton, this, wxID_CANCEL);
    m_updateDialog->Bind(wxEVT_HTML_LINK_CLICKED, &CTrayIcon::OnUpdateDialogLink, this, CHtmlDialog::ID_HTML_WINDOW);
    // The title bar's close: with its buttons hidden the toolkit would only
    // hide the dialog, and this held, hidden window would take the next
    // answer or progress out of sight. An earlier dialog is already going.
    m_updateDialog->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // The close of a replaced dialog that has not yet gone must not close its successor, so
        // only the current dialog's close is acted on.
        if (event.GetEventObject() == m_updateDialog)
            CloseUpdateDialog();
    });
    // Dialogs for connecting and for firmware progress hide OK, leaving only the title bar's
    // close.
    if (!showOk)
        if (wxWindow* ok = m_updateDialog->FindWindow(wxID_OK))
            ok->Hide();
    m_updateDialog->SetHtml(html);
    m_updateDialog->Centre(wxBOTH);
    m_updateDialog->Show(true);
}

void CTrayIcon::OnUpdateDialogButton(wxCommandEvent&)
{
    CloseUpdateDialog();
}

void CTrayIcon::CloseUpdateDialog()
{
    if (m_updateDialog)
        m_updateDialog->Destroy();
    m_updateDialog = nullptr;
}

void CTrayIcon::OnUpdateDialogLink(wxHtmlLinkEvent& event)
{
    const wxString target = event.GetLinkInfo().GetHref();
    // Every link with the "appevt:" prefix is used up here, even an unknown one; only the firmware
    // link acts.
    if (target.StartsWith("appevt:")) {
        if (target == kFirmwareUpdateLink)
            StartFirmwareUpdate();
        return;
    }
    if (target == kUpdateButtonLink) {
        StartFirmwareUpdate();
        return;
    }
    // Any other link goes on to the HTML window's default handling.
    event.Skip();
}

void CTrayIcon::StartFirmwareUpdate()
{
    // A second request while the upgrade is queued or running, or one made during the exit, is
    // ignored.
    if (m_exiting || m_firmwareUpdateTask.IsInFlight())
        return;
    // The link's own dialog goes: destroyed later, at idle time, so the
    // handler that called here may still finish with it.
    if (m_updateDialog)
        m_updateDialog->Destroy();
    // Cleared first so that ShowUpdateDialog below does not destroy the same dialog a second time.
    m_updateDialog = nullptr;
    if (m_frame)
        m_frame->Hide();
    ConfigureUpdateTask(m_firmwareUpdateTask);
    m_firmwareUpdateTask.SetInFlight(true);
    m_firmwareUpdateTask.HoldOffExit();
    wxGetApp().TaskRunner().queue.Post(&m_firmwareUpdateTask);
    // The OK button is hidden, and OnProgressEvent later writes each progress step into this
    // dialog.
    ShowUpdateDialog(TranslateUtf8("Firmware upgrade in progress, do not unplug the interface…"), false);
}

void CTrayIcon::OnProgressEvent(wxCommandEvent& event)
{
    // During the exit a firmware update's progress still shows in its dialog,
    // but no dialog is opened.
    if (m_exiting && !m_updateDialog)
        return;
    wxString html = event.GetString();
    // A positive total adds a progress bar: text "Step", total 200 and position 50 give
    // "Step<br><progress id='1' max='200' pos='50'/>".
    if (event.GetExtraLong() > 0)
        html += wxString::Format("<br><progress id='1' max='%ld' pos='%d'/>", event.GetExtraLong(), event.GetInt());
    // Progress reuses the open dialog, and opens one without OK only when none is shown.
    if (m_updateDialog)
        m_updateDialog->SetHtml(html);
    else
        ShowUpdateDialog(html, false);
}
