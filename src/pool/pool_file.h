#pragma once

#include "table/proxy_record.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvel {

// One proxy of the pool with its figures from the history.
struct PoolEntry {
    qint64 id = 0;
    ProxyRecord record; // address, port, declaration (scheme, login) and the last check's result
    qint64 firstSeenMs = 0; // ms since the epoch
    qint64 lastSeenMs = 0; // last time a source listed it
    qint64 lastCheckedMs = 0; // 0: never checked
    int checks = 0;
    int consecutiveFailures = 0;
    // Share of checks that worked, 0..1; none without checks in that span.
    std::optional<double> uptimeHour, uptimeDay, uptimeWeek;
    std::optional<int> medianDelayMs; // of the working checks
};

struct PoolQuery {
    std::optional<double> minUptime; // 0..1, over the last day
    std::optional<Protocol> protocol; // the last check found it working over this protocol
    std::optional<Anonymity> anonymity;
    bool workingOnly = false; // the last check worked
};

// How long a proxy rests between checks: one that worked is due again after the base period,
// one that failed k times in a row after base × 2^k, at most base × maxFactor.
struct BackOff {
    std::chrono::milliseconds base { std::chrono::minutes(10) };
    int maxFactor = 64;
};

// How a pool is opened: a writer creates it when missing and migrates an older schema; a reader
// changes nothing in the file or its folder, so that a pool in a read-only folder can be read.
enum class PoolAccess { ReadWrite, ReadOnly };

// Why the last call failed, for a caller that acts on it (a watch waits out a full disk).
enum class PoolProblem { None, Full, Busy, ReadOnly, Damaged, Other };

// The pool: one SQLite file in WAL mode holding every proxy seen, every check of it, the
// sources and which source listed which proxy. One PoolFile is one connection; use it from one
// thread at a time (several PoolFiles, in threads or processes, may share the file).
class PoolFile {
public:
    // The schema this build writes; a file of a newer version is refused.
    static constexpr int kSchemaVersion = 2;

    // Creates the file when missing (readable by its owner only, never through a link that leads
    // nowhere); migrates an older schema; refuses a newer one, a file that is not a pool and one
    // whose schema is damaged, with the reason in *error. A reader neither creates nor migrates.
    static std::unique_ptr<PoolFile> open(const QString &path, QString *error, BackOff backOff = {},
        PoolAccess access = PoolAccess::ReadWrite);
    ~PoolFile();
    PoolFile(const PoolFile &) = delete;
    PoolFile &operator=(const PoolFile &) = delete;

    struct AddCounts {
        int added = 0;
        int known = 0;
    };
    // In one transaction: new proxies inserted, known ones' last-seen updated, the source's
    // last fetch noted. Nothing on failure (lastError() says why); nothing of the batch stays.
    std::optional<AddCounts> addProxies(
        const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs);
    // What to check next, at most limit: never-checked first, then the longest unchecked whose
    // back-off has passed (a proxy that keeps failing waits longer and longer).
    std::vector<PoolEntry> dueForCheck(qint64 nowMs, int limit);
    // In one transaction: a check row per result, each proxy's last result and failure count
    // updated. False on failure, with nothing of the batch written.
    bool recordChecks(const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs);
    // The proxies that pass the query, best first: uptime over the day, then median delay.
    std::vector<PoolEntry> entries(const PoolQuery &query, qint64 nowMs);
    struct Source {
        QString location;
        qint64 lastFetchedMs = 0;
    };
    std::vector<Source> sources();
    // The proxies a source listed, by id.
    std::vector<qint64> proxiesOf(const QString &source);
    // Checks older than the week the figures look at are dropped; returns how many.
    std::optional<qint64> pruneChecks(qint64 nowMs);
    QString lastError() const;
    PoolProblem lastProblem() const;
    // True for a connection that cannot write (a reader, or a file the system will not let it
    // change).
    bool isReadOnly() const;

    // Caps the file's size in pages (SQLite's max_page_count) for this connection: a write past
    // it fails as a full disk would.
    void limitPages(qint64 pages);

    class Impl;

private:
    explicit PoolFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvel
