/*
 * Runs an accept loop on one thread and one Tunnel thread per client. Every thread polls the read
 * end of a wake pipe, so the single byte the destructor writes wakes and ends them all. Tunnel
 * reads a request head, records it under the mutex, connects to a loopback target for CONNECT and
 * relays bytes until either side closes. Tunnel threads are joined only in the destructor, so they
 * build up over the proxy's life.
 */
#include "TestConnectProxy.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

bool SendAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        // Zero or an error ends the send. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

int ConnectTo(const std::string& authority)
{
    // The last colon splits host from port, e.g. "localhost:8443" gives host "localhost" and port
    // 8443. atoi gives 0 for a port that is not a number.
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(authority.c_str() + colon + 1)));
    const std::string host = authority.substr(0, colon);
    // Loopback only, whatever the client names.
    if (host != "127.0.0.1" && host != "localhost")
        return -1;
    // Both accepted names end up at the same address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A failed socket returns -1 as is, which Tunnel treats as a refusal just like a failed
    // connect.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CTestConnectProxy::CTestConnectProxy()
{
    m_listener = ListenOnLoopback("test proxy", m_port);
    if (pipe(m_wake) != 0) {
        close(m_listener);
        throw std::runtime_error("test proxy: cannot make its wake-up pipe");
    }
    m_thread = std::thread([this] { Serve(); });
}

CTestConnectProxy::~CTestConnectProxy()
{
    const char stop = 's';
    // The byte is never read, so the pipe stays readable and every poll on it, now or later,
    // returns at once. A failed write is ignored.
    if (write(m_wake[1], &stop, 1) != 1) {
    }
    m_thread.join();
    for (auto& tunnel : m_tunnels)
        tunnel.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::vector<std::string> CTestConnectProxy::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void CTestConnectProxy::Serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Only the wake pipe or a poll error ends the loop. A failed accept is skipped.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const int client = accept(m_listener, nullptr, nullptr);
        if (client >= 0)
            m_tunnels.emplace_back([this, client] { Tunnel(client); });
    }
}

void CTestConnectProxy::Tunnel(int client)
{
    std::string head;
    char c;
    // A client that never finishes its request must not hold the proxy's end.
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) {
            close(client);
            return;
        }
        // One byte at a time, so nothing past the head's empty line is taken from the socket and
        // lost to the tunnel. A client that closes early leaves a partial head, which is still
        // recorded and then refused.
        if (recv(client, &c, 1, 0) != 1)
            break;
        head.push_back(c);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(head);
    }
    const size_t space = head.find(' ');
    // For "CONNECT localhost:8443 HTTP/1.1", space is 7 and end is the space before "HTTP", so the
    // target is "localhost:8443". Any other method, or a head without a second space, gets 502.
    const size_t end = head.find(' ', space + 1);
    int server = -1;
    if (head.compare(0, 8, "CONNECT ") == 0 && end != std::string::npos)
        server = ConnectTo(head.substr(space + 1, end - space - 1));
    if (server < 0) {
        const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        SendAll(client, refusal, sizeof refusal - 1);
        close(client);
        return;
    }
    // These headers belong to the proxy's own answer, before any tunneled byte.
    const char established[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: qv734-test-proxy\r\n"
                               "Set-Cookie: proxy=leaked\r\n\r\n";
    SendAll(client, established, sizeof established - 1);
    char buffer[16384];
    for (bool open = true; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN))
            break;
        for (int i = 0; i < 2 && open; ++i) {
            // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and closes the
            // tunnel.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            // fds[1 - i] is the other side, so client bytes go to the server and server bytes to
            // the client. A failed read or send stops both directions.
            open = n > 0 && SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n));
        }
    }
    close(server);
    close(client);
}
