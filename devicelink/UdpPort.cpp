#include "UdpPort.h"

#include "Exceptions.h"
#include "ReadDeadline.h"
#include "platform/SocketError.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

const int kSocketTimeoutSeconds = 4;
const int kReadGraceMs = 100;
// Received whole, so that an oversized datagram can be told and cut.
const size_t kReceiveCapacity = 65536;

} // namespace

CUdpPort::~CUdpPort()
{
    Close();
}

void CUdpPort::SetPeer(const char* host)
{
    m_peer.Hostname(wxString::FromUTF8(host));
    m_peer.Service(kRemotePort);
}

void CUdpPort::Open()
{
    if (m_socket)
        Close();
    wxIPV4address local;
    local.AnyAddress();
    local.Service(kLocalPort);
    // Blocking: the waits must not dispatch GUI events while the caller
    // (the GUI thread, for identify) stands still.
    m_socket = new wxDatagramSocket(local, wxSOCKET_REUSEADDR | wxSOCKET_BLOCK);
    if (!m_socket->IsOk() || m_socket->Error()) {
        Close();
        throw kzrutil::IOException(_("Error while opening datagram socket"));
    }
    m_socket->Notify(false);
    m_socket->SetTimeout(kSocketTimeoutSeconds);
}

void CUdpPort::Close()
{
    if (m_socket) {
        m_socket->Destroy();
        m_socket = nullptr;
    }
}

void CUdpPort::RequireSocket() const
{
    if (!m_socket)
        throw kzrutil::IOException(_("Socket closed"));
}

int CUdpPort::Write(const unsigned char* data, int count)
{
    RequireSocket();
    m_socket->SendTo(m_peer, data, count < 0 ? 0 : count);
    if (m_socket->Error()) {
        wxLogMessage("Error while writing to datagram socket: %d", static_cast<int>(m_socket->LastError()));
        throw kzrutil::IOException(_("Error while writing to socket"));
    }
    return static_cast<int>(m_socket->LastCount());
}

namespace {

bool IsFrom(const sockaddr_in& sender, const wxIPV4address& peer)
{
    const sockaddr* address = peer.GetAddressData();
    return address && address->sa_family == AF_INET && sender.sin_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == sender.sin_addr.s_addr;
}

} // namespace

// Waited for and received on the descriptor itself, never blocking in the
// receive: the toolkit's wait takes an interruption for readiness, and its
// receive on this blocking socket would then wait for good, as it would for
// a datagram that the kernel announces and then drops.
void CUdpPort::ReceiveOne(CReadDeadline& deadline, std::vector<unsigned char>& datagram)
{
    constexpr unsigned kSliceMs = 100;
    const unsigned wait = std::min(deadline.Left(), kSliceMs);
    const int fd = static_cast<int>(m_socket->GetSocket());
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(wait));
    if (ready == 0) {
        deadline.Waited(wait);
        return;
    }
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    const ssize_t received = ready < 0 ? -1
                                       : recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (received < 0) {
        // An interrupted wait, or nothing there after all: the deadline decides.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        wxLogMessage("Error while reading from datagram socket: %s", SocketErrorText(errno));
        throw kzrutil::IOException(_("Error while reading from socket"));
    }
    if (!IsFrom(sender, m_peer))
        return;
    size_t size = static_cast<size_t>(received);
    if (size > kDatagramSize) {
        wxLogMessage("UDP datagram of %u bytes cut to %u", unsigned(size), kDatagramSize);
        size = kDatagramSize;
    }
    m_receiveBuffer.insert(m_receiveBuffer.end(), datagram.begin(), datagram.begin() + size);
}

// The wait counts from the start of the read, whatever comes meanwhile
// (empty or short datagrams of the peer, other senders), so no host can hold
// the caller, the GUI thread for identify. It is spent in short waits, so
// that the exit, which counts as the timeout, ends a read at once.
int CUdpPort::Read(unsigned char* buffer, unsigned count)
{
    RequireSocket();
    if (m_receiveBuffer.size() < count) {
        CReadDeadline deadline(m_timeout + kReadGraceMs);
        std::vector<unsigned char> datagram(kReceiveCapacity);
        do {
            if (deadline.Over()) {
                wxLogMessage("UDP socket read timed out");
                return 0;
            }
            ReceiveOne(deadline, datagram);
        } while (m_receiveBuffer.size() < count);
    }
    std::copy(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count, buffer);
    m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count);
    return static_cast<int>(count);
}
