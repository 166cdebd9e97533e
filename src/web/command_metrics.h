#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>

namespace korvel {

struct RoundReport;

// What a watch has done since it started.
struct WatchCounters {
    qint64 rounds = 0;
    qint64 sourcesRead = 0;
    // By source, as the metrics name it (without its URL's login and query).
    std::map<QString, qint64> sourceFailures;
    qint64 added = 0;
    qint64 checked = 0;
    qint64 working = 0;
    double checkSeconds = 0;
    double lastRoundSeconds = 0;

    void addRound(const RoundReport &report);
    void addSourceFailure(const QString &source);
};

// What a rotating proxy has done since it started; its connections' threads count as they go.
struct ServeCounters {
    std::atomic<qint64> connections = 0;
    std::atomic<qint64> upstreamFailures = 0;
    std::atomic<qint64> workingUpstreams = 0;
};

QByteArray watchMetrics(const WatchCounters &counters);
QByteArray serveMetrics(const ServeCounters &counters);

} // namespace korvel
