/*
 * Runs a server-driven firmware update on the worker thread and reports how it ended through the
 * tray icon on the GUI thread. Run checks that the interface is free, opens it and sends one
 * firmware-update request with the app info; the server session does the rest. The exit hold taken
 * by HoldOffExit is released on every way out of Run, and again in the destructor.
 */
#include "FirmwareUpdateTask.h"

#include "CancelSignal.h"
#include "Exceptions.h"
#include "Link.h"
#include "Port.h"
#include "TrayIcon.h"
#include "upgradesrpc.pb.h"

#include <wx/intl.h>
#include <wx/log.h>

CFirmwareUpdateTask::~CFirmwareUpdateTask()
{
    EndExitHold();
}

void CFirmwareUpdateTask::HoldOffExit()
{
    // The atomic exchange pairs Hold and Release once each, however often either function is
    // called.
    if (!m_holdingExit.exchange(true))
        DeviceExitSignal().Hold();
}

void CFirmwareUpdateTask::EndExitHold()
{
    if (m_holdingExit.exchange(false))
        DeviceExitSignal().Release();
}

bool CFirmwareUpdateTask::Run()
{
    auto reach = [](CPort& port, CLink&) {
        port.Open();
        port.SetTimeout(kReadTimeoutMs);
    };
    auto exchange = [this](CLink& link) {
        lumorarpc::pbRequest request;
        request.set_type(lumorarpc::pbRequest::EFWUpdate);
        FillAppInfo(request.mutable_appinfo());
        lumorarpc::pbResponse response;
        RunServerSession(link, request, response);
    };
    bool done = false;
    try {
        done = CheckInterfaceFree() && RunOnDevice(reach, exchange);
    } catch (...) {
        EndExitHold();
        throw;
    }
    EndExitHold();
    return done;
}

void CFirmwareUpdateTask::OnSuccess()
{
    m_failed = false;
    SetInFlight(false);
    if (!m_trayIcon || m_trayIcon->IsExiting())
        return;
    m_trayIcon->ShowFrame();
    m_trayIcon->ShowUpdateDialog(_("Firmware upgrade completed."), true);
}

void CFirmwareUpdateTask::OnFailure()
{
    m_failed = true;
    SetInFlight(false);
    // The exit's own cut of the session is no failure to show.
    if (!m_trayIcon || m_trayIcon->IsExiting())
        return;
    // Without a tray icon the hidden main window would have no way back.
    if (!m_trayIcon->IsIconInstalled())
        m_trayIcon->ShowFrame();
    m_trayIcon->ShowUpdateDialog(m_errorText, true);
}
