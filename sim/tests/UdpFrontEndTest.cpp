/*
 * Checks that one broadcast discovery datagram reaches both simulated devices, each served on its
 * own loopback address. Each device must answer from that address with its own serial, wrapped as
 * an 'M' 0x04 frame. Replies are kept by source address, so a missing reply or a reply from the
 * wrong address fails the comparison.
 */
#include "Device.h"
#include "Frame.h"
#include "UdpFrontEnd.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

using namespace sim;

TEST(UdpFrontEnd, EveryDeviceAnswersTheBroadcastDiscoveryFromItsOwnAddress)
{
    Device first, second;
    // Changing one serial byte makes the two expected frames differ, so replies sent from swapped
    // addresses would fail.
    second.Update([](DeviceData& d) { d.serial[5] = 0x41; });
    UdpFrontEnd lan;
    lan.Add("127.0.0.2", first);
    lan.Add("127.0.0.3", second);
    lan.Start();

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(2777);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(777);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const Bytes request{0x53, 0x04, 0x04, 0x53};
    sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

    std::map<std::string, Bytes> replies;
    pollfd p{s, POLLIN, 0};
    // The loop stops at two replies, or as soon as poll waits 3000 ms with nothing to read.
    while (replies.size() < 2 && poll(&p, 1, 3000) > 0) {
        uint8_t buffer[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        replies[address] = Bytes(buffer, buffer + n);
    }
    close(s);
    EXPECT_EQ(replies["127.0.0.2"], EncodeFrame('M', 0x04, first.Data().serial));
    EXPECT_EQ(replies["127.0.0.3"], EncodeFrame('M', 0x04, second.Data().serial));
}
