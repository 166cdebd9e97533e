#pragma once

#include "judge/guarded_socket.h"

#include <QHostAddress>
#include <QTcpServer>

namespace korvel {

// The judge's listening socket: it hands the HTTP server guarded connections, and closes those
// above the count as they arrive.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    explicit BoundedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);

    int openConnections() const { return m_open; }

Q_SIGNALS:
    // A peer's request outgrew the bytes allowed; it was answered 431.
    void requestRefused(const QHostAddress &peer);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionLimits m_limits;
    int m_open = 0;
};

} // namespace korvel
