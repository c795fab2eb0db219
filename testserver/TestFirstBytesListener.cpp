/*
 * Accepts a single connection on its own thread and reads until the bytes form a whole request
 * head or a whole TLS record. It then stores them under the mutex, signals FirstBytes and closes
 * the connection. The byte the destructor writes to the wake pipe ends the wait for a connection
 * and the read alike.
 */
#include "TestFirstBytesListener.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// A request head ends with an empty line; a TLS record carries its length.
bool IsWhole(const std::string& bytes)
{
    if (bytes.find("\r\n\r\n") != std::string::npos)
        return true;
    // A first byte of 0x16 is a TLS handshake record, and bytes 3 and 4 are its length, big
    // endian. E.g. a header 16 03 01 02 00 announces 512 bytes, so 517 bytes make it whole.
    if (bytes.size() < 5 || bytes[0] != '\x16')
        return false;
    const size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= 5 + length;
}

} // namespace

CTestFirstBytesListener::CTestFirstBytesListener()
{
    m_listener = ListenOnLoopback("test listener", m_port);
    if (pipe(m_wake) != 0) {
        close(m_listener);
        throw std::runtime_error("test listener: cannot make its wake-up pipe");
    }
    m_thread = std::thread([this] { Serve(); });
}

CTestFirstBytesListener::~CTestFirstBytesListener()
{
    const char stop = 's';
    if (write(m_wake[1], &stop, 1) != 1) {
    }
    m_thread.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string CTestFirstBytesListener::FirstBytes() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // After 60 seconds without an ended connection it returns whatever m_bytes holds, empty if
    // Serve stored nothing.
    m_ended.wait_for(lock, std::chrono::seconds(60), [this] { return m_done; });
    return m_bytes;
}

void CTestFirstBytesListener::Serve()
{
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
        return;
    const int client = accept(m_listener, nullptr, nullptr);
    // A failed accept never sets m_done, so FirstBytes then waits its full minute.
    if (client < 0)
        return;
    const std::string bytes = ReadFirstBytes(client);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes = bytes;
        m_done = true;
    }
    m_ended.notify_all();
    close(client);
}

std::string CTestFirstBytesListener::ReadFirstBytes(int client) const
{
    std::string bytes;
    char buffer[4096];
    while (!IsWhole(bytes)) {
        pollfd fds[2] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // A stop or a closed client ends the read with the bytes gathered so far.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            break;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}
