#include "MainFrame.h"

#include "AppInfo.h"
#include "DiscoveryReply.h"
#include "DottedAddress.h"
#include "Exceptions.h"
#include "Link.h"
#include "TrayIcon.h"
#include "UdpPort.h"
#include "platform/CloseRequest.h"
#include "platform/EndOfSession.h"
#include "platform/MessageDialogEnd.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cerrno>
#include <sys/socket.h>

namespace {

constexpr unsigned short kDiscoveryPort = 2777;
constexpr unsigned short kDevicePort = 777;
constexpr int kScanRepeatMs = 500;
constexpr size_t kReplyBufferSize = 512;
// Datagrams read per socket event at most, so that a flood leaves the GUI room.
constexpr unsigned kRepliesPerWake = 256;

void SendProbeTo(wxDatagramSocket* socket, wxIPV4address& destination)
{
    if (!socket) {
        wxLogMessage("Socket is NULL.");
        return;
    }
    destination.Service(kDevicePort);
    if (!socket->IsOk()) {
        wxLogMessage("Socket not OK.");
        return;
    }
    socket->SendTo(destination, CDiscoveryReply::kRequest, sizeof CDiscoveryReply::kRequest);
    if (socket->Error())
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(socket->LastError()));
}

} // namespace

void MainFrame::CreateDiscoverySocket()
{
    wxIPV4address local;
    local.AnyAddress();
    local.Service(kDiscoveryPort);
    // Its reads and sends never wait: a waiting toolkit call on the GUI thread
    // runs the event loop inside it, where the window can be shut down.
    m_discoverySocket = new wxDatagramSocket(local, wxSOCKET_NOWAIT);
    if (!m_discoverySocket->IsOk()) {
        wxLogError("Failed to create socket.");
        return;
    }
    const int enable = 1;
    if (!m_discoverySocket->SetOption(SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable))
        wxLogError("Socket option failed.");
    m_discoverySocket->SetEventHandler(*this, ID_SOCKET);
    m_discoverySocket->SetNotify(wxSOCKET_INPUT_FLAG);
    m_discoverySocket->Notify(true);
    wxLogMessage("Socket setup OK.");
}

void MainFrame::EndLanScanRound()
{
    if (m_listFullDrops > 0)
        wxLogWarning("Device list full: %u replies dropped.", m_listFullDrops);
    if (m_listedAddressDrops > 0)
        wxLogWarning("Other serial numbers from listed addresses: %u replies dropped.", m_listedAddressDrops);
    m_listFullDrops = 0;
    m_listedAddressDrops = 0;
}

void MainFrame::StartLanScan()
{
    EndLanScanRound();
    m_deviceList->Clear();
    m_listedEntries.clear();
    m_listedAddresses.clear();
    m_deviceChosen = false;
    wxLogMessage("Starting scan.");
    SendBroadcastProbe(m_discoverySocket);
    SendUnicastProbe(m_ipAddressLabel->GetLabel(), m_discoverySocket);
    StartScanRepeatTimer(kScanRepeatMs);
}

void MainFrame::OnScanRepeatTimer(wxTimerEvent&)
{
    SendBroadcastProbe(m_discoverySocket);
    SendUnicastProbe(m_ipAddressLabel->GetLabel(), m_discoverySocket);
}

void MainFrame::SendBroadcastProbe(wxDatagramSocket* socket)
{
    wxIPV4address destination;
    destination.BroadcastAddress();
    SendProbeTo(socket, destination);
}

void MainFrame::SendUnicastProbe(const wxString& host, wxDatagramSocket* socket)
{
    if (host.empty() || host == TranslateUtf8("Connecting…"))
        return;
    // Only an address goes to the socket, which would look a name up.
    if (!IsDottedIPv4(host))
        return;
    wxIPV4address destination;
    destination.Hostname(host);
    SendProbeTo(socket, destination);
}

void MainFrame::OnSocketEvent(wxSocketEvent&)
{
    // After the shutdown the last round has been reported: nothing more is listed.
    if (!m_discoverySocket || m_closing)
        return;
    // Empty the receive buffer while it has datagrams, before a burst overflows it.
    for (unsigned n = 0; n < kRepliesPerWake; ++n)
        if (!ReceiveReply())
            return;
}

// Reads and handles one datagram; false when there was none or on a receive
// error. The kernel can announce a datagram and then drop it as it is read
// (a bad checksum): the read finds nothing then.
bool MainFrame::ReceiveReply()
{
    unsigned char buffer[kReplyBufferSize];
    wxIPV4address sender;
    errno = 0;
    m_discoverySocket->RecvFrom(sender, buffer, sizeof buffer);
    const int savedErrno = errno;
    const wxSocketError error = m_discoverySocket->LastError();
    const wxUint32 count = m_discoverySocket->LastCount();
    // A read that would have waited ends without an error and without a byte.
    if (count == 0 && (error == wxSOCKET_NOERROR || error == wxSOCKET_WOULDBLOCK))
        return false;
    // The toolkit reports an empty datagram as an I/O error; it is only a short reply.
    const bool empty = count == 0 && error == wxSOCKET_IOERR && savedErrno == 0;
    if (error != wxSOCKET_NOERROR && !empty) {
        wxLogError("Socket rcv error.");
        return false;
    }
    CDiscoveryReply reply;
    switch (reply.Parse(buffer, count)) {
    case CDiscoveryReply::Verdict::ChecksumFailed:
        wxLogError("Checksum failed");
        return true;
    case CDiscoveryReply::Verdict::Malformed:
    case CDiscoveryReply::Verdict::InvalidResponse:
        wxLogError("Invalid response");
        return true;
    case CDiscoveryReply::Verdict::OtherRange:
        return true;
    case CDiscoveryReply::Verdict::Accepted:
        break;
    }
    // The sender's own address, never anything the payload says.
    const wxString address = sender.IPAddress();
    const wxString entry = reply.EntryText(address);
    // The sets keep the checks cheap on the GUI thread however busy the LAN is.
    const wxString key = entry.Lower();
    if (m_listedEntries.count(key) == 0) {
        // A device has one address: a host answering with many serial numbers
        // must not crowd the others out.
        if (m_listedAddresses.count(address) != 0) {
            ++m_listedAddressDrops;
            return true;
        }
        if (m_listedEntries.size() >= kDeviceListLimit) {
            ++m_listFullDrops;
            return true;
        }
        m_listedEntries.insert(key);
        m_listedAddresses.insert(address);
        m_deviceList->Append(entry);
    }
    // A late reply must not move the user's choice to another device.
    if (!m_deviceChosen)
        m_deviceList->SetSelection(0);
    m_identifyButton->Enable();
    m_webAppButton->Enable();
    return true;
}

wxString MainFrame::GetSelectedDeviceIp(const wxString& entry)
{
    const size_t colon = entry.find(':');
    if (colon == wxString::npos)
        return wxEmptyString;
    return entry.Mid(colon + 2);
}

wxString MainFrame::SelectedDeviceAddress() const
{
    if (m_deviceList->GetSelection() == wxNOT_FOUND)
        return wxEmptyString;
    const wxString address = GetSelectedDeviceIp(m_deviceList->GetStringSelection());
    return IsDottedIPv4(address) ? address : wxString();
}

void MainFrame::OnDeviceListSelect(wxCommandEvent&)
{
    m_deviceChosen = m_deviceList->GetSelection() != wxNOT_FOUND;
    const bool entry = !m_deviceList->GetStringSelection().empty();
    m_identifyButton->Enable(entry);
    m_webAppButton->Enable(entry);
}

void MainFrame::OpenSelectedWebApp()
{
    const wxString address = SelectedDeviceAddress();
    if (!address.empty())
        OpenUrlInBrowser("http://" + address);
}

void MainFrame::OnOpenWebApp(wxCommandEvent&)
{
    OpenSelectedWebApp();
}

void MainFrame::OnDeviceListDClick(wxCommandEvent&)
{
    OpenSelectedWebApp();
}

void MainFrame::OnIdentifyDevice(wxCommandEvent&)
{
    // A click that waited while an identify read held the window must not
    // make the device beep once the user has asked to quit.
    if (ExitAsked())
        return;
    const wxString address = SelectedDeviceAddress();
    if (address.empty())
        return;
    bool failed = false;
    {
        CUdpPort port;
        port.SetPeer(address.utf8_str());
        try {
            port.Open();
            CLink link;
            link.SetPort(&port);
            link.Identify();
        } catch (kzrutil::Exception& e) {
            wxLogError("%s", wxString(e.getMessage()));
            failed = true;
        }
    }
    // The port is closed before the box, so it holds no socket while the user reads.
    if (failed)
        ShowIdentifyFailure();
}

bool MainFrame::ExitAsked() const
{
    return m_closing || (m_trayIcon && m_trayIcon->ExitPending());
}

void MainFrame::ShowIdentifyFailure()
{
    // An end of the session or a close of this window asked for during the
    // read has waited for it: it goes on now, and no box is opened to hold it
    // up. The user's clicks and keys that waited too stay queued.
    TakeCaughtEndOfSessionSignals();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && !loop->IsYielding())
        loop->YieldFor(wxEVT_CATEGORY_UI);
    if (ExitAsked())
        return;
    wxMessageDialog box(this, _("Failed to send identify command"), _("Error"), wxOK | wxCENTRE | wxICON_INFORMATION);
    m_identifyFailureBox = &box;
    {
        // The box's grab makes GTK drop this window's close: it is taken
        // here, closes the box, and is carried out once the box is gone.
        CCloseRequestWatch closeUnderTheBox(*this, [this] {
            CloseIdentifyFailureBox();
            return true;
        });
        box.ShowModal();
        m_identifyFailureBox = nullptr;
        if (!closeUnderTheBox.Taken())
            return;
    }
    Close();
}

void MainFrame::CloseIdentifyFailureBox()
{
    if (m_identifyFailureBox)
        EndMessageDialog(*m_identifyFailureBox);
}

void MainFrame::OnRefreshDeviceList(wxCommandEvent&)
{
    if (NetworkAlive())
        StartLanScan();
    else
        wxLogMessage("No network available");
}
