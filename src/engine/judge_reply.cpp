#include "engine/judge_reply.h"

#include "location/ip_address.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// Headers by which proxies announce themselves or the client behind them.
const QStringList kProxyHeaders
    = { u"Via"_s, u"X-Forwarded-For"_s, u"Forwarded"_s, u"Forwarded-For"_s, u"X-Forwarded"_s,
          u"X-Forwarded-Host"_s, u"X-Forwarded-Proto"_s, u"X-Forwarded-Server"_s, u"X-Real-IP"_s,
          u"Client-IP"_s, u"X-Client-IP"_s, u"X-Proxy-ID"_s, u"Proxy-Connection"_s,
          u"X-BlueCoat-Via"_s, u"X-Tinyproxy"_s, u"X-Originating-IP"_s, u"True-Client-IP"_s,
          u"X-Cluster-Client-IP"_s, u"Proxy-Agent"_s, u"X-Proxy-Connection"_s, u"Cache-Via"_s };

// Values other than strings and numbers become empty text, so a header sent as an array or null
// keeps its entry and still counts by name.
QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    return {};
}

std::vector<std::pair<QString, QString>> headersOf(const QJsonObject &object)
{
    std::vector<std::pair<QString, QString>> headers;
    for (auto it = object.begin(); it != object.end(); ++it)
        headers.emplace_back(it.key(), jsonText(it.value()));
    return headers;
}

// A string "remote" wins over "origin". A missing or malformed "headers" member is no failure:
// toObject() then gives an empty object and the echo has no headers.
std::optional<JudgeEcho> fromJson(const QJsonObject &root)
{
    JudgeEcho echo;
    if (root.value(u"remote"_s).isString()) {
        echo.remote = root.value(u"remote"_s).toString();
    } else if (root.value(u"origin"_s).isString()) {
        // httpbin lists the forwarded-for chain before the peer it saw.
        const QStringList chain = root.value(u"origin"_s).toString().split(u',');
        echo.remote = chain.last().trimmed();
    } else {
        return std::nullopt;
    }
    echo.headers = headersOf(root.value(u"headers"_s).toObject());
    return echo;
}

// HTTP_X_FORWARDED_FOR -> X-Forwarded-For
QString headerNameOf(QStringView variable)
{
    QString name;
    bool wordStart = true;
    for (const QChar c : variable) {
        if (c == u'_') {
            name += u'-';
            wordStart = true;
        } else {
            // Capitals inside a word are lost: X_REAL_IP becomes X-Real-Ip, not X-Real-IP, so
            // names have to be compared without regard to case.
            name += wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        }
    }
    return name;
}

// A server variable's name: capitals, digits and underscores, as PHP lists them.
bool isVariableName(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

void takeVariable(JudgeEcho &echo, bool &sawRemote, QStringView key, QString value)
{
    if (key == u"REMOTE_ADDR") {
        echo.remote = std::move(value);
        sawRemote = true;
    } else if (key.startsWith(u"HTTP_") && key.size() > 5) {
        echo.headers.emplace_back(headerNameOf(key.sliced(5)), std::move(value));
    }
}

// "NAME = value" lines, or a name and its value in cells of their own (a table's row), which
// the tags have left as a line each.
std::optional<JudgeEcho> fromAzenv(QStringView text)
{
    JudgeEcho echo;
    bool sawRemote = false;
    QStringView named;
    for (QStringView line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        const QStringView key = equals > 0 ? line.first(equals).trimmed() : QStringView();
        if (isVariableName(key)) {
            takeVariable(echo, sawRemote, key, line.sliced(equals + 1).trimmed().toString());
            named = {};
        } else if (isVariableName(line) && line.contains(u'_')) {
            named = line;
        } else if (!named.isEmpty()) {
            takeVariable(echo, sawRemote, named, line.toString());
            named = {};
        }
    }
    if (!sawRemote)
        return std::nullopt;
    return echo;
}

// The page's text with every tag as a line break and the entities a page escapes its values
// with read back: azenv pages come in <pre>, with <br> in any spelling, or as a table.
QString withoutTags(const QString &page)
{
    QString text;
    text.reserve(page.size());
    bool inTag = false;
    for (const QChar c : page) {
        if (inTag) {
            inTag = c != u'>';
        } else if (c == u'<') {
            inTag = true;
            text += u'\n';
        } else {
            text += c;
        }
    }
    static const std::pair<QString, QString> entities[] = { { u"&lt;"_s, u"<"_s },
        { u"&gt;"_s, u">"_s }, { u"&quot;"_s, u"\""_s }, { u"&#39;"_s, u"'"_s },
        { u"&#039;"_s, u"'"_s }, { u"&nbsp;"_s, u" "_s }, { u"&amp;"_s, u"&"_s } };
    for (const auto &[entity, character] : entities)
        text.replace(entity, character, Qt::CaseInsensitive);
    return text;
}

// A header the baseline lacks, or has with another value, counts as different. Only the first
// baseline header of that name is looked at.
bool sameHeader(const std::pair<QString, QString> &header, const JudgeEcho &baseline)
{
    const std::optional<QString> seen = baseline.header(header.first);
    return seen && *seen == header.second;
}

// One element of a header list, without "for=", quotes, brackets or a port.
std::optional<QString> addressOfElement(QStringView element)
{
    // Peels the layers from the outside in: for="[2001:db8::1]:4711" loses its key, then its
    // quotes, then everything outside the brackets, which leaves 2001:db8::1.
    element = element.trimmed();
    const qsizetype equals = element.indexOf(u'=');
    if (equals >= 0)
        element = element.sliced(equals + 1).trimmed();
    if (element.startsWith(u'"') && element.endsWith(u'"') && element.size() >= 2)
        element = element.sliced(1, element.size() - 2);
    if (element.startsWith(u'[')) {
        const qsizetype close = element.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        return normalAddress(element.sliced(1, close - 1));
    }
    // The whole text is tried before any port is cut off, because the colons of a bare IPv6
    // address are part of it.
    if (const std::optional<QString> whole = normalAddress(element))
        return whole;
    // a.b.c.d:port; an IPv6 address without brackets has more than one colon.
    const qsizetype colon = element.indexOf(u':');
    if (colon > 0 && element.indexOf(u':', colon + 1) < 0)
        return normalAddress(element.first(colon));
    return std::nullopt;
}

} // namespace

std::optional<QString> JudgeEcho::header(QStringView name) const
{
    for (const auto &[key, value] : headers) {
        if (QStringView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<JudgeEcho> parseJudgeReply(std::string_view body)
{
    const QByteArray bytes(body.data(), qsizetype(body.size()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? fromJson(document.object()) : std::nullopt;
    return fromAzenv(withoutTags(QString::fromUtf8(bytes)));
}

std::optional<QString> normalAddress(QStringView text)
{
    // A zero-padded IPv4 part is no form a proxy writes; only standard text counts.
    const std::optional<IpAddress> address = parseIpLiteral(text);
    if (!address)
        return std::nullopt;
    // urlHost puts an IPv6 address in brackets; they come off here, so "[::1]" becomes "::1".
    QString host = urlHost(*address);
    if (host.startsWith(u'['))
        host = host.sliced(1, host.size() - 2);
    return host;
}

std::vector<QString> addressesIn(QStringView value)
{
    std::vector<QString> addresses;
    for (const QStringView list : value.split(u',')) {
        for (const QStringView element : list.split(u';')) {
            if (std::optional<QString> address = addressOfElement(element))
                addresses.push_back(std::move(*address));
        }
    }
    return addresses;
}

Anonymity classifyAnonymity(
    const JudgeEcho &throughProxy, const JudgeEcho &baseline, const QString &ownAddress)
{
    // Without a valid own address a leak could not be recognised, so the grade stays Unknown
    // rather than turning out too good.
    const std::optional<QString> own = normalAddress(ownAddress);
    if (!own)
        return Anonymity::Unknown;
    bool announced = false;
    for (const std::pair<QString, QString> &header : throughProxy.headers) {
        if (sameHeader(header, baseline))
            continue;
        // Every header that differs from the baseline is searched, not just the known proxy
        // headers, since the client's address may turn up under any name.
        const std::vector<QString> named = addressesIn(header.second);
        if (std::find(named.begin(), named.end(), *own) != named.end())
            return Anonymity::Transparent;
        // Only noted, not returned: a later header may still hold the client's address, and
        // Transparent outranks Anonymous.
        if (kProxyHeaders.contains(header.first, Qt::CaseInsensitive))
            announced = true;
    }
    return announced ? Anonymity::Anonymous : Anonymity::Elite;
}

} // namespace korvel
