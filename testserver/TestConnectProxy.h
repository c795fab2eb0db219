#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A minimal HTTP proxy on 127.0.0.1 for tests: accepts CONNECT, answers it
// with extra headers of its own, then relays bytes both ways. Records each
// CONNECT request head.
class CTestConnectProxy {
public:
    CTestConnectProxy();
    ~CTestConnectProxy();
    CTestConnectProxy(const CTestConnectProxy&) = delete;
    CTestConnectProxy& operator=(const CTestConnectProxy&) = delete;

    int Port() const { return m_port; }
    // The request heads received ("CONNECT host:port HTTP/1.1\r\n..."), in order.
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Tunnel(int client);

    int m_listener = -1;
    int m_port = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_tunnels;
};
