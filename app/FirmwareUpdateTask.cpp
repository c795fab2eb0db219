#include "FirmwareUpdateTask.h"

#include "Exceptions.h"
#include "Link.h"
#include "MainFrame.h"
#include "Port.h"
#include "TrayIcon.h"
#include "upgradesrpc.pb.h"

#include <wx/intl.h>
#include <wx/log.h>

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
    return CheckInterfaceFree() && RunOnDevice(reach, exchange);
}

void CFirmwareUpdateTask::OnSuccess()
{
    m_failed = false;
    SetInFlight(false);
    if (!m_trayIcon)
        return;
    ReleaseWindow();
    m_trayIcon->ShowFrame();
    m_trayIcon->ShowUpdateDialog(_("Firmware upgrade completed."), true);
}

void CFirmwareUpdateTask::OnFailure()
{
    m_failed = true;
    SetInFlight(false);
    if (!m_trayIcon)
        return;
    ReleaseWindow();
    // Without a tray icon the hidden main window would have no way back.
    if (!m_trayIcon->IsIconInstalled())
        m_trayIcon->ShowFrame();
    m_trayIcon->ShowUpdateDialog(m_errorText, true);
}

void CFirmwareUpdateTask::ReleaseWindow()
{
    if (MainFrame* frame = m_trayIcon->Frame())
        frame->Release(MainFrame::EHoldFirmwareUpdate);
}
