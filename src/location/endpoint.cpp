#include "location/endpoint.h"

#include "location/host_name.h"

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// The URL's host and port, as isValidServerName() holds a server to.
bool hasServerName(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    const QString named = host.contains(u':') ? u'[' + host + u']' : host;
    const int port = url.port();
    return isValidServerName(port < 0 ? named : named + u':' + QString::number(port));
}

// A URL of one of the schemes, naming a server and nothing else.
std::optional<QUrl> serverUrlOf(const QString &text, bool httpsToo)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && (!httpsToo || scheme != u"https"))
        || !url.userInfo().isEmpty() || url.host().isEmpty() || url.hasFragment()
        || !hasServerName(url))
        return std::nullopt;
    return url;
}

} // namespace

ProxyEndpoint proxyEndpointOf(const QString &address, const QString &port)
{
    ProxyEndpoint endpoint;
    endpoint.ip = parseIpLiteral(address);
    if (endpoint.ip) {
        // Written as IPv6, an IPv4-mapped address stays IPv6.
        endpoint.host = address.contains(u':') && endpoint.ip->isV4() ? u'[' + address + u']'
                                                                      : urlHost(*endpoint.ip);
        // The same text: the list's own is shared rather than copied.
        if (endpoint.host == address)
            endpoint.host = address;
    } else if (isHostName(address)) {
        endpoint.host = address;
    }
    if (!endpoint.host.isEmpty() && isProxyPort(port))
        endpoint.port = port;
    return endpoint;
}

std::optional<QUrl> testPageUrlOf(const QString &testUrl)
{
    return serverUrlOf(testUrl, false);
}

std::optional<QUrl> judgeUrlOf(const QString &judgeUrl)
{
    return serverUrlOf(judgeUrl, true);
}

} // namespace korvel
