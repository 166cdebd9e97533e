#pragma once

#include <QJsonObject>
#include <QString>

class QHostAddress;
class QHttpServerRequest;

namespace korvel {

// What the judge answers a GET with: {"remote": the peer's address, "headers": every header
// under its name as received, a repeated one joined with ", ", "token": the token query item,
// decoded, or null}.
QJsonObject judgeEcho(const QHttpServerRequest &request);

// An address as the judge writes it: dotted IPv4, IPv6 without brackets, an IPv4-mapped IPv6
// address (from a dual-stack listener) as the IPv4 address it stands for.
QString peerText(const QHostAddress &address);

} // namespace korvel
