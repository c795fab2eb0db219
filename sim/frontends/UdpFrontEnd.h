#pragma once

#include "Device.h"
#include "Session.h"

#include <netinet/in.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Simulated interfaces on the LAN: each answers on UDP port 777 from its own
// address (127.0.0.N inside the private network namespace), link frames and
// the discovery request alike, each reply frame one datagram back to the
// sender. A shared socket on the any-address takes the broadcasts; every
// device present answers them from its own address. Runs on a thread of its
// own in real time.
class UdpFrontEnd {
public:
    static constexpr uint16_t kPort = 777;

    UdpFrontEnd() = default;
    ~UdpFrontEnd();
    UdpFrontEnd(const UdpFrontEnd&) = delete;
    UdpFrontEnd& operator=(const UdpFrontEnd&) = delete;

    // Before Start. Throws std::runtime_error when the address cannot be bound.
    void Add(const std::string& address, Device& device);
    void Start();
    void Stop();

    // Datagrams each device received, for assertions.
    std::vector<std::vector<uint8_t>> Received(const std::string& address) const;

private:
    struct Peer {
        std::shared_ptr<Session> session;
        unsigned generation = 0;
    };
    struct Member {
        std::string address;
        Device* device = nullptr;
        int socket = -1;
        std::map<std::pair<uint32_t, uint16_t>, Peer> peers;
        std::vector<std::vector<uint8_t>> received;
        uint64_t modelBase = 0;
    };

    void Run();
    void Receive(int socket, bool broadcast);
    void Deliver(Member& member, const sockaddr_in& from, const uint8_t* data, size_t size);
    void Flush(Member& member);
    void Advance(Member& member);

    std::vector<std::unique_ptr<Member>> members_;
    int broadcastSocket_ = -1;
    uint64_t timeBase_ = 0;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim
