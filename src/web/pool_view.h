#pragma once

#include "lists/row_counts.h"
#include "lists/run_statistics.h"
#include "pool/pool_queries.h"
#include "table/proxy_filter.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// What a request asks of the pool's proxies: the filter bar's filters, the pool's uptime, an
// order and a page.
struct ProxyQuery {
    enum class Sort { Best, Delay, Uptime, Address, Port, Country, LastChecked, FirstSeen, Checks };
    enum class Format { Json, Text, Csv };

    ProxyFilter filter;
    // 0..1 of the checks over the last day.
    std::optional<double> minUptime;
    // The last check worked, or did not.
    std::optional<bool> working;
    Sort sort = Sort::Best;
    bool descending = false;
    int offset = 0;
    int limit = 100;
    Format format = Format::Json;
};

// The parameters each kind of request takes; any other is refused.
enum class QueryKind { Filters, Page, Random };

inline constexpr int kMaxPageSize = 100000;

// Reads the query's parameters into target; the problem with the first bad or unknown one,
// empty when there is none.
QString readProxyQuery(const QUrlQuery &query, QueryKind kind, ProxyQuery &target);

// One state of the pool with what answering from it needs: looked up by address and port, the
// working proxies weighted by uptime for random picks.
class PoolView {
public:
    explicit PoolView(PoolState state);

    const PoolState &state() const { return m_state; }
    // The entries that pass the query's filters, in its order; every one, the page is the
    // caller's.
    std::vector<const PoolEntry *> select(const ProxyQuery &query) const;
    // One working proxy that passes the filters, drawn with a weight of its uptime over the day
    // (the week when the day has no checks); draw is uniform in [0, 1).
    const PoolEntry *random(const ProxyQuery &query, double draw) const;
    const PoolEntry *find(const QString &address, const QString &port) const;
    // The status bar's counts over every proxy.
    RowCounts counts() const { return m_counts; }
    // The statistics over the entries.
    static RunStatistics statistics(const std::vector<const PoolEntry *> &entries);

private:
    bool passes(const ProxyQuery &query, const PoolEntry &entry) const;
    static double weightOf(const PoolEntry &entry);

    PoolState m_state;
    QHash<QString, qsizetype> m_byAddress;
    // Running sums of the working entries' weights, for draws without filters.
    std::vector<double> m_weights;
    std::vector<qsizetype> m_working;
    RowCounts m_counts;
};

} // namespace korvel
