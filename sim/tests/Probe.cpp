// Run by qv734-sim in the launcher test: opens the simulated interface over
// USB with the product's HID port and reads its serial-number reply and
// its network details, then sends the discovery request over UDP and checks
// the reply.
#include <HidPort.h>
#include <Exceptions.h>
#include <Link.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The same four bytes EncodeFrame('S', 0x04, {}) produces: channel, length, code and XOR checksum.
const unsigned char kSerialRequest[] = {0x53, 0x04, 0x04, 0x53};

bool ChecksumOk(const unsigned char* frame, unsigned size)
{
    // The XOR over a whole frame, checksum included, is zero for an intact frame.
    unsigned char x = 0;
    for (unsigned i = 0; i < size; ++i)
        x ^= frame[i];
    return x == 0;
}

void Print(const char* what, const unsigned char* frame, unsigned size)
{
    std::printf("%s:", what);
    for (unsigned i = 0; i < size; ++i)
        std::printf(" %02X", frame[i]);
    std::printf("\n");
}

bool ProbeHid()
{
    // Opens the HID device by these vendor and product IDs; a failing Open throws, and main
    // reports the exception.
    CHidPort port;
    port.vendorId = 0x0483;
    port.productId = 0xA00F;
    port.SetTimeout(2000);
    port.Open();
    port.Write(kSerialRequest, sizeof kSerialRequest);
    unsigned char reply[64];
    // The first two bytes give channel and total length; a length below 4 cannot be a frame, so it
    // is rejected before the rest is read.
    if (port.Read(reply, 2) != 2 || reply[0] != 'M' || reply[1] < 4)
        return false;
    // The rest of the frame: its length minus the two bytes already read.
    if (port.Read(reply + 2, reply[1] - 2) != reply[1] - 2)
        return false;
    Print("hid", reply, reply[1]);
    // Accepts only a 12-byte 'M' 0x04 reply with a zero fifth byte and a good checksum, the bytes
    // the launcher test looks for.
    if (!(reply[2] == 0x04 && reply[1] == 12 && reply[4] == 0 && ChecksumOk(reply, reply[1])))
        return false;
    CLink link;
    link.SetPort(&port);
    unsigned char net[29];
    // Asks for the network details through the product's link layer on the same open port; the
    // first four bytes are printed as a dotted address.
    link.GetNetDetails(net);
    std::printf("hid address: %u.%u.%u.%u\n", net[0], net[1], net[2], net[3]);
    return true;
}

bool ProbeUdp(const std::string& device)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Replies are read on local port 2777 after the broadcast to port 777.
    local.sin_port = htons(2777);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(777);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sendto(s, kSerialRequest, sizeof kSerialRequest, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{s, POLLIN, 0};
    bool ok = false;
    // Keeps reading until a valid reply arrives or no datagram comes for 2000 ms; each poll starts
    // a fresh 2000 ms wait.
    while (!ok && poll(&p, 1, 2000) > 0) {
        unsigned char reply[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &len);
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        // Datagrams shorter than the 12-byte serial reply, or from any other address, are skipped.
        if (n < 12 || device != address)
            continue;
        Print(("udp " + device).c_str(), reply, unsigned(n));
        // The frame's length byte must equal the datagram size.
        ok = reply[1] == n && reply[2] == 0x04 && reply[4] == 0 && ChecksumOk(reply, unsigned(n));
    }
    close(s);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Keeps wxWidgets initialised for the product code used below until main returns.
    wxInitializer wx;
    try {
        if (!ProbeHid()) {
            std::printf("hid: no serial-number reply\n");
            return 1;
        }
    } catch (kzrutil::Throwable& e) {
        std::printf("hid: %s\n", e.what());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--hid-only") == 0)
        return 0;
    const char* addresses = std::getenv("QV734_SIM_UDP");
    const std::string first = addresses ? std::string(addresses).substr(0, std::string(addresses).find(' ')) : "";
    if (first.empty() || !ProbeUdp(first)) {
        std::printf("udp: no discovery reply from '%s'\n", first.c_str());
        return 1;
    }
    return 0;
}
