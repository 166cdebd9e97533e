#pragma once

// A front on 127.0.0.1 before a proxy daemon on another loopback port: it passes every byte on
// both ways, and can speak TLS to its clients (a proxy whose own port is TLS) or fail its first
// connections (a proxy that is down for a moment).

#include "tls_page_server.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace korvel::test {

// How a failed connection fails.
enum class FrontFailure {
    Reset, // the request is read, then the connection is reset
    Silent, // the request is read and never answered, until the client goes away
};

struct FrontScript {
    // The port of the daemon on 127.0.0.1 that the front passes connections on to.
    int backendPort = 0;
    // TLS to the clients, with this certificate.
    bool tls = false;
    TlsCertificate certificate = TlsCertificate::Matching;
    // The first this many connections fail as failure says; the later ones are passed on.
    int failFirst = 0;
    FrontFailure failure = FrontFailure::Reset;
};

class ProxyFront {
public:
    static constexpr int kMaxConnections = 1000;
    static constexpr std::chrono::seconds kMaxLifetime { 300 };

    explicit ProxyFront(FrontScript script);
    ~ProxyFront();
    ProxyFront(const ProxyFront &) = delete;
    ProxyFront &operator=(const ProxyFront &) = delete;

    bool ok() const { return m_port > 0; }
    const QString &error() const { return m_error; }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString hostPort() const;
    // Connections accepted, failed ones included.
    int connectionCount() const { return m_connections.load(); }
    // Connections whose TLS handshake completed.
    int handshakeCount() const { return m_handshakes.load(); }

private:
    void acceptLoop();
    void serve(int fd, int number);
    void fail(int fd);
    void relayPlain(int client, int backend);
    void relayTls(ssl_st *ssl, int client, int backend);

    FrontScript m_script;
    ssl_ctx_st *m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    QString m_error;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::atomic<int> m_handshakes { 0 };
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

} // namespace korvel::test
