#pragma once

#include "Port.h"
#include "ReadDeadline.h"

#include <wx/socket.h>

#include <deque>
#include <optional>
#include <vector>

// The byte port over UDP: each Write is one datagram to the device's port
// 777 from local port 1777; Read joins the payloads of the peer's datagrams.
class CUdpPort : public CPort {
public:
    CUdpPort() = default;
    ~CUdpPort() override;
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

    void SetPeer(const char* host);
    void SetTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int Timeout() const override { return m_timeout; }
    void Open() override;
    void Close() override;
    int Read(unsigned char* buffer, unsigned count) override;
    int Write(const unsigned char* data, int count) override;

    static constexpr unsigned short kRemotePort = 777;
    static constexpr unsigned short kLocalPort = 1777;
    static constexpr unsigned kDatagramSize = 512;

private:
    int m_timeout = 4000;
    wxIPV4address m_peer;
    wxDatagramSocket* m_socket = nullptr;
    std::deque<unsigned char> m_receiveBuffer;
    // Set by each write: the reads after it share this end.
    std::optional<CReadDeadline> m_replyDeadline;

    void RequireSocket() const;
    // Waits at most waitMs for a datagram, received into datagram, and keeps
    // its payload when it is the peer's; false when the wait passed empty.
    bool ReceiveOne(unsigned waitMs, std::vector<unsigned char>& datagram);
};
