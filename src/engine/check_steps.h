#pragma once

#include "engine/check_outcome.h"
#include "engine/transfer.h"
#include "lists/proxy_record.h"
#include "location/endpoint.h"
#include "location/host_name.h"
#include "location/ip_address.h"
#include "location/location.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

using Clock = std::chrono::steady_clock;

// What every probe of a run asks for, fixed at Start.
struct ProbeSite {
    // The test page, asked for over HTTP and through SOCKS.
    QByteArray httpUrl;
    // The same path on the HTTPS test server, asked for through a CONNECT tunnel.
    QByteArray httpsUrl;
    // Certificates the HTTPS test server's must chain to; empty: the system's store.
    QByteArray caFile;
    // The test page's host is a name, which SOCKS4 can pass on only as SOCKS4a.
    bool nameTarget = false;
    std::chrono::milliseconds timeout { 3000 };
    // Text a 2xx test page must hold (UTF-8); empty: any 2xx reply will do.
    QByteArray pageText;
    // The judge each working proxy is asked through; empty: none.
    QByteArray judgeUrl;
    // Certificates a TLS proxy's must chain to; empty: the system's store.
    QByteArray proxyCaFile;
    // A TLS proxy's certificate is not verified (a self-signed proxy).
    bool insecureProxy = false;
    // Each proxy the judge is asked through is also asked what it passes through.
    bool passes = false;
};

// The site for a test URL and HTTPS server, or nothing when the URL is not an http URL whose
// host isValidServerName() accepts, or the server is not host or host:port; the URL is given
// to libcurl in its encoded form, so no space or line break reaches a request line.
std::optional<ProbeSite> probeSiteFor(const QString &testUrl, const QString &httpsTestServer,
    const QString &caFile, std::chrono::milliseconds timeout);

// The judge URL in the encoded form libcurl is given, or nothing when it is not an http or https
// URL with a host as isValidServerName() accepts, no login and no fragment.
std::optional<QByteArray> judgeUrlFor(const QString &judgeUrl);
// The judge URL with the request's token in its query.
QByteArray judgeRequestUrl(const QByteArray &judgeUrl, const QByteArray &token);

// The probe: the test page through the proxy over one protocol, ended at the reply's headers;
// the body is never read. Every probe opens a connection of its own, so a proxy listed twice is
// timed twice, and a proxy's protocols are tried side by side.
struct ProbeTransfer {
    Protocol protocol = Protocol::Http;
    EasyHandle easy;
    QByteArray url;
    QByteArray proxy;
    QByteArray user;
    QByteArray password;
    bool hasLogin = false;
    // The start of the body is kept when the page must hold a text, and for the judge.
    bool readsBody = false;
    QByteArray pageText;
    std::string body;
    // The judge's token, sent in the query and a header, and looked for in the echo.
    QByteArray token;
    CurlList headers;
    // The connection to the proxy itself is TLS.
    bool tlsToProxy = false;
    // The connection's socket while the transfer runs; -1 before it has one.
    int socket = -1;
    int status = 0;
    bool complete = false;
    Clock::time_point start;
    Clock::time_point end;

    // False, preparing nothing, when the endpoint names no proxy.
    bool prepare(Protocol protocol, const ProxyEndpoint &endpoint,
        const std::optional<ProxyLogin> &login, const ProbeSite &site);
    // The judge's echo through the proxy over the protocol, within the time left.
    bool prepareJudge(Protocol protocol, const ProxyEndpoint &endpoint,
        const std::optional<ProxyLogin> &login, const ProbeSite &site, const QByteArray &token,
        std::chrono::milliseconds timeout);
    // The HTTP probe of http://testServer/Korvex.html, without a login.
    bool prepare(const QString &address, const QString &port, const QString &testServer,
        std::chrono::milliseconds timeout);
    // From now on the probe is timed.
    void started() { start = Clock::now(); }
    // The time until the final reply's headers; nothing when none came back.
    std::optional<std::chrono::milliseconds> responseTime() const;
    // What the transfer's end, with libcurl's code for it, says about the proxy.
    ProbeOutcome finish(CURLcode code) const;
    // A SOCKS probe whose handshake is not through yet: its greeting, or its request for the
    // target, is still unanswered.
    bool inHandshake() const;
    // Some byte came back from the proxy on the probe's connection (for SOCKS5, the answer to
    // its greeting, which the proxy gives without reaching any server).
    bool heardFromProxy() const;
    // The time to connect to the proxy, once connected.
    std::optional<std::chrono::microseconds> connectTime() const;
};

// The HTTP lookup service's reply for one address.
struct LookupTransfer {
    EasyHandle easy;
    QByteArray url;
    std::string body;
    bool tooLarge = false;

    // The address asked for, and the IP address it is when it is one.
    bool prepare(const QString &address, const std::optional<IpAddress> &ip,
        const QString &lookupHost, std::chrono::milliseconds timeout);
    // Fills the location from a whole reply; false, leaving it alone, when none arrived.
    bool finish(CURLcode code, Location &location) const;
};

// Resolves a host name through libcurl, with its asynchronous resolver and within the time-out,
// and connects nowhere: each address is noted when libcurl would open a socket to it, and that
// socket is refused.
struct ResolveTransfer {
    EasyHandle easy;
    QByteArray url;
    std::vector<IpAddress> addresses;

    // False, preparing nothing, for an endpoint that is not a host name.
    bool prepare(const ProxyEndpoint &endpoint, std::chrono::milliseconds timeout);
    // The first IPv4 address, else the first one.
    std::optional<IpAddress> address() const;
};

} // namespace korvel
