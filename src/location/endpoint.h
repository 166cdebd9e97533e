#pragma once

#include "location/ip_address.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

// A list's address and port, read once for every step of a check. A run holds one for every row
// of a list of millions, so the texts share the list's own wherever they are the same.
struct ProxyEndpoint {
    // The address as a URL names it, as proxyHost() gives it; empty when it names no host.
    QString host;
    // The port; empty when the pair names no proxy.
    QString port;
    // The address, when it is an IP address.
    std::optional<IpAddress> ip;

    bool namesProxy() const { return !port.isEmpty(); }
    bool isHostName() const { return !ip && !host.isEmpty(); }
    // "host:port" as libcurl is given the proxy.
    QByteArray authority() const { return (host + u':' + port).toLatin1(); }
};

// The endpoint of an address and port as a list gives them; namesProxy() exactly when
// isValidProxyName() accepts the pair.
ProxyEndpoint proxyEndpointOf(const QString &address, const QString &port);

// The test page's URL when the probes can ask for it: an http URL with no login and no fragment,
// whose host and port isValidServerName() accepts. Its encoded form is what libcurl is given, so
// no space or line break reaches a request line.
std::optional<QUrl> testPageUrlOf(const QString &testUrl);

// The judge's URL when a check can ask it: an http or https URL with no login and no fragment,
// whose host and port isValidServerName() accepts.
std::optional<QUrl> judgeUrlOf(const QString &judgeUrl);

} // namespace korvel
