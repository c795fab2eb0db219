#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// A listener on 127.0.0.1 that takes one connection and keeps the first
// bytes its client sends: one request head or one TLS record. Then it hangs
// up, so the client's exchange fails.
class CTestFirstBytesListener {
public:
    CTestFirstBytesListener();
    ~CTestFirstBytesListener();
    CTestFirstBytesListener(const CTestFirstBytesListener&) = delete;
    CTestFirstBytesListener& operator=(const CTestFirstBytesListener&) = delete;

    int Port() const { return m_port; }
    // The bytes kept, once the connection has ended (empty if none came
    // within a minute).
    std::string FirstBytes() const;

private:
    void Serve();
    std::string ReadFirstBytes(int client) const;

    int m_listener = -1;
    int m_port = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ended;
    bool m_done = false;
    std::string m_bytes;
};
