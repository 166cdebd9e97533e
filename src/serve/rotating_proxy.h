#pragma once

#include "lists/proxy_record.h"
#include "location/ip_address.h"
#include "serve/destination_guard.h"
#include "serve/upstream_picker.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvel {

struct RotatingProxyOptions {
    // Loopback unless a login is required; "::" listens on IPv6 and IPv4 alike.
    IpAddress address = IpAddress::fromV4(0x7f000001);
    // 0: any free port.
    quint16 port = 8899;
    // The login every client must give (HTTP Basic, SOCKS5 username/password).
    std::optional<ProxyLogin> login;
    // Forwards to loopback, private and other guarded destinations too.
    bool allowPrivate = false;
    PickOrder order = PickOrder::Fastest;
    // Upstreams tried for one connection before it is given up.
    int attempts = 3;
    // Connections served at once; 0 fits them to the open-file limit (fittedMaxConnections()).
    // One more is answered 503 (refused in SOCKS) once its first bytes are read, and then
    // closed, so that the client reads the answer instead of a reset.
    int maxConnections = 0;
    // Connections one peer address may hold at once, and how many of those may still be short
    // of a whole request with its login: one peer cannot shut the others out.
    int maxPerPeer = 1024;
    int maxPendingPerPeer = 256;
    // Event loops that serve the connections, and the threads in all that take connections to
    // their destinations (a name's lookup and the upstream's handshake).
    int eventLoops = 4;
    int connectThreads = 64;
    // A connection with no byte either way for this long is closed.
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(60) };
    // The client's request (HTTP head, or SOCKS greeting and request) must arrive within this.
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(10) };
    // Reaching the destination through one upstream.
    std::chrono::milliseconds upstreamTimeout { std::chrono::seconds(10) };
    // How long a read of the working upstreams is used before they are read again.
    std::chrono::milliseconds reloadInterval { std::chrono::seconds(5) };
    int maxRequestHeadBytes = 32 * 1024;
};

// True when the address is a loopback one (127.0.0.0/8, ::1): nothing off the machine reaches it.
bool isLoopbackListen(const IpAddress &address);

// The connections the process's open-file limit leaves room for: two descriptors each (the
// client's and the upstream's), half as many again for refusals being read out, and some kept
// back; from 16 up.
int fittedMaxConnections();

// A local HTTP proxy (forward requests and CONNECT) and SOCKS5 server on one port, which sends
// each client connection out through an upstream chosen from the working ones. A few threads
// serve the connections, each on an event loop; a bounded pool reaches the destinations.
class RotatingProxy {
public:
    // The working upstreams now; called at most once per reload interval (and when
    // reloadUpstreams() asks), from any thread, one call at a time.
    using UpstreamSource = std::function<std::vector<Upstream>()>;
    // An upstream failed before the client got a byte through it; status as a check sees it.
    using FailureSink = std::function<void(const Upstream &, CheckStatus)>;
    // One line per connection, without any secret; called from the loops' threads.
    using LogSink = std::function<void(const QString &)>;

    RotatingProxy(RotatingProxyOptions options, UpstreamSource source, FailureSink failures,
        LogSink log, std::optional<DestinationGuard> guard = std::nullopt);
    ~RotatingProxy();
    RotatingProxy(const RotatingProxy &) = delete;
    RotatingProxy &operator=(const RotatingProxy &) = delete;

    // Binds and starts accepting. Refuses, before binding, a non-loopback address without a
    // login. False with the reason in *error.
    bool start(QString *error);
    // The port listened on, once started.
    quint16 port() const { return m_port; }
    // The connections being served (refusals not counted).
    int openConnections() const;
    // Stops accepting, ends every connection and waits for the threads.
    void stop();
    // Reads the working upstreams now, as when the source says they changed; connections go on
    // meanwhile with those read before.
    void reloadUpstreams();

private:
    class Admission;
    class Loop;
    std::vector<Upstream> working();
    bool hasLoaded();
    bool reloadDue();
    void readUpstreams();
    void noteFailure(const Upstream &upstream, CheckStatus status);

    RotatingProxyOptions m_options;
    UpstreamSource m_source;
    FailureSink m_failures;
    LogSink m_log;
    DestinationGuard m_guard;
    UpstreamPicker m_picker;
    std::unique_ptr<Admission> m_admission;
    std::vector<std::unique_ptr<Loop>> m_loops;
    int m_listener = -1;
    quint16 m_port = 0;
    // Read by the connector threads and by libcurl's progress callback too.
    std::atomic<bool> m_stopping { false };

    // One read of the source at a time; m_upstreamLock guards what it read.
    std::mutex m_readLock;
    std::mutex m_upstreamLock;
    std::vector<Upstream> m_working;
    std::vector<qint64> m_failedSinceLoad;
    std::optional<std::chrono::steady_clock::time_point> m_loadedAt;
};

} // namespace korvel
