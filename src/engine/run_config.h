#pragma once

#include "engine/site_target.h"
#include "lists/proxy_record.h"

#include <QString>

#include <chrono>
#include <vector>

namespace korvel {

// What one test run needs to know, fixed at Start.
struct RunConfig {
    int threadCount = 10;
    std::chrono::milliseconds timeout { 3000 };
    // host or host:port of the server that serves /Korvex.html; empty when not set.
    QString testServer;
    // host or host:port of the IP-lookup service; empty selects the offline location database.
    QString lookupHost;
    // The offline location database file.
    QString locationDatabase;
    ProtocolSet protocols = ProtocolSet::all();
    // The page the HTTP and SOCKS probes ask for: a whole http URL. Empty: testServer's
    // /Korvex.html when a test server is set, else kDefaultTestUrl.
    QString testUrl;
    // host or host:port of the TLS server the HTTPS probe tunnels to; it is asked for the same
    // path as the test page.
    QString httpsTestServer = QStringLiteral("www.example.com:443");
    // Certificates that the HTTPS test server's must chain to; empty: the system's store.
    QString caFile;
    // An http or https URL of a judge that echoes each request; empty: no judge.
    QString judgeUrl;
    // Text a 2xx test page must hold; empty: any 2xx reply will do.
    QString testPageText;
    // Certificates that a TLS proxy's must chain to; empty: the system's store.
    QString proxyCaFile;
    // A TLS proxy's certificate is taken unverified.
    bool insecureProxy = false;
    // A proxy that timed out or reset the connection is tried again up to this many times, once
    // every first try is under way.
    int retries = 0;
    // With a judge: which of a query, a body, a cookie, the Referer and the User-Agent each
    // working proxy passes on unchanged.
    bool passes = false;
    // The sites each working proxy is also asked for, and the page its speed is measured with
    // (an http or https URL; empty: the target marked as the speed page, if any).
    std::vector<SiteTarget> targets;
    QString speedUrl;
};

inline const QString kDefaultTestUrl = QStringLiteral("http://www.example.com/");

// The page a run with this configuration asks for, as above.
inline QString effectiveTestUrl(const RunConfig &config)
{
    if (!config.testUrl.isEmpty())
        return config.testUrl;
    if (!config.testServer.isEmpty())
        return QStringLiteral("http://") + config.testServer + QStringLiteral("/Korvex.html");
    return kDefaultTestUrl;
}

// The page a run with this configuration measures speed by, as above; empty: none.
inline QString effectiveSpeedUrl(const RunConfig &config)
{
    return config.speedUrl.isEmpty() ? speedPageUrl(config.targets) : config.speedUrl;
}

} // namespace korvel
