/*
 * Reads the token, the cookie and the host name out of request headers, compares secrets and keeps
 * the page's login sessions. The header parsers return an empty value when they find nothing, and
 * sameSecret and isValid both refuse an empty value, so a missing credential does not pass.
 * Sessions live in memory and end with the object.
 */
#include "web/web_access.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace korvel {

namespace {

QByteArray digestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    const QByteArray left = digestOf(a);
    const QByteArray right = digestOf(b);
    unsigned char difference = 0;
    // There is no early exit: the differing bits of all the digest bytes are gathered first.
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    // An empty first argument is refused even against an empty secret, so the value given by the
    // client goes first.
    return difference == 0 && !a.isEmpty();
}

QByteArray bearerToken(QByteArrayView authorization)
{
    const QByteArrayView scheme = "Bearer ";
    const QByteArray trimmed = authorization.trimmed().toByteArray();
    // Trimming has already turned a bare "Bearer " into six characters, so a header without a
    // token ends here.
    if (trimmed.size() <= scheme.size()
        || QByteArrayView(trimmed).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return {};
    return trimmed.sliced(scheme.size()).trimmed();
}

QByteArray cookieValue(QByteArrayView cookies, QByteArrayView name)
{
    for (const QByteArrayView part : QByteArray(cookies.toByteArray()).split(';')) {
        const QByteArrayView pair = part.trimmed();
        const qsizetype equals = pair.indexOf('=');
        // Cut at the first '=', so a value may contain more of them.
        if (equals > 0 && pair.first(equals).trimmed() == name)
            return pair.sliced(equals + 1).trimmed().toByteArray();
    }
    return {};
}

bool isLoopbackHost(QByteArrayView host)
{
    QByteArrayView name = host.trimmed();
    // In brackets the colons belong to the IPv6 address: "[::1]:8080" gives "::1", and only a port
    // may follow.
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        if (close < 0)
            return false;
        const QByteArrayView rest = name.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
        name = name.sliced(1, close - 1);
    } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
        name = name.first(colon);
    }
    if (name.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

QByteArray WebSessions::open(qint64 nowMs)
{
    for (auto it = m_expiry.begin(); it != m_expiry.end();)
        it = it.value() <= nowMs ? m_expiry.erase(it) : std::next(it);
    if (m_expiry.size() >= kMaxSessions) {
        // min_element compares the hash's values, the expiry times; with one lifetime for all, the
        // earliest expiry is the oldest login.
        const auto oldest = std::min_element(m_expiry.begin(), m_expiry.end());
        m_expiry.erase(oldest);
    }
    std::array<quint32, 8> random {};
    QRandomGenerator::system()->fillRange(random.data(), qsizetype(random.size()));
    const QByteArray text
        = QByteArray(reinterpret_cast<const char *>(random.data()), sizeof(random))
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Only the hash is kept; the 43 characters of the identifier itself go to the caller.
    m_expiry.insert(digestOf(text),
        nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(kLifetime).count());
    return text;
}

bool WebSessions::isValid(QByteArrayView id, qint64 nowMs) const
{
    if (id.isEmpty())
        return false;
    const auto found = m_expiry.constFind(digestOf(id));
    return found != m_expiry.cend() && *found > nowMs;
}

} // namespace korvel
