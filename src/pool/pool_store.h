#pragma once

#include "lists/proxy_record.h"
#include "pool/pool_error.h"

#include <QString>
#include <QStringList>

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
    QString reached; // the last check reached the target site of this name; any when empty
};

// How long a proxy rests between checks: one that worked is due again after the base period,
// one that failed k times in a row after base × 2^k, at most base × maxFactor.
struct BackOff {
    std::chrono::milliseconds base { std::chrono::minutes(10) };
    int maxFactor = 64;
};

// How a pool is opened: a writer creates it when missing and migrates an older schema; a reader
// changes nothing, so that a pool in a read-only folder can be read.
enum class PoolAccess { ReadWrite, ReadOnly };

// Why the last call failed, for a caller that acts on it (a watch waits out a full disk, a
// watch on a server reconnects).
enum class PoolProblem { None, Full, Busy, ReadOnly, Damaged, Unreachable, Other };

// One check of the history, as a copy between stores carries it.
struct PoolCheck {
    qint64 proxy = 0;
    qint64 atMs = 0;
    QString vantage; // empty in a store of one machine
    CheckResult result;
};

// The whole of a pool, for a copy into another store: every proxy in the order of its ids,
// with its last result and when it is due, the sources and their listings, and every check.
struct PoolDump {
    struct Proxy {
        PoolEntry entry;
        qint64 nextCheckMs = 0;
    };
    std::vector<Proxy> proxies;
    std::vector<std::pair<QString, qint64>> sources; // location, last fetch
    std::vector<std::pair<QString, qint64>> listings; // source location, proxy id
    std::vector<PoolCheck> checks;
};

// Word that checks changed which proxies work, for a program that keeps the working set in
// memory. Made on a connection of its own, used from one thread.
class PoolChanges {
public:
    virtual ~PoolChanges() = default;
    // Waits at most timeout for a change; true when one came, or when the connection was made
    // again and changes may have been missed while it was down.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

// What a pool holds and how it is read and written, whichever store keeps it: an SQLite file
// (PoolFile) or a PostgreSQL server (PgPool) shared by many machines. One object is one
// connection; use it from one thread at a time.
class PoolStore {
public:
    virtual ~PoolStore() = default;

    struct AddCounts {
        int added = 0;
        int known = 0;
    };
    // In one transaction: new proxies inserted, known ones' last-seen updated, the source's
    // last fetch noted. Nothing on failure (lastError() says why); nothing of the batch stays.
    virtual std::optional<AddCounts> addProxies(
        const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs)
        = 0;
    // What to check next, at most limit: never-checked first, then the longest unchecked whose
    // back-off has passed (a proxy that keeps failing waits longer and longer). A shared store
    // leases them to this connection: no other checker is given them until they are recorded
    // or the lease expires.
    virtual std::vector<PoolEntry> dueForCheck(qint64 nowMs, int limit) = 0;
    // In one transaction: a check row per result, each proxy's last result and failure count
    // updated. False on failure, with nothing of the batch written.
    virtual bool recordChecks(
        const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs)
        = 0;
    // The proxies that pass the query, best first: uptime over the day, then median delay.
    virtual std::vector<PoolEntry> entries(const PoolQuery &query, qint64 nowMs) = 0;
    struct Source {
        QString location;
        qint64 lastFetchedMs = 0;
    };
    virtual std::vector<Source> sources() = 0;
    // The proxies a source listed, by id.
    virtual std::vector<qint64> proxiesOf(const QString &source) = 0;
    // Checks older than the week the figures look at are dropped; returns how many.
    virtual std::optional<qint64> pruneChecks(qint64 nowMs) = 0;
    virtual PoolError lastError() const = 0;
    virtual PoolProblem lastProblem() const = 0;
    // True for a connection that cannot write.
    virtual bool isReadOnly() const = 0;

    // How many proxies a round asks for at a time: 0 for all it will check at once (a store of
    // one machine), a bounded batch for a store whose checkers share the work.
    virtual int leaseBatch() const { return 0; }
    // Everything the pool holds; nothing on failure.
    virtual std::optional<PoolDump> dump() = 0;
    // Into a pool that holds no proxy yet, in one transaction, the ids kept; false (with
    // nothing written) on failure or when the pool is not empty.
    virtual bool load(const PoolDump &content) = 0;

    // Keeps the proxies this connection leased its own while their checks go on.
    virtual void renewLeases(qint64 nowMs) { Q_UNUSED(nowMs); }
    // Around the reading of a round's sources: a shared store lets one checker at a time read
    // them, so that the others find the proxies added rather than fetch the lists again at once.
    virtual bool lockSources() { return true; }
    virtual void unlockSources() { }
    // As entries(), by the checks made from one vantage: their figures, and the conditions on
    // the last result are that vantage's. A store of one machine has no vantages but its own.
    virtual std::vector<PoolEntry> entriesFrom(
        const QString &vantage, const PoolQuery &query, qint64 nowMs)
    {
        Q_UNUSED(vantage);
        return entries(query, nowMs);
    }
    // The vantages whose checks the store keeps apart; none for a store of one machine.
    virtual QStringList vantages() { return {}; }
    // Word of the changes other connections make to the working set; none from a store that
    // gives none (a file is read again on a period instead).
    virtual std::unique_ptr<PoolChanges> changes() { return nullptr; }
};

// Whether a --pool names a PostgreSQL server rather than a file.
bool isServerPool(const QString &location);

// The pool at location: a postgresql:// (or postgres://) connection URI opens the server's pool
// as that checker's vantage (the host name when empty), anything else the SQLite file.
// A server's leases last leaseFor.
std::unique_ptr<PoolStore> openPoolStore(const QString &location, PoolError *error,
    BackOff backOff = {}, PoolAccess access = PoolAccess::ReadWrite, const QString &vantage = {},
    std::chrono::milliseconds leaseFor = std::chrono::minutes(5));

} // namespace korvel
