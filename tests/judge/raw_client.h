#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>

#include <chrono>

namespace korvel::test {

using namespace std::chrono_literals;

// One reply of the judge's, as it came over the wire.
struct RawReply {
    // 0 when the connection closed before a whole reply arrived.
    int status = 0;
    QByteArray head;
    QByteArray body;

    // The value of the reply header, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The body as a JSON object; empty when it is none.
    QJsonObject json() const;
};

// A client that writes exactly the bytes it is given, so that a test decides every byte of a
// request: header names in any case, repeated headers, oversized and malformed requests. It
// waits by running the event loop, which serves the judge on the same thread.
class RawClient {
public:
    // False when the connection did not open within the limit; true when it opened, even if the
    // judge closed it at once. From the given local address when there is one.
    bool open(const QHostAddress &address, quint16 port, const QHostAddress &from = {});
    void send(const QByteArray &bytes);
    // The next whole reply; a status of 0 when the judge closed first or the limit passed.
    RawReply nextReply(std::chrono::milliseconds limit = 10s);
    RawReply exchange(const QByteArray &request);
    // True once the judge has closed the connection, false when it stays open past the limit.
    bool waitForClose(std::chrono::milliseconds limit = 10s);
    void close();

private:
    bool replyComplete() const;

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_opened = false;
};

// A GET of the target with the Host header and nothing else.
QByteArray getRequest(const QByteArray &target, const QByteArray &extraHeaders = {});

} // namespace korvel::test
