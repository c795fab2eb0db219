#pragma once

// The utility's discovery port (UDP 2777) as a test outside it sees it: what
// waits in its receive buffer, and a datagram that the kernel announces and
// then drops as it is read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace discovery_port {

// The discovery socket as the kernel sees it: bytes waiting to be read, and
// datagrams lost for want of room.
struct SDiscoveryQueue {
    bool found = false;
    unsigned long waiting = 0;
    unsigned long drops = 0;
};

inline SDiscoveryQueue DiscoveryQueue()
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, refs, pointer;
        unsigned long drops = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
            refs >> pointer >> drops;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, ":0AD9") != 0)
            continue;
        SDiscoveryQueue q;
        q.found = true;
        q.waiting = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        q.drops = drops;
        return q;
    }
    return {};
}

// A serial-number reply of `size` bytes (prefix 7, serial 77, its XOR right)
// that would be listed if the kernel passed it on.
inline std::vector<unsigned char> PaddedReply(size_t size)
{
    std::vector<unsigned char> frame(size, 0);
    const unsigned char head[] = {'M', static_cast<unsigned char>(size), 0x04, 7, 0, 0, 0, 0, 77};
    std::memcpy(frame.data(), head, sizeof head);
    unsigned char sum = 0;
    for (size_t i = 0; i + 1 < size; ++i)
        sum ^= frame[i];
    frame.back() = sum;
    return frame;
}

inline uint16_t InternetSum(const std::vector<unsigned char>& bytes)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += uint32_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Sends PaddedReply(payloadSize) from `from`, port 777, to 127.0.0.1:toPort
// through a raw socket, so that no layer fills the checksum in, with a UDP
// checksum that is wrong (and not the "no sum" zero). The receiving kernel
// checks the sum of a datagram of more than 76 bytes only when it is read:
// until then poll() announces it; the read drops it and finds nothing (or
// the next datagram). False when the raw socket cannot be had or the send
// fails.
inline bool SendWithBadChecksum(const char* from, size_t payloadSize, uint16_t toPort = 2777)
{
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return false;
    sockaddr_in source{}, destination{};
    source.sin_family = destination.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &destination.sin_addr);
    const std::vector<unsigned char> payload = PaddedReply(payloadSize);
    const size_t length = 8 + payload.size();
    std::vector<unsigned char> udp{3, 9, static_cast<unsigned char>(toPort >> 8), static_cast<unsigned char>(toPort),
                                   static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    // The pseudo-header, then the datagram, as the receiver sums them.
    std::vector<unsigned char> summed(12);
    std::memcpy(&summed[0], &source.sin_addr, 4);
    std::memcpy(&summed[4], &destination.sin_addr, 4);
    summed[9] = IPPROTO_UDP;
    summed[10] = udp[4];
    summed[11] = udp[5];
    summed.insert(summed.end(), udp.begin(), udp.end());
    const uint16_t right = InternetSum(summed);
    const uint16_t wrong = right != 0x0F0F ? right ^ 0x0F0F : right ^ 0x00F0;
    udp[6] = static_cast<unsigned char>(wrong >> 8);
    udp[7] = static_cast<unsigned char>(wrong);
    const bool sent = bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
                      sendto(fd, udp.data(), udp.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                             sizeof destination) == ssize_t(udp.size());
    close(fd);
    return sent;
}

} // namespace discovery_port
