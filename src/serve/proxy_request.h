#pragma once

#include "lists/proxy_record.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace korvel {

// A request head a client sent to the rotating proxy over HTTP: CONNECT host:port, or a
// request with an absolute http:// URL.
struct ProxyRequest {
    QByteArray method;
    QByteArray version;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool isConnect = false;
    // The destination as the client named it (an IPv6 address without brackets).
    QString host;
    quint16 port = 0;
    // For a forwarded request: the path and query, "/" when the URL had none.
    QByteArray path;
    // The body's length from Content-Length; 0 without one.
    qint64 bodyLength = 0;

    // The value of the first header of that name (case-insensitive); nothing without one.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct RequestProblem {
    // The HTTP status to answer with, and why, for the client.
    int status = 400;
    QByteArray reason;
};

// Where the head in buffer ends (just past its blank line, CR LF CR LF); -1 while it has none.
qsizetype requestHeadEnd(QByteArrayView buffer);

// The request in the head (up to and including its blank line), or the problem with it: a
// malformed line or header, a line that holds a bare CR or LF, a NUL or another control byte
// (a tab only inside a header value), folded headers, a version other than HTTP/1.0 or 1.1, an
// origin-form target, an https:// URL (which takes CONNECT), a login in the URL, a
// Transfer-Encoding (a body whose end only chunk parsing tells), Content-Lengths that disagree,
// more than one Host.
std::optional<ProxyRequest> parseProxyRequest(QByteArrayView head, RequestProblem *problem);

// The head to send towards the destination: the request line in origin form, or, for an HTTP
// upstream that forwards it, in absolute form naming absoluteTo ("93.184.216.34:8080": the
// address the destination guard checked) with the upstream's own Proxy-Authorization; Host from
// the URL in place of the client's; the hop-by-hop headers (Connection and those it names but
// Content-Length, Keep-Alive, Proxy-*, TE, Trailer, Upgrade) dropped; and Connection: close, so
// that the one connection carries the one request.
QByteArray forwardedHead(const ProxyRequest &request, const std::optional<QByteArray> &absoluteTo,
    const std::optional<ProxyLogin> &upstreamLogin);

// Whether the Proxy-Authorization header holds exactly this Basic login, compared in time that
// does not depend on where the given one differs.
bool hasBasicLogin(const ProxyRequest &request, const ProxyLogin &expected);

// Equal bytes, in time that depends on the expected length only.
bool constantTimeEquals(QByteArrayView given, QByteArrayView expected);

// A reply the proxy itself gives: the status with its standard phrase, the text as a short
// body, Connection: close.
QByteArray plainReply(int status, QByteArrayView text, QByteArrayView extraHeaders = {});

} // namespace korvel
