#include "location/host_name.h"

#include "location/endpoint.h"
#include "location/ip_address.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

bool isLabelChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'-';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// All digits, or 0x and hex digits: what a URL parser reads as part of an IPv4 address.
bool isNumberLabel(QStringView label)
{
    if (std::all_of(label.begin(), label.end(), isDigit))
        return true;
    if (label.size() < 2 || label[0] != u'0' || (label[1] != u'x' && label[1] != u'X'))
        return false;
    return std::all_of(label.begin() + 2, label.end(),
        [](QChar c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); });
}

// An IPv4 address as dotted decimal digits only, each part without a leading zero.
bool isPlainIpv4(QStringView text)
{
    in_addr parsed {};
    return inet_pton(AF_INET, text.toLatin1().constData(), &parsed) == 1;
}

} // namespace

bool isProxyPort(const QString &port)
{
    if (port.isEmpty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
        return false;
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

bool isHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QList<QStringView> labels = QStringView(name).split(u'.');
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            if (!isLabelChar(c))
                return false;
        }
    }
    return !isNumberLabel(labels.back());
}

std::optional<QString> proxyHost(const QString &address)
{
    QString host = proxyEndpointOf(address, QString()).host;
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

bool isValidProxyName(const QString &address, const QString &port)
{
    // proxyHost() knows exactly these; asking it would also write the URL's form.
    return isProxyPort(port) && (parseIpLiteral(address) || isHostName(address));
}

bool isValidServerName(const QString &hostAndPort)
{
    QString host = hostAndPort;
    QString port = u"80"_s;
    if (hostAndPort.startsWith(u'[')) {
        const qsizetype close = hostAndPort.indexOf(u']');
        if (close < 0)
            return false;
        host = hostAndPort.sliced(1, close - 1);
        const QString rest = hostAndPort.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            port = rest.sliced(1);
        }
        return host.contains(u':') && parseIpLiteral(host) && isProxyPort(port);
    }
    const qsizetype colon = hostAndPort.indexOf(u':');
    if (colon >= 0) {
        host = hostAndPort.first(colon);
        port = hostAndPort.sliced(colon + 1);
    }
    return (isHostName(host) || isPlainIpv4(host)) && isProxyPort(port);
}

} // namespace korvel
