#include "judge/bounded_tcp_server.h"

#include <unistd.h>

namespace korvel {

BoundedTcpServer::BoundedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent), m_limits(limits)
{
}

void BoundedTcpServer::incomingConnection(qintptr descriptor)
{
    // Closed before anything is made for it: a flood of connections costs no more than that.
    if (m_open >= m_limits.connections) {
        ::close(int(descriptor));
        return;
    }
    auto *socket = new GuardedSocket(m_limits, this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    ++m_open;
    // The HTTP server deletes a connection once it has closed; only then is its place free.
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    connect(socket, &GuardedSocket::requestTooLarge, this,
        [this, socket] { Q_EMIT requestRefused(socket->peerAddress()); });
    addPendingConnection(socket);
}

} // namespace korvel
