#pragma once

#include "lists/run_statistics.h"
#include "pool/pool_file.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// One check of a proxy as the history keeps it.
struct PoolRecentCheck {
    qint64 atMs = 0;
    CheckStatus status = CheckStatus::NotChecked;
    std::optional<int> delayMs;
    ProtocolSet protocols;
    Anonymity anonymity = Anonymity::Unknown;
};

// Everything a reader of the pool sees at one moment, read in one transaction.
struct PoolState {
    qint64 readAtMs = 0;
    // Every proxy with its figures, best first as PoolFile::entries() orders them.
    std::vector<PoolEntry> entries;
    std::vector<PoolFile::Source> sources;
    // Every check ever recorded, the pruned ones included.
    qint64 checksDone = 0;
    // The retained checks that worked, by the delay histogram's buckets, with their sum.
    std::array<qint64, kDelayBucketCount> workingDelays {};
    qint64 workingDelaySumMs = 0;
    // The retained checks, worked or not.
    qint64 checksRetained = 0;
    // Since when the longest-waiting proxy that is due has been due; none when none is.
    std::optional<qint64> oldestDueSinceMs;
};

// A read-only connection to a pool: it never creates, migrates or changes the file, so it can
// be opened by a process that may not write, beside a watch that does.
class PoolReader {
public:
    static std::unique_ptr<PoolReader> open(const QString &path, PoolError *error);
    ~PoolReader();
    PoolReader(const PoolReader &) = delete;
    PoolReader &operator=(const PoolReader &) = delete;

    std::optional<PoolState> state(qint64 nowMs);
    // The proxy's checks since sinceMs, newest first, at most limit.
    std::optional<std::vector<PoolRecentCheck>> checksOf(qint64 proxyId, qint64 sinceMs, int limit);
    PoolError lastError() const;

    class Impl;

private:
    explicit PoolReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// PoolFile::entries()'s order: uptime over the day, then the median delay, proxies without
// them last, then by id.
bool poolOrder(const PoolEntry &a, const PoolEntry &b);

} // namespace korvel
