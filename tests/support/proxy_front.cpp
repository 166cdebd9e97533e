/*
 * Relays bytes between a client and a backend on loopback, each connection on its own thread of
 * the acceptor. serve() first decides by the connection's number whether to fail it; otherwise it
 * connects to the backend and relays plainly or, after a handshake, over TLS. The loops poll in
 * short slices, so that a stop or the time limit ends them. serve() or fail() closes the client's
 * descriptor; the relays close neither side.
 */
#include "proxy_front.h"

#include "local_servers.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlice = 50ms;
constexpr auto kConnectionLimit = 20s;
constexpr size_t kBuffer = 16 * 1024;

int connectBackend(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so each pass goes on where the last one ended: if 10000
// of 16384 bytes went out, the next call offers the other 6384. MSG_NOSIGNAL turns a write to a
// closed peer into an error return.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Waits for bytes on fd until the deadline or the stop; false on neither.
bool readable(int fd, Clock::time_point deadline, const std::atomic<bool> &stop)
{
    while (!stop.load() && Clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        // Only a timeout, which returns 0, keeps waiting; a hang-up counts as readable, and the
        // caller's recv() then meets it.
        if (::poll(&p, 1, int(kSlice.count())) != 0)
            return true;
    }
    return false;
}

} // namespace

// A context that cannot be made returns before the acceptor starts, so the port stays 0 and ok()
// is false.
ProxyFront::ProxyFront(FrontScript script) : m_script(script)
{
    if (m_script.tls) {
        m_context = newTlsServerContext(m_script.certificate, m_error);
        if (!m_context)
            return;
    }
    if (!m_acceptor.start([this](int fd, int number) { serve(fd, number); }))
        m_error = u"could not listen on 127.0.0.1"_s;
}

ProxyFront::~ProxyFront()
{
    // The workers use the context and this object's members, so they must have ended before the
    // context is freed; the acceptor's own destructor would run too late for that.
    m_acceptor.stop();
    SSL_CTX_free(m_context);
}

QString ProxyFront::hostPort() const
{
    return u"127.0.0.1:"_s + portText();
}

void ProxyFront::serve(int fd, int number)
{
    // Numbers start at 0: with failFirst 2, connections 0 and 1 fail and number 2 is the first to
    // be relayed.
    if (number < m_script.failFirst) {
        fail(fd);
        return;
    }
    const int backend = connectBackend(m_script.backendPort);
    if (backend >= 0 && !m_script.tls)
        relayPlain(fd, backend);
    if (backend >= 0 && m_script.tls) {
        SSL *ssl = SSL_new(m_context);
        const auto deadline = Clock::now() + kConnectionLimit;
        if (ssl && SSL_set_fd(ssl, fd) == 1
            && driveTls(
                   ssl, fd, [&] { return SSL_accept(ssl); }, deadline, m_acceptor.stopping())
                == 1) {
            m_handshakes.fetch_add(1);
            relayTls(ssl, fd, backend);
            // Reached only after a completed handshake; it sends the close notice and does not
            // wait for the client's.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    if (backend >= 0)
        ::close(backend);
    ::close(fd);
}

void ProxyFront::fail(int fd)
{
    const auto deadline = Clock::now() + kConnectionLimit;
    char buffer[kBuffer];
    if (readable(fd, deadline, m_acceptor.stopping())) {
        [[maybe_unused]] const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    }
    if (m_script.failure == FrontFailure::Silent) {
        // Until the client closes: a read of nothing.
        while (readable(fd, deadline, m_acceptor.stopping())
            && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
    } else {
        // A zero linger time makes the close a reset.
        const linger reset { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
}

void ProxyFront::relayPlain(int client, int backend)
{
    const auto deadline = Clock::now() + kConnectionLimit;
    char buffer[kBuffer];
    while (!m_acceptor.stopping().load() && Clock::now() < deadline) {
        pollfd p[2] = { { client, POLLIN, 0 }, { backend, POLLIN, 0 } };
        if (::poll(p, 2, int(kSlice.count())) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            // A hang-up or error sets revents as well, though only POLLIN was asked for; recv()
            // then returns 0 or less and ends the relay.
            if (!p[side].revents)
                continue;
            const ssize_t got = ::recv(p[side].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0 || !sendAll(p[1 - side].fd, buffer, size_t(got)))
                return;
        }
    }
}

void ProxyFront::relayTls(SSL *ssl, int client, int backend)
{
    const auto deadline = Clock::now() + kConnectionLimit;
    char buffer[kBuffer];
    while (!m_acceptor.stopping().load() && Clock::now() < deadline) {
        // revents starts at 0 and stays so when pending bytes skip the poll, so such a pass reads
        // only from the client and leaves the backend for a later one.
        pollfd p[2] = { { client, POLLIN, 0 }, { backend, POLLIN, 0 } };
        // Bytes already decrypted and buffered wake no poll.
        if (SSL_pending(ssl) == 0 && ::poll(p, 2, int(kSlice.count())) <= 0)
            continue;
        if (p[0].revents || SSL_pending(ssl) > 0) {
            const int got = SSL_read(ssl, buffer, int(sizeof buffer));
            if (got > 0 && !sendAll(backend, buffer, size_t(got)))
                return;
            // SSL_ERROR_WANT_READ means that no whole record has arrived yet, so the loop polls
            // again; any other result ends the relay.
            if (got <= 0 && SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ)
                return;
        }
        if (p[1].revents) {
            const ssize_t got = ::recv(backend, buffer, sizeof buffer, MSG_DONTWAIT);
            // The end of the backend is tested first, so SSL_write() is never given a zero or
            // negative length.
            if (got <= 0
                || driveTls(
                       ssl, client, [&] { return SSL_write(ssl, buffer, int(got)); }, deadline,
                       m_acceptor.stopping())
                    <= 0)
                return;
        }
    }
}

} // namespace korvel::test
