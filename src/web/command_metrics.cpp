#include "web/command_metrics.h"

#include "pool/watch_round.h"
#include "web/metrics_server.h"
#include "web/pool_metrics.h"

namespace korvel {

void WatchCounters::addRound(const RoundReport &report)
{
    ++rounds;
    sourcesRead += report.sourcesRead;
    added += report.added;
    checked += report.checked;
    working += report.working;
    lastRoundSeconds = double(report.elapsed.count()) / 1000;
    checkSeconds += lastRoundSeconds;
}

void WatchCounters::addSourceFailure(const QString &source)
{
    ++sourceFailures[shownSource(source)];
}

QByteArray watchMetrics(const WatchCounters &counters)
{
    MetricText out;
    out.family("korvel_watch_rounds_total", "counter", "Rounds finished.");
    out.sample("korvel_watch_rounds_total", {}, counters.rounds);
    out.family("korvel_watch_source_reads_total", "counter", "Sources read successfully.");
    out.sample("korvel_watch_source_reads_total", {}, counters.sourcesRead);
    out.family("korvel_watch_source_fetch_failures_total", "counter",
        "Sources that could not be read, by source.");
    for (const auto &[source, count] : counters.sourceFailures)
        out.sample("korvel_watch_source_fetch_failures_total",
            "source=\"" + metricLabel(source) + '"', count);
    out.family("korvel_watch_proxies_added_total", "counter", "Proxies new to the pool.");
    out.sample("korvel_watch_proxies_added_total", {}, counters.added);
    out.family("korvel_watch_checks_total", "counter", "Checks done and written to the pool.");
    out.sample("korvel_watch_checks_total", {}, counters.checked);
    out.family(
        "korvel_watch_working_checks_total", "counter", "Checks that found a proxy working.");
    out.sample("korvel_watch_working_checks_total", {}, counters.working);
    out.family("korvel_watch_round_seconds_total", "counter", "Time spent in rounds.");
    out.sample("korvel_watch_round_seconds_total", {}, QByteArray::number(counters.checkSeconds));
    out.family("korvel_watch_last_round_seconds", "gauge", "How long the last round took.");
    out.sample(
        "korvel_watch_last_round_seconds", {}, QByteArray::number(counters.lastRoundSeconds));
    return out.text();
}

QByteArray serveMetrics(const ServeCounters &counters)
{
    MetricText out;
    out.family("korvel_serve_connections_total", "counter", "Client connections handled.");
    out.sample("korvel_serve_connections_total", {}, counters.connections.load());
    out.family("korvel_serve_upstream_failures_total", "counter",
        "Upstreams that could not be reached, noted in the pool as failed checks.");
    out.sample("korvel_serve_upstream_failures_total", {}, counters.upstreamFailures.load());
    out.family("korvel_serve_working_upstreams", "gauge",
        "Working proxies of the pool at its last reading.");
    out.sample("korvel_serve_working_upstreams", {}, counters.workingUpstreams.load());
    return out.text();
}

} // namespace korvel
