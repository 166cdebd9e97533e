#pragma once

// An HTTPS server on 127.0.0.1 that serves the test page, as TestPageServer does over plain
// HTTP. Its certificates come from a CA made once per test process.

#include "local_servers.h"
#include "loopback_acceptor.h"

#include <QString>

#include <atomic>
#include <chrono>

#include <functional>

struct ssl_ctx_st;
struct ssl_st;

namespace korvel::test {

enum class TlsCertificate {
    Matching, // for 127.0.0.1 and localhost, signed by the CA
    WrongName, // signed by the CA, but for another name
    SelfSigned, // for 127.0.0.1 and localhost, but signed by nobody the client trusts
};

// A server context (TLS 1.2 and later) with the certificate and its key; null, with the
// reason in error, when it cannot be had.
ssl_ctx_st *newTlsServerContext(TlsCertificate certificate, QString &error);

// Repeats an SSL call on the non-blocking socket until it succeeds or fails for good, the
// server stops or the deadline passes; its result, or -1.
int driveTls(ssl_st *ssl, int fd, const std::function<int()> &call,
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &stop);

class TlsPageServer {
public:
    explicit TlsPageServer(TlsCertificate certificate = TlsCertificate::Matching);
    ~TlsPageServer();
    TlsPageServer(const TlsPageServer &) = delete;
    TlsPageServer &operator=(const TlsPageServer &) = delete;

    // The CA certificate (PEM) that signs Matching and WrongName, for CURLOPT_CAINFO.
    static QString caFile();

    bool ok() const { return m_acceptor.port() > 0; }
    // Why the server is not running.
    const QString &error() const { return m_error; }
    int port() const { return m_acceptor.port(); }
    QString portText() const { return QString::number(port()); }
    QString hostPort() const;
    // The request heads read after a completed handshake.
    const RequestLog &requests() const { return m_log; }
    // Handshakes that were begun.
    int connectionCount() const { return m_acceptor.connectionCount(); }

private:
    void serve(int fd);

    ssl_ctx_st *m_context = nullptr;
    QString m_error;
    RequestLog m_log;
    LoopbackAcceptor m_acceptor;
};

} // namespace korvel::test
