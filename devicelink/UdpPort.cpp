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
    m_replyDeadline.reset();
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
    // The reply is one frame read in several reads (header, code, payload,
    // checksum, a search after stray bytes): each with a wait of its own, a
    // device sending it in pieces could hold the caller, the GUI thread for
    // identify, for several timeouts.
    m_replyDeadline.emplace(m_timeout + kReadGraceMs);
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
bool CUdpPort::ReceiveOne(unsigned waitMs, std::vector<unsigned char>& datagram)
{
    const int fd = static_cast<int>(m_socket->GetSocket());
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(waitMs));
    if (ready == 0)
        return false;
    sockaddr_in sender{};
    socklen_t senderSize = sizeof sender;
    const ssize_t received = ready < 0 ? -1
                                       : recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                                  reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (received < 0) {
        // An interrupted wait, or nothing there after all: the deadline decides.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        wxLogMessage("Error while reading from datagram socket: %s", SocketErrorText(errno));
        throw kzrutil::IOException(_("Error while reading from socket"));
    }
    if (!IsFrom(sender, m_peer))
        return true;
    size_t size = static_cast<size_t>(received);
    if (size > kDatagramSize) {
        wxLogMessage("UDP datagram of %u bytes cut to %u", unsigned(size), kDatagramSize);
        size = kDatagramSize;
    }
    m_receiveBuffer.insert(m_receiveBuffer.end(), datagram.begin(), datagram.begin() + size);
    return true;
}

// The wait counts from the start of the read, whatever comes meanwhile
// (empty or short datagrams of the peer, other senders), so no host can hold
// the caller, the GUI thread for identify; after a write it ends no later
// than the end that the write set. It is spent in short waits, so that the
// exit, which counts as the timeout, ends a read at once.
int CUdpPort::Read(unsigned char* buffer, unsigned count)
{
    RequireSocket();
    if (m_receiveBuffer.size() < count) {
        constexpr unsigned kSliceMs = 100;
        CReadDeadline own(m_timeout + kReadGraceMs);
        std::vector<unsigned char> datagram(kReceiveCapacity);
        do {
            if (own.Over() || (m_replyDeadline && m_replyDeadline->Over())) {
                wxLogMessage("UDP socket read timed out");
                return 0;
            }
            unsigned wait = std::min(own.Left(), kSliceMs);
            if (m_replyDeadline)
                wait = std::min(wait, m_replyDeadline->Left());
            if (!ReceiveOne(wait, datagram)) {
                own.Waited(wait);
                if (m_replyDeadline)
                    m_replyDeadline->Waited(wait);
            }
        } while (m_receiveBuffer.size() < count);
    }
    std::copy(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count, buffer);
    m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count);
    return static_cast<int>(count);
}
