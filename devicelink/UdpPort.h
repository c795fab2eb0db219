#pragma once

#include "Port.h"

#include <wx/socket.h>

#include <deque>
#include <vector>

class CReadDeadline;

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

    void RequireSocket() const;
    // Waits one short slice of the deadline for a datagram, received into
    // datagram, and keeps its payload when it is the peer's.
    void ReceiveOne(CReadDeadline& deadline, std::vector<unsigned char>& datagram);
};
