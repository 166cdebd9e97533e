#pragma once

#include "pool/pool_store.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvel {

// The pool: one SQLite file in WAL mode holding every proxy seen, every check of it, the
// sources and which source listed which proxy. One PoolFile is one connection; use it from one
// thread at a time (several PoolFiles, in threads or processes, may share the file).
class PoolFile final : public PoolStore {
public:
    // The schema this build writes; a file of a newer version is refused.
    static constexpr int kSchemaVersion = 3;

    // Creates the file when missing (readable by its owner only, never through a link that leads
    // nowhere); migrates an older schema; refuses a newer one, a file that is not a pool and one
    // whose schema is damaged, with the reason in *error. A reader neither creates nor migrates.
    static std::unique_ptr<PoolFile> open(const QString &path, PoolError *error,
        BackOff backOff = {}, PoolAccess access = PoolAccess::ReadWrite);
    ~PoolFile();
    PoolFile(const PoolFile &) = delete;
    PoolFile &operator=(const PoolFile &) = delete;

    // In one transaction: new proxies inserted, known ones' last-seen updated, the source's
    // last fetch noted. Nothing on failure (lastError() says why); nothing of the batch stays.
    std::optional<AddCounts> addProxies(
        const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs) override;
    // What to check next, at most limit: never-checked first, then the longest unchecked whose
    // back-off has passed (a proxy that keeps failing waits longer and longer).
    std::vector<PoolEntry> dueForCheck(qint64 nowMs, int limit) override;
    // In one transaction: a check row per result, each proxy's last result and failure count
    // updated. False on failure, with nothing of the batch written.
    bool recordChecks(
        const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs) override;
    // The proxies that pass the query, best first: uptime over the day, then median delay.
    std::vector<PoolEntry> entries(const PoolQuery &query, qint64 nowMs) override;
    std::vector<Source> sources() override;
    // The proxies a source listed, by id.
    std::vector<qint64> proxiesOf(const QString &source) override;
    // Checks older than the week the figures look at are dropped; returns how many.
    std::optional<qint64> pruneChecks(qint64 nowMs) override;
    std::optional<PoolDump> dump() override;
    bool load(const PoolDump &content) override;
    PoolError lastError() const override;
    PoolProblem lastProblem() const override;
    // True for a connection that cannot write (a reader, or a file the system will not let it
    // change).
    bool isReadOnly() const override;

    // Caps the file's size in pages (SQLite's max_page_count) for this connection: a write past
    // it fails as a full disk would.
    void limitPages(qint64 pages);

    class Impl;

private:
    explicit PoolFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvel
