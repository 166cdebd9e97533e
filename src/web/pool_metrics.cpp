#include "web/pool_metrics.h"

#include "lists/run_statistics.h"
#include "lists/statistics_json.h"
#include "web/metrics_server.h"
#include "web/pool_view.h"

#include <QUrl>

#include <array>

namespace korvel {

namespace {

// The one place the checks are made from, as long as the pool keeps no vantage of its own.
constexpr const char *kVantage = "local";

QByteArray seconds(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000, 'g', 15);
}

QByteArray label(const char *name, const QString &value)
{
    return QByteArray(name) + "=\"" + metricLabel(value) + '"';
}

void addProxies(MetricText &out, const PoolView &view)
{
    std::array<qint64, kCheckStatusCount> statuses {};
    std::array<qint64, kProtocolCount> protocols {};
    qint64 working = 0;
    for (const PoolEntry &entry : view.state().entries) {
        const CheckResult &result = entry.record.result();
        ++statuses[size_t(result.status)];
        if (!isWorking(result.status))
            continue;
        ++working;
        for (const Protocol p : kAllProtocols)
            protocols[size_t(p)] += result.protocols.contains(p);
    }
    out.family(
        "korvel_pool_proxies", "gauge", "Proxies in the pool by the status of their last check.");
    for (int s = 0; s < kCheckStatusCount; ++s)
        out.sample("korvel_pool_proxies", label("status", statisticsStatusKey(CheckStatus(s))),
            statuses[size_t(s)]);
    out.family("korvel_pool_working_proxies_by_protocol", "gauge",
        "Proxies whose last check worked, by each protocol that worked.");
    for (const Protocol p : kAllProtocols)
        out.sample("korvel_pool_working_proxies_by_protocol", label("protocol", protocolName(p)),
            protocols[size_t(p)]);
    out.family("korvel_pool_working_proxies", "gauge",
        "Proxies whose last check worked, by the vantage that checked them.");
    out.sample(
        "korvel_pool_working_proxies", label("vantage", QString::fromLatin1(kVantage)), working);
}

void addChecks(MetricText &out, const PoolState &state, qint64 nowMs)
{
    out.family("korvel_pool_checks_total", "counter", "Checks recorded in the pool.");
    out.sample("korvel_pool_checks_total", {}, state.checksDone);
    out.family("korvel_pool_retained_checks", "gauge", "Checks of the last week the pool keeps.");
    out.sample("korvel_pool_retained_checks", {}, state.checksRetained);
    out.family("korvel_pool_check_delay_seconds", "histogram",
        "Delays of the working checks of the last week.");
    qint64 cumulative = 0;
    for (int bucket = 1; bucket < kDelayBucketCount; ++bucket) {
        cumulative += state.workingDelays[size_t(bucket) - 1];
        out.sample("korvel_pool_check_delay_seconds_bucket",
            "le=\"" + seconds(kDelayBucketFloors[size_t(bucket)]) + '"', cumulative);
    }
    cumulative += state.workingDelays[size_t(kDelayBucketCount) - 1];
    out.sample("korvel_pool_check_delay_seconds_bucket", "le=\"+Inf\"", cumulative);
    out.sample("korvel_pool_check_delay_seconds_sum", {}, seconds(state.workingDelaySumMs));
    out.sample("korvel_pool_check_delay_seconds_count", {}, cumulative);
    out.family("korvel_pool_oldest_due_check_age_seconds", "gauge",
        "How long the proxy that has waited longest for its due check has waited; 0 when "
        "none is due.");
    out.sample("korvel_pool_oldest_due_check_age_seconds", {},
        seconds(state.oldestDueSinceMs ? std::max<qint64>(0, nowMs - *state.oldestDueSinceMs) : 0));
    out.family("korvel_pool_read_age_seconds", "gauge",
        "How old the reading of the pool that these figures come from is.");
    out.sample(
        "korvel_pool_read_age_seconds", {}, seconds(std::max<qint64>(0, nowMs - state.readAtMs)));
}

void addSources(MetricText &out, const PoolState &state)
{
    out.family("korvel_pool_sources", "gauge", "Sources the pool has read proxies from.");
    out.sample("korvel_pool_sources", {}, qint64(state.sources.size()));
    out.family("korvel_pool_source_last_fetch_timestamp_seconds", "gauge",
        "When each source was last read successfully, in seconds since the epoch.");
    for (const PoolFile::Source &source : state.sources)
        out.sample("korvel_pool_source_last_fetch_timestamp_seconds",
            label("source", shownSource(source.location)), seconds(source.lastFetchedMs));
}

void addRequests(MetricText &out, const WebCounters &counters)
{
    out.family("korvel_web_requests_total", "counter", "Requests answered, by path and status.");
    for (const auto &[key, count] : counters.requests)
        out.sample("korvel_web_requests_total",
            label("path", QString::fromUtf8(key.first)) + ",code=\""
                + QByteArray::number(key.second) + '"',
            count);
    out.family("korvel_web_refused_requests_total", "counter",
        "Requests refused before an answer: too large, or over the connection limit.");
    out.sample("korvel_web_refused_requests_total", {}, counters.refused);
}

} // namespace

QString shownSource(const QString &location)
{
    const QUrl url(location);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return location;
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

QByteArray metricLabel(const QString &value)
{
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray poolMetrics(const PoolView &view, qint64 nowMs, const WebCounters &counters)
{
    MetricText out;
    addProxies(out, view);
    addChecks(out, view.state(), nowMs);
    addSources(out, view.state());
    addRequests(out, counters);
    return out.text();
}

} // namespace korvel
