#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <utility>

namespace korvel {

class PoolView;

// What the web server counted of its own requests, by path and status.
struct WebCounters {
    std::map<std::pair<QByteArray, int>, qint64> requests;
    qint64 refused = 0;
};

// A source by its scheme, host and path: the query of a list's URL may hold a key to it, and
// the login is not kept at all.
QString shownSource(const QString &location);

// The Prometheus label value, its backslashes, quotes and line ends escaped.
QByteArray metricLabel(const QString &value);

// The pool's figures and the server's counters in the Prometheus text exposition format
// (version 0.0.4): proxies by status and by protocol, working proxies by vantage, checks done,
// the delays of the retained working checks as a histogram, the age of the oldest due check,
// the sources and when each was last read.
QByteArray poolMetrics(const PoolView &view, qint64 nowMs, const WebCounters &counters);

} // namespace korvel
