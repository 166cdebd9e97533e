#include "cli/serve_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/interrupt_signal.h"
#include "cli/judge_command.h"
#include "cli/metrics_endpoint.h"
#include "cli/pool_messages.h"
#include "location/utf8.h"
#include "pool/pool_file.h"
#include "pool/pool_store.h"
#include "serve/change_follower.h"
#include "serve/rotating_proxy.h"
#include "sources/list_fetch.h"
#include "web/command_metrics.h"

#include <QDateTime>
#include <QEventLoop>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

IpAddress ipOf(const QHostAddress &address)
{
    // Qt's dual-stack any-address: "::" with IPv4 peers taken as well.
    if (address == QHostAddress(QHostAddress::Any))
        return {};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return IpAddress::fromV4(v4);
    IpAddress ip;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::copy(std::begin(v6.c), std::end(v6.c), ip.bytes.begin());
    return ip;
}

PickOrder orderOf(ServeOptions::Pick pick)
{
    switch (pick) {
    case ServeOptions::Pick::RoundRobin:
        return PickOrder::RoundRobin;
    case ServeOptions::Pick::Random:
        return PickOrder::Random;
    case ServeOptions::Pick::Fastest:
        break;
    }
    return PickOrder::Fastest;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The pool as the rotating proxy sees it: its working proxies, and the failures it meets. One
// connection to the file, used by one thread at a time.
class PoolUpstreams {
public:
    PoolUpstreams(
        std::unique_ptr<PoolStore> pool, std::optional<Protocol> protocol, QString vantage)
        : m_pool(std::move(pool)), m_protocol(protocol), m_vantage(std::move(vantage))
    {
    }

    std::vector<Upstream> working()
    {
        PoolQuery query;
        query.workingOnly = true;
        query.protocol = m_protocol;
        const std::lock_guard lock(m_lock);
        std::vector<Upstream> upstreams;
        for (const PoolEntry &entry : m_pool->entriesFrom(m_vantage, query, nowMs())) {
            const CheckResult &result = entry.record.result();
            ProtocolSet protocols = result.protocols;
            if (m_protocol)
                protocols = protocols & ProtocolSet { *m_protocol };
            if (protocols.isEmpty())
                continue;
            Upstream upstream;
            upstream.id = entry.id;
            upstream.address = entry.record.address;
            upstream.port = entry.record.port;
            upstream.protocols = protocols;
            upstream.login = entry.record.declaration().login;
            upstream.medianDelayMs = entry.medianDelayMs;
            upstream.lastDelayMs = result.delayMs;
            upstreams.push_back(std::move(upstream));
        }
        return upstreams;
    }

    std::unique_ptr<PoolChanges> changes()
    {
        const std::lock_guard lock(m_lock);
        return m_pool->changes();
    }

    void failed(const Upstream &upstream, CheckStatus status)
    {
        CheckResult result;
        result.status = status;
        const std::lock_guard lock(m_lock);
        if (!m_pool->recordChecks({ { upstream.id, result } }, nowMs()))
            printError(u"cannot note the failure of %1 in the pool: %2"_s.arg(
                printableText(upstream.authority()),
                printableText(poolErrorText(m_pool->lastError()))));
    }

private:
    std::mutex m_lock;
    std::unique_ptr<PoolStore> m_pool;
    std::optional<Protocol> m_protocol;
    QString m_vantage;
};

} // namespace

int runServe(const ServeOptions &options, std::FILE *out, std::FILE *log)
{
    ListenAddress where;
    if (const QString problem = readListenAddress(options.listen, where); !problem.isEmpty()) {
        printError(printableText(problem));
        return ExitUsage;
    }
    RotatingProxyOptions settings;
    settings.address = ipOf(where.address);
    settings.port = where.port;
    settings.login = options.login;
    settings.allowPrivate = options.allowPrivate;
    settings.order = orderOf(options.pick);
    settings.maxConnections = options.maxConnections;
    settings.maxPerPeer = options.maxPerPeer;
    settings.maxPendingPerPeer = std::min(settings.maxPendingPerPeer, options.maxPerPeer);
    // Checked again here, before the pool is opened or anything bound.
    if (!isLoopbackListen(settings.address) && !settings.login) {
        printError(u"listening on %1 needs --auth USER:PASS"_s.arg(printableText(options.listen)));
        return ExitUsage;
    }
    PoolError opening;
    std::unique_ptr<PoolStore> file
        = openPoolStore(options.pool, &opening, {}, PoolAccess::ReadWrite, options.vantage);
    if (!file) {
        const QString shown = isServerPool(options.pool) ? displayUrl(options.pool) : options.pool;
        printError(u"cannot open the pool %1: %2"_s.arg(
            printableText(shown), printableText(poolErrorText(opening))));
        return ExitFileError;
    }
    PoolUpstreams pool(std::move(file), options.protocol, options.vantage);
    ServeCounters counters;
    std::unique_ptr<MetricsServer> metrics;
    if (!options.metrics.isEmpty()) {
        metrics = startMetrics(options.metrics, [&counters] { return serveMetrics(counters); });
        if (!metrics)
            return ExitFileError;
    }
    const auto working = [&pool, &counters] {
        std::vector<Upstream> upstreams = pool.working();
        counters.workingUpstreams = qint64(upstreams.size());
        return upstreams;
    };
    std::mutex logLock;
    RotatingProxy proxy(
        settings, working,
        [&pool, &counters](const Upstream &upstream, CheckStatus status) {
            ++counters.upstreamFailures;
            pool.failed(upstream, status);
        },
        [log, &logLock, &counters](const QString &line) {
            ++counters.connections;
            const std::lock_guard lock(logLock);
            printText(log, line + u'\n');
        });
    InterruptSignal interrupt(InterruptSignal::Stop::CtrlCOrTerminate);
    QString error;
    if (!proxy.start(&error)) {
        printError(u"cannot listen on %1: %2"_s.arg(printableText(options.listen), error));
        return ExitFileError;
    }
    const QString host = where.address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + where.address.toString() + u']'
        : where.address == QHostAddress(QHostAddress::Any) ? u"[::]"_s
                                                           : where.address.toString();
    printText(out,
        u"serving HTTP and SOCKS5 on %1:%2 from %3 working proxies; Ctrl+C stops it\n"_s.arg(host)
            .arg(proxy.port())
            .arg(working().size()));
    // A server's pool says when checks change the working set; a file is read on the period.
    std::optional<ChangeFollower> follower;
    if (std::unique_ptr<PoolChanges> changes = pool.changes())
        follower.emplace(std::move(changes), [&proxy] { proxy.reloadUpstreams(); });
    QEventLoop loop;
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &loop, &QEventLoop::quit);
    interrupt.setPhase(InterruptSignal::Phase::Running);
    loop.exec();
    interrupt.setPhase(InterruptSignal::Phase::Writing);
    follower.reset();
    proxy.stop();
    return ExitDone;
}

void hideLoginArguments(int argc, char **argv)
{
    constexpr char kOption[] = "--auth";
    constexpr size_t kLength = sizeof kOption - 1;
    for (int i = 1; i < argc; ++i) {
        // What follows "--" is no option.
        if (std::strcmp(argv[i], "--") == 0)
            return;
        char *secret = nullptr;
        if (std::strcmp(argv[i], kOption) == 0 && i + 1 < argc)
            secret = argv[++i];
        else if (std::strncmp(argv[i], kOption, kLength) == 0 && argv[i][kLength] == '=')
            secret = argv[i] + kLength + 1;
        if (secret)
            std::memset(secret, 'x', std::strlen(secret));
    }
}

} // namespace korvel::cli
