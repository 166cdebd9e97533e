#pragma once

#include "judge/guarded_socket.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

namespace korvel {

// The connections a judge can hold with the process's open-file limit: one descriptor each and
// half as many again for refusals being read out, with some kept back; from 16 up.
int fittedJudgeConnections();

// The judge's listening socket: it hands the HTTP server guarded connections, and answers 503
// to those above the limits (in all, from one peer, still unanswered from one peer) as they
// arrive, reading them out before they are closed so that the answer is not lost to a reset.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT

public:
    explicit BoundedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);

    int openConnections() const { return m_open; }
    // The connections served at once.
    int connectionLimit() const { return m_connections; }

Q_SIGNALS:
    // A peer's request outgrew the bytes allowed; it was answered 431.
    void requestRefused(const QHostAddress &peer);
    // A connection over a limit was answered 503.
    void connectionRefused(const QHostAddress &peer);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct PeerCount {
        int open = 0;
        int unanswered = 0;
    };
    bool overLimit(const PeerCount &peer) const;
    void refuse(int descriptor);
    void forget(const QByteArray &peer, bool answered);

    ConnectionLimits m_limits;
    int m_connections;
    int m_open = 0;
    int m_refusing = 0;
    QHash<QByteArray, PeerCount> m_peers;
};

} // namespace korvel
