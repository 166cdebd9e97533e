#pragma once

#include "engine/transfer.h"
#include "lists/proxy_record.h"
#include "serve/destination_guard.h"
#include "serve/upstream_picker.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <optional>

namespace korvel {

// A raw byte stream to a destination through an upstream proxy, on a libcurl handle that only
// connects (CURLOPT_CONNECT_ONLY): a CONNECT tunnel, a SOCKS4a/SOCKS5 one, or, for the Http
// route, a plain connection to the upstream itself, which is then handed a request in absolute
// form. The upstream's login goes to the upstream only.
class UpstreamTunnel {
public:
    UpstreamTunnel() = default;

    // Opens the stream within the time-out; on failure, *failure says what went wrong as a check
    // would: Refused, Timeout, BadGateway, AuthRequired, AuthFailed. A set stop flag aborts it.
    bool open(const Upstream &upstream, Protocol route, const Destination &destination,
        std::chrono::milliseconds timeout, const std::atomic<bool> *stop, CheckStatus *failure);

    // The socket to poll; -1 before open() succeeded.
    int socket() const { return m_socket; }
    // Bytes written (0 when the socket is full), or -1 when the stream failed.
    qint64 send(const char *data, qint64 size);
    // Bytes read, 0 at the end of the stream, -2 when nothing is there yet, -1 on failure.
    qint64 receive(char *data, qint64 size);
    // Half-closes the stream towards the destination.
    void finishSending();

private:
    EasyHandle m_easy;
    QByteArray m_url;
    QByteArray m_proxy;
    QByteArray m_user;
    QByteArray m_password;
    int m_socket = -1;
};

} // namespace korvel
