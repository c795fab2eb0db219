/*
 * Serves simulated devices over UDP. Add binds one non-blocking socket per device address, and
 * Start binds a shared socket on the any-address and runs Run on its own thread. Under the mutex,
 * that loop polls every socket and hands each datagram to its device through a per-sender session,
 * or to every device when it came on the shared socket. It then advances each model to real time
 * and sends what its sessions produced. Received copies a device's datagrams for tests.
 */
#include "UdpFrontEnd.h"

#include "RealTime.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

int BoundSocket(const std::string& address, uint16_t port)
{
    // Non-blocking, so Receive's loop ends when recvfrom fails on a drained queue instead of
    // blocking the thread.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        throw std::runtime_error("socket: " + std::string(strerror(errno)));
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const std::string why = strerror(errno);
        close(s);
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " + why);
    }
    return s;
}

} // namespace

UdpFrontEnd::~UdpFrontEnd()
{
    // The thread is joined first, so it no longer polls or sends on the sockets closed below.
    Stop();
    for (auto& m : members_)
        if (m->socket >= 0)
            close(m->socket);
    if (broadcastSocket_ >= 0)
        close(broadcastSocket_);
}

void UdpFrontEnd::Add(const std::string& address, Device& device)
{
    auto member = std::make_unique<Member>();
    member->address = address;
    member->device = &device;
    member->socket = BoundSocket(address, kPort);
    members_.push_back(std::move(member));
}

void UdpFrontEnd::Start()
{
    if (broadcastSocket_ < 0)
        broadcastSocket_ = BoundSocket("0.0.0.0", kPort);
    timeBase_ = RealTimeMillis();
    for (auto& m : members_)
        m->modelBase = m->device->Now();
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void UdpFrontEnd::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void UdpFrontEnd::Run()
{
    std::vector<pollfd> fds;
    // The descriptor list is built once, so members added after Start are not polled; the shared
    // socket comes last.
    for (auto& m : members_)
        fds.push_back({m->socket, POLLIN, 0});
    fds.push_back({broadcastSocket_, POLLIN, 0});
    while (!stop_) {
        // The 2 ms timeout bounds how long timed device output waits to be advanced and flushed
        // when nothing arrives.
        poll(fds.data(), fds.size(), 2);
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                Receive(fds[i].fd, fds[i].fd == broadcastSocket_);
        for (auto& m : members_) {
            Advance(*m);
            Flush(*m);
        }
    }
}

void UdpFrontEnd::Advance(Member& member)
{
    // Example: Start at real time 10000 with the device at 500; at real 10250 it is advanced to
    // 750.
    member.device->AdvanceTo(member.modelBase + (RealTimeMillis() - timeBase_));
}

void UdpFrontEnd::Receive(int socket, bool broadcast)
{
    uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        // A datagram on the shared socket reaches every member, and each answers from its own
        // socket in Flush.
        for (auto& m : members_)
            if (broadcast || m->socket == socket)
                Deliver(*m, from, buffer, size_t(n));
    }
}

void UdpFrontEnd::Deliver(Member& member, const sockaddr_in& from, const uint8_t* data, size_t size)
{
    Advance(member);
    if (!member.device->Present())
        return;
    member.received.emplace_back(data, data + size);
    // Senders are told apart by address and port, both kept in network order and written back
    // unchanged in Flush; a missing or dead session is replaced by a new LAN one.
    Peer& peer = member.peers[{from.sin_addr.s_addr, from.sin_port}];
    if (!peer.session || !peer.session->Alive()) {
        peer.session = member.device->Connect(Device::Link::Lan);
        peer.generation = member.device->Generation();
    }
    peer.session->Receive(data, size);
    Flush(member);
}

void UdpFrontEnd::Flush(Member& member)
{
    for (auto& entry : member.peers) {
        if (!entry.second.session)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = entry.first.first;
        to.sin_port = entry.first.second;
        while (auto chunk = entry.second.session->TakeChunk())
            sendto(member.socket, chunk->data(), chunk->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

std::vector<std::vector<uint8_t>> UdpFrontEnd::Received(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& m : members_)
        if (m->address == address)
            return m->received;
    return {};
}

} // namespace sim
