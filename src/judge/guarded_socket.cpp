#include "judge/guarded_socket.h"

namespace korvel {

namespace {

const QByteArray kTooLarge = QByteArrayLiteral("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                               "Content-Length: 0\r\n"
                                               "Connection: close\r\n"
                                               "\r\n");

} // namespace

GuardedSocket::GuardedSocket(const ConnectionLimits &limits, QObject *parent)
    : QTcpSocket(parent), m_limits(limits)
{
    // One byte over the limit is enough to see that a request outgrew it; the socket reads no
    // further from the system until the HTTP server has taken what it holds.
    setReadBufferSize(m_limits.requestBytes + 1);
    // Connected before the HTTP server connects its own reader, so that arrivals are counted
    // before it reads them; the size is checked once it has read, when a request it completed
    // no longer counts.
    connect(this, &QTcpSocket::readyRead, this, &GuardedSocket::countArrival);
    connect(this, &QTcpSocket::readyRead, this, &GuardedSocket::checkSize, Qt::QueuedConnection);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &GuardedSocket::drop);
    m_deadline.start(m_limits.requestTime);
}

void GuardedSocket::requestAnswered()
{
    // The HTTP server reads every byte it is given until a request is complete; what it leaves
    // is the start of the next request.
    m_counted = bytesAvailable();
    m_requestBytes = m_counted;
    m_deadline.start(m_limits.requestTime);
    if (!m_answered) {
        m_answered = true;
        Q_EMIT firstAnswered();
    }
}

void GuardedSocket::countArrival()
{
    m_requestBytes += bytesAvailable() - m_counted;
    m_counted = 0;
}

void GuardedSocket::checkSize()
{
    if (state() != ConnectedState)
        return;
    if (bytesToWrite() > m_limits.unsentBytes)
        drop();
    else if (m_requestBytes > m_limits.requestBytes)
        refuseTooLarge();
}

void GuardedSocket::refuseTooLarge()
{
    Q_EMIT requestTooLarge();
    // The HTTP server must not read the rest of the request, nor answer it.
    disconnect(this, &QTcpSocket::readyRead, nullptr, nullptr);
    write(kTooLarge);
    disconnectFromHost();
}

void GuardedSocket::drop()
{
    disconnect(this, &QTcpSocket::readyRead, nullptr, nullptr);
    abort();
}

} // namespace korvel
