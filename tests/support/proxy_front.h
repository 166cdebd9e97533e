#pragma once

// A front on 127.0.0.1 before a proxy daemon on another loopback port: it passes every byte on
// both ways, and can speak TLS to its clients (a proxy whose own port is TLS) or fail its first
// connections (a proxy that is down for a moment).

#include "loopback_acceptor.h"
#include "tls_page_server.h"

#include <QString>

#include <atomic>
#include <chrono>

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
    explicit ProxyFront(FrontScript script);
    ~ProxyFront();
    ProxyFront(const ProxyFront &) = delete;
    ProxyFront &operator=(const ProxyFront &) = delete;

    bool ok() const { return m_acceptor.port() > 0; }
    const QString &error() const { return m_error; }
    int port() const { return m_acceptor.port(); }
    QString portText() const { return QString::number(port()); }
    QString hostPort() const;
    // Connections accepted, failed ones included.
    int connectionCount() const { return m_acceptor.connectionCount(); }
    // Connections whose TLS handshake completed.
    int handshakeCount() const { return m_handshakes.load(); }

private:
    void serve(int fd, int number);
    void fail(int fd);
    void relayPlain(int client, int backend);
    void relayTls(ssl_st *ssl, int client, int backend);

    FrontScript m_script;
    ssl_ctx_st *m_context = nullptr;
    QString m_error;
    std::atomic<int> m_handshakes { 0 };
    LoopbackAcceptor m_acceptor;
};

} // namespace korvel::test
