#include "judge/bounded_tcp_server.h"

#include <QSocketNotifier>
#include <QTimer>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace korvel {

namespace {

// A refused connection is read out for this long before it is closed.
constexpr std::chrono::milliseconds kLinger { 2000 };
constexpr long kSpareFiles = 64;
constexpr int kMostConnections = 16384;

const QByteArray kBusy = QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n"
                                           "Content-Type: text/plain\r\n"
                                           "Content-Length: 29\r\n"
                                           "Connection: close\r\n"
                                           "\r\n"
                                           "too many connections at once\n");

// The peer's address as bytes: an IPv4-mapped IPv6 address as the IPv4 one it stands for.
QByteArray peerKey(int descriptor, QHostAddress *address)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return {};
    *address = QHostAddress(reinterpret_cast<const sockaddr *>(&storage));
    bool mapped = false;
    const quint32 v4 = address->toIPv4Address(&mapped);
    if (mapped)
        return QByteArray::number(v4);
    const Q_IPV6ADDR v6 = address->toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(v6.c), 16);
}

// Discards what the peer sent so far; false once it has closed or failed.
bool readOut(int descriptor)
{
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Answers 503, shuts its sending side and reads the peer out until it closes or the linger
// time passes: a close with unread bytes would reset the connection and destroy the answer.
class Refusal : public QObject {
public:
    Refusal(int descriptor, QObject *parent)
        : QObject(parent), m_descriptor(descriptor),
          m_notifier(descriptor, QSocketNotifier::Read, this)
    {
        readOut(descriptor);
        [[maybe_unused]] const ssize_t sent = ::send(
            descriptor, kBusy.constData(), size_t(kBusy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(descriptor, SHUT_WR);
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            if (!readOut(m_descriptor))
                end();
        });
        m_linger.setSingleShot(true);
        connect(&m_linger, &QTimer::timeout, this, &Refusal::end);
        m_linger.start(kLinger);
    }
    ~Refusal() override { ::close(m_descriptor); }

private:
    void end()
    {
        m_notifier.setEnabled(false);
        m_linger.stop();
        deleteLater();
    }

    int m_descriptor;
    QSocketNotifier m_notifier;
    QTimer m_linger;
};

} // namespace

int fittedJudgeConnections()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    const long files = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_cur);
    return int(std::clamp<long>((files - kSpareFiles) * 2 / 3, 16, kMostConnections));
}

BoundedTcpServer::BoundedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent), m_limits(limits),
      m_connections(limits.connections > 0 ? limits.connections : fittedJudgeConnections())
{
    // A burst waits in the backlog to be accepted (and, over the limits, answered) instead of
    // being dropped; the system caps it at somaxconn.
    setListenBacklogSize(m_connections);
}

bool BoundedTcpServer::overLimit(const PeerCount &peer) const
{
    return m_open >= m_connections || peer.open >= m_limits.connectionsPerPeer
        || peer.unanswered >= m_limits.unansweredPerPeer;
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    QHostAddress address;
    const QByteArray peer = peerKey(int(descriptor), &address);
    if (overLimit(m_peers.value(peer))) {
        refuse(int(descriptor));
        Q_EMIT connectionRefused(address);
        return;
    }
    auto *socket = new GuardedSocket(m_limits, this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    ++m_open;
    PeerCount &count = m_peers[peer];
    ++count.open;
    ++count.unanswered;
    auto answered = std::make_shared<bool>(false);
    connect(socket, &GuardedSocket::firstAnswered, this, [this, peer, answered] {
        *answered = true;
        --m_peers[peer].unanswered;
    });
    // The HTTP server deletes a connection once it has closed; only then is its place free.
    connect(socket, &QObject::destroyed, this, [this, peer, answered] { forget(peer, *answered); });
    connect(socket, &GuardedSocket::requestTooLarge, this,
        [this, socket] { Q_EMIT requestRefused(socket->peerAddress()); });
    addPendingConnection(socket);
}

void BoundedTcpServer::refuse(int descriptor)
{
    // Refusals being read out are bounded too; past that, the answer goes out if it fits and
    // the connection is closed at once.
    if (m_refusing >= std::max(16, m_connections / 2)) {
        readOut(descriptor);
        [[maybe_unused]] const ssize_t sent = ::send(
            descriptor, kBusy.constData(), size_t(kBusy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(descriptor, SHUT_WR);
        ::close(descriptor);
        return;
    }
    ++m_refusing;
    auto *refusal = new Refusal(descriptor, this);
    connect(refusal, &QObject::destroyed, this, [this] { --m_refusing; });
}

void BoundedTcpServer::forget(const QByteArray &peer, bool answered)
{
    --m_open;
    PeerCount &count = m_peers[peer];
    --count.open;
    if (!answered)
        --count.unanswered;
    if (count.open == 0)
        m_peers.remove(peer);
}

} // namespace korvel
