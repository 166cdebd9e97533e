#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <chrono>

namespace korvel {

// Compares two secrets in a time that depends on neither's content: both are hashed first,
// so that even their lengths are not told by how long the comparison takes.
bool sameSecret(QByteArrayView a, QByteArrayView b);

// The token of "Authorization: Bearer TOKEN"; empty for any other header.
QByteArray bearerToken(QByteArrayView authorization);

// The value of the named cookie in a Cookie header; empty when it is not there.
QByteArray cookieValue(QByteArrayView cookies, QByteArrayView name);

// True when a Host header names this machine by a loopback address or "localhost", with or
// without a port: a page of another site that rebinds its name to 127.0.0.1 sends its own name.
bool isLoopbackHost(QByteArrayView host);

// The page's logins: random identifiers handed out as a cookie once the token was given, each
// good for a while; the token itself never leaves the server.
class WebSessions {
public:
    static constexpr std::chrono::hours kLifetime { 12 };
    // At most this many at once; the oldest go first.
    static constexpr int kMaxSessions = 1024;

    QByteArray open(qint64 nowMs);
    bool isValid(QByteArrayView id, qint64 nowMs) const;

private:
    // Keyed by the identifier's hash, so that lookups compare no secret byte by byte.
    QHash<QByteArray, qint64> m_expiry;
};

} // namespace korvel
