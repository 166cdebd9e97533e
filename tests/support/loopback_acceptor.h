#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace korvel::test {

// A listener on a port of 127.0.0.1 that the system picks, with a thread that accepts and a
// thread for each connection, for at most kMaxLifetime and kMaxConnections. A connection's
// thread has SIGPIPE blocked, so that a write to a client that went away is a failed write.
class LoopbackAcceptor {
public:
    static constexpr int kMaxConnections = 1000;
    static constexpr std::chrono::seconds kMaxLifetime { 300 };

    // serve(fd, number) owns the connection's descriptor; number counts connections from 0.
    using Serve = std::function<void(int fd, int number)>;

    LoopbackAcceptor() = default;
    ~LoopbackAcceptor() { stop(); }
    LoopbackAcceptor(const LoopbackAcceptor &) = delete;
    LoopbackAcceptor &operator=(const LoopbackAcceptor &) = delete;

    // False when it cannot listen.
    bool start(Serve serve);
    // Stops accepting and joins every thread; what serves a connection watches stopping().
    void stop();

    int port() const { return m_port; }
    const std::atomic<bool> &stopping() const { return m_stopping; }
    // Connections accepted.
    int connectionCount() const { return m_connections.load(); }

private:
    void acceptLoop();

    Serve m_serve;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

} // namespace korvel::test
