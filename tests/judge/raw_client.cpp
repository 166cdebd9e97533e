#include "raw_client.h"

#include "wait_for.h"

#include <QJsonDocument>
#include <QList>

namespace korvel::test {

namespace {

const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

// -1 when the head names no length.
qsizetype contentLength(const RawReply &reply)
{
    bool ok = false;
    const qsizetype length = reply.header("Content-Length").toLongLong(&ok);
    return ok ? length : -1;
}

// The bytes must already contain the blank line that ends a head; replyComplete() checks this
// before it calls here. The head is kept without that blank line.
RawReply headOf(const QByteArray &bytes)
{
    RawReply reply;
    const qsizetype end = bytes.indexOf(kHeadEnd);
    reply.head = bytes.first(end);
    const QList<QByteArray> statusLine = reply.head.first(reply.head.indexOf("\r\n")).split(' ');
    reply.status = statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    return reply;
}

} // namespace

QByteArray RawReply::header(const QByteArray &name) const
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // The first line with a matching name wins.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return {};
}

QJsonObject RawReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

bool RawClient::open(const QHostAddress &address, quint16 port, const QHostAddress &from)
{
    QObject::connect(&m_socket, &QTcpSocket::connected, [this] { m_opened = true; });
    if (!from.isNull() && !m_socket.bind(from))
        return false;
    m_socket.connectToHost(address, port);
    waitFor(
        [this] { return m_opened || m_socket.state() == QAbstractSocket::UnconnectedState; }, 10s);
    return m_opened;
}

void RawClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

bool RawClient::replyComplete() const
{
    const qsizetype end = m_received.indexOf(kHeadEnd);
    if (end < 0)
        return false;
    const qsizetype length = contentLength(headOf(m_received));
    // A missing or unreadable length counts as 0, so such a reply is complete as soon as its head
    // is.
    return m_received.size() - end - kHeadEnd.size() >= std::max<qsizetype>(length, 0);
}

RawReply RawClient::nextReply(std::chrono::milliseconds limit)
{
    waitFor(
        [this] {
            m_received += m_socket.readAll();
            return replyComplete() || m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        limit);
    // Picks up bytes that came in after the last poll. If the reply is still incomplete, they stay
    // in the buffer for a later call.
    m_received += m_socket.readAll();
    if (!replyComplete())
        return {};
    RawReply reply = headOf(m_received);
    const qsizetype bodyStart = reply.head.size() + kHeadEnd.size();
    const qsizetype length = std::max<qsizetype>(contentLength(reply), 0);
    reply.body = m_received.sliced(bodyStart, length);
    // Whatever follows this reply belongs to the next one and is kept.
    m_received.remove(0, bodyStart + length);
    return reply;
}

RawReply RawClient::exchange(const QByteArray &request)
{
    send(request);
    return nextReply();
}

bool RawClient::waitForClose(std::chrono::milliseconds limit)
{
    return waitFor(
        [this] {
            // Goes on reading while it waits, so a reply that arrived before the close can still
            // be taken with nextReply().
            m_received += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        limit);
}

void RawClient::close()
{
    // Drops the connection at once, without waiting for unsent data to be written.
    m_socket.abort();
}

QByteArray getRequest(const QByteArray &target, const QByteArray &extraHeaders)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

} // namespace korvel::test
