#pragma once

#include "location/ip_address.h"
#include "pool/destination_guard.h"
#include "pool/upstream_picker.h"
#include "table/proxy_record.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
    // Connections served at once; one more is answered 503 (or refused in SOCKS) and closed.
    int maxConnections = 256;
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

// A local HTTP proxy (forward requests and CONNECT) and SOCKS5 server on one port, which sends
// each client connection out through an upstream chosen from the working ones. One thread per
// connection, at most maxConnections of them.
class RotatingProxy {
public:
    // The working upstreams now; called at most once per reload interval, from any thread.
    using UpstreamSource = std::function<std::vector<Upstream>()>;
    // An upstream failed before the client got a byte through it; status as a check sees it.
    using FailureSink = std::function<void(const Upstream &, CheckStatus)>;
    // One line per connection, without any secret.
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
    // Stops accepting, ends every connection and waits for their threads.
    void stop();

    class Session;

private:
    friend class Session;
    void acceptLoop();
    void refuseOverLimit(int fd);
    void serve(int fd, QString client);
    void reapFinished();
    std::vector<Upstream> working();
    void noteFailure(const Upstream &upstream, CheckStatus status);

    RotatingProxyOptions m_options;
    UpstreamSource m_source;
    FailureSink m_failures;
    LogSink m_log;
    DestinationGuard m_guard;
    UpstreamPicker m_picker;

    int m_listener = -1;
    int m_wake[2] = { -1, -1 };
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;

    // Touched by the accepting thread only, and by stop() once it has ended.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> m_workers;

    std::mutex m_upstreamLock;
    std::vector<Upstream> m_working;
    std::vector<qint64> m_failedSinceLoad;
    std::optional<std::chrono::steady_clock::time_point> m_loadedAt;
};

} // namespace korvel
