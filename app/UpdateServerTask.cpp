/*
 * Base of both update tasks. It provides the server URL, user agent, version and language for the
 * session, and holds the host and certificate set by Configure. It also opens the device port,
 * through a factory that can be replaced, and runs the two device steps. Failures leave their text
 * in the error text for the tray icon to show.
 */
#include "UpdateServerTask.h"

#include "AppInfo.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "Link.h"
#include "platform/PcApplication.h"
#include "QV734WiFiApp.h"
#include "UpdateServer.h"
#include "UpdateServerSettings.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <mutex>

namespace {

// The factory can be swapped by SetPortFactory while runs call CreatePort, so both go through this
// lock.
std::mutex g_portFactoryLock;
CUpdateServerTask::PortFactory g_portFactory;

std::unique_ptr<CPort> OpenUsbPort()
{
    auto port = std::make_unique<CHidPort>();
    port->vendorId = kInterfaceVendorId;
    port->productId = kInterfaceProductId;
    return port;
}

} // namespace

CUpdateServerTask::CUpdateServerTask() : m_guiProgressSink(*this)
{
    // Progress goes to the member sink, which is built before this body runs; the host stays the
    // built-in one until Configure.
    SetProgressSink(&m_guiProgressSink);
    m_host = DefaultUpdateServerHost();
}

std::string CUpdateServerTask::GetServerUrl()
{
    return UpdateServerUrl(m_host);
}

std::string CUpdateServerTask::GetUserAgent()
{
    return "QV734 WiFi";
}

std::string CUpdateServerTask::GetAppVersion()
{
    return kProgramVersion;
}

std::string CUpdateServerTask::GetLanguage()
{
    // Computed once, on the worker, from the locale set at start-up.
    static std::once_flag once;
    static std::string language;
    std::call_once(once, [] { language = wxGetApp().Locale().GetCanonicalName().utf8_string(); });
    return language;
}

void CUpdateServerTask::Configure(const CUpdateServerSettings& settings)
{
    m_host = settings.host;
    SetTrustedCertificate(settings.trustedCertificate);
}

void CUpdateServerTask::SetPortFactory(PortFactory factory)
{
    std::lock_guard<std::mutex> lock(g_portFactoryLock);
    g_portFactory = std::move(factory);
}

std::unique_ptr<CPort> CUpdateServerTask::CreatePort()
{
    std::lock_guard<std::mutex> lock(g_portFactoryLock);
    // An empty factory gives the HID port with the interface's vendor and product ids.
    return g_portFactory ? g_portFactory() : OpenUsbPort();
}

void CUpdateServerTask::Fail(const wxString& text)
{
    m_errorText = text;
    wxLogError("%s", text);
}

bool CUpdateServerTask::CheckInterfaceFree()
{
    // True unless the PC application is running; then the run stops with the in-use text and is
    // only logged at message level.
    if (!IsPcApplicationRunning())
        return true;
    m_errorText = _("The QV-734wifi interface is in use by the QV-734 PC Application");
    wxLogMessage("QV-734 is running");
    return false;
}

// The reach step runs first and the exchange step only after it succeeds.
bool CUpdateServerTask::RunOnDevice(const std::function<void(CPort&, CLink&)>& reach,
                                    const std::function<void(CLink&)>& exchange)
{
    std::unique_ptr<CPort> port = CreatePort();
    CLink link;
    link.SetPort(port.get());
    try {
        reach(*port, link);
    } catch (kzrutil::Throwable& e) {
        // Any failure while reaching the device shows the no-device text, and the exception's own
        // text goes only to the log.
        m_errorText = NoDeviceText();
        wxLogError("%s", wxString::FromUTF8(e.what()));
        port->Close();
        return false;
    }
    try {
        exchange(link);
    } catch (kzrutil::Throwable& e) {
        // An exchange failure shows the exception's own text to the user.
        Fail(wxString::FromUTF8(e.what()));
        port->Close();
        return false;
    }
    port->Close();
    return true;
}

// Shared by both tasks.
wxString NoDeviceText()
{
    return _("No QV-734wifi device is currently connected to a USB port.\nPlease connect a device to the USB port in "
             "order to check for updates.");
}
