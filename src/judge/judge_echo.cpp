#include "judge/judge_echo.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonValue>
#include <QUrlQuery>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// Header bytes are text of no declared encoding; Latin-1 gives each byte a character of its
// own, so that nothing a proxy sent is lost or merged in the echo.
QJsonObject headersOf(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QJsonObject object;
    for (const auto &[name, value] : headers) {
        const QString key = QString::fromLatin1(name);
        const QString text = QString::fromLatin1(value);
        const QJsonValue earlier = object.value(key);
        object.insert(key, earlier.isString() ? earlier.toString() + u", "_s + text : text);
    }
    return object;
}

QJsonValue tokenOf(const QUrlQuery &query)
{
    const QString key = u"token"_s;
    if (!query.hasQueryItem(key))
        return QJsonValue::Null;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

QJsonObject judgeEcho(const QHttpServerRequest &request)
{
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    return {
        { u"remote"_s, peerText(request.remoteAddress()) },
        { u"method"_s, post ? u"POST"_s : u"GET"_s },
        { u"headers"_s, headersOf(request.headers()) },
        // Still percent-encoded: a proxy that encodes it anew shows.
        { u"query"_s, request.url().query(QUrl::FullyEncoded) },
        // Bytes of no declared encoding, as the headers' are.
        { u"body"_s, post ? QString::fromLatin1(request.body()) : QString() },
        { u"token"_s, tokenOf(request.query()) },
    };
}

QString peerText(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace korvel
