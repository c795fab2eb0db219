#pragma once

#include "GuiProgressSink.h"
#include "ServerSessionTask.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CLink;
class CPort;
class CTrayIcon;
struct CUpdateServerSettings;

// A server session run as a task of the tray icon, on the update server the
// settings name, reporting progress to the GUI thread.
class CUpdateServerTask : public CServerSessionTask {
public:
    static constexpr int kProgressEventId = 10503;
    using PortFactory = std::function<std::unique_ptr<CPort>()>;

    CUpdateServerTask();

    std::string GetServerUrl() override;
    std::string GetUserAgent() override;
    std::string GetAppVersion() override;
    std::string GetLanguage() override;

    void SetTrayIcon(CTrayIcon* trayIcon) { m_trayIcon = trayIcon; }
    void SetProgressEventTarget(wxEvtHandler* target) { m_eventTarget = target; }
    wxEvtHandler* ProgressEventTarget() const { return m_eventTarget; }
    // Set on the GUI thread before the task is queued.
    void Configure(const CUpdateServerSettings& settings);

    // Queued or running: set when the tray icon queues the task, cleared by
    // its completion, both on the GUI thread.
    bool IsInFlight() const { return m_inFlight; }
    void SetInFlight(bool inFlight) { m_inFlight = inFlight; }
    // A quiet task reports no progress.
    bool IsQuiet() const { return m_quiet; }
    bool Failed() const { return m_failed; }
    const wxString& ErrorText() const { return m_errorText; }

    // The device port every run opens; tests substitute the simulated
    // interface. Null restores the USB port.
    static void SetPortFactory(PortFactory factory);

protected:
    std::unique_ptr<CPort> CreatePort();
    // Error text := text; logged at error level.
    void Fail(const wxString& text);
    // The first step of both tasks: false (with the error text) while the
    // maker's PC application holds the interface.
    bool CheckInterfaceFree();
    // Opens a port on the device and runs the two steps on it, closing it on
    // every path: a failed reach means no device, a failed exchange shows
    // its own error.
    bool RunOnDevice(const std::function<void(CPort&, CLink&)>& reach, const std::function<void(CLink&)>& exchange);

    CTrayIcon* m_trayIcon = nullptr;
    std::atomic<bool> m_quiet{false};

private:
    CGuiProgressSink m_guiProgressSink;
    std::string m_host;
    bool m_inFlight = false;
};

// The no-device text both update tasks show.
wxString NoDeviceText();
