#pragma once

#include <QJsonObject>
#include <QString>

class QHostAddress;
class QHttpServerRequest;

namespace korvel {

// What the judge answers a GET or a POST with: {"remote": the peer's address, "method", "headers":
// every header under its name as received, a repeated one joined with ", ", "query": the query
// as received (still percent-encoded; empty without one), "body": the request's body, each byte
// a character (empty for a GET), "token": the token query item, decoded, or null}.
QJsonObject judgeEcho(const QHttpServerRequest &request);

// An address as the judge writes it: dotted IPv4, IPv6 without brackets, an IPv4-mapped IPv6
// address (from a dual-stack listener) as the IPv4 address it stands for.
QString peerText(const QHostAddress &address);

} // namespace korvel
