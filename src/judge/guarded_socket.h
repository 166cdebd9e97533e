#pragma once

#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace korvel {

// What a judge allows each of its peers.
struct ConnectionLimits {
    // The request line, headers and body of one request together.
    qint64 requestBytes = 16 * 1024;
    // Connections open at once (0: as many as the open-file limit holds); more are answered
    // 503 as they arrive, and read out before they are closed.
    int connections = 0;
    // Connections open at once from one peer address, and how many of those may be still
    // waiting for their first answer: one peer cannot shut the others out.
    int connectionsPerPeer = 1024;
    int unansweredPerPeer = 256;
    // From a connection's opening, or from its last answer, to the end of its next request.
    std::chrono::milliseconds requestTime = std::chrono::seconds(5);
    // Answers written but not yet taken by a peer that keeps sending requests.
    qint64 unsentBytes = 1024 * 1024;
};

// A judge's connection, which holds its peer to the limits. It watches what arrives before the
// HTTP server reads it: a request that outgrows its bytes is answered 431 and the connection
// closed; a connection that takes longer than its time over a request, or that leaves too many
// answers unread, is dropped.
class GuardedSocket : public QTcpSocket {
    Q_OBJECT

public:
    explicit GuardedSocket(const ConnectionLimits &limits, QObject *parent = nullptr);

    // The current request has been answered: the next one starts its bytes and time afresh.
    void requestAnswered();

Q_SIGNALS:
    // The peer's request outgrew the bytes allowed; it was answered 431.
    void requestTooLarge();
    // The connection's first request was answered.
    void firstAnswered();

private:
    void countArrival();
    void checkSize();
    void refuseTooLarge();
    void drop();

    ConnectionLimits m_limits;
    QTimer m_deadline;
    // The bytes of the current request received so far, read or not.
    qint64 m_requestBytes = 0;
    // The bytes the HTTP server left unread when it last answered: they were counted already.
    qint64 m_counted = 0;
    bool m_answered = false;
};

} // namespace korvel
