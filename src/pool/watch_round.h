#pragma once

#include "engine/abort_signal.h"
#include "engine/check_run.h"
#include "engine/run_config.h"
#include "engine/run_to_end.h"
#include "lists/io_result.h"
#include "lists/proxy_record.h"
#include "pool/pool_file.h"
#include "pool/pool_store.h"
#include "sources/list_fetch.h"
#include "sources/read_source.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace korvel {

// Reads one source (a list file or a URL), as readSource does. Runs on a thread of its own, so
// that the round's event loop can go on; a triggered abort signal asks it to give up at once.
using SourceReader = std::function<SourceRead(const QString &source, const AbortSignal *abort)>;

// The name a source goes by in the pool: a URL without its user name and password, a file by
// its absolute path, so that the same file named from another folder is the same source.
QString poolNameOf(const QString &source);

// How one round went.
struct RoundReport {
    // The sources named, and those read.
    int sources = 0;
    int sourcesRead = 0;
    // Proxies the sources listed that the pool did not hold yet, and those it did.
    int added = 0;
    int known = 0;
    // Proxies the pool gave to check, and the results written back.
    int due = 0;
    int checked = 0;
    int working = 0;
    std::chrono::milliseconds elapsed { 0 };
    // Why the pool could not be read or written; the round ended there.
    PoolError poolError;
    PoolProblem poolProblem = PoolProblem::None;
    // The check run refused its settings (after a notice saying why).
    bool refused = false;
    // stop() or abort() ended the round early.
    bool stopped = false;
};

// One round of keeping a pool fresh, on this thread's event loop: every source read and its
// proxies added to the pool, then the proxies the pool says are due checked with the engine,
// the results written back at each tick, so that a crash loses at most the tick in flight. A
// pool shared by several checkers hands the due proxies out in leased batches: the next is
// leased and given to the same check run while the last one's checks are still under way.
class WatchRound {
public:
    struct Hooks {
        // A source that could not be read; the round goes on with the others.
        std::function<void(const QString &source, const SourceRead &failure)> sourceFailed;
        // At each tick of the checks.
        std::function<void(const RunCounts &counts, std::chrono::milliseconds elapsed)> progress;
        // The check run's notices.
        std::function<void(const RunNotice &notice)> notice;
        // Fits the run's settings to the proxies about to be checked (the open-file limit).
        std::function<void(RunConfig &config, const std::vector<CheckEntry> &due)> fitConfig;
        // Milliseconds since the epoch; the wall clock when unset.
        std::function<qint64()> clock;
    };

    // The most proxies one round checks: a pool of millions is checked over several rounds.
    static constexpr int kDefaultMaxChecks = 100000;

    WatchRound(PoolStore &pool, SourceReader reader, Hooks hooks = {});
    ~WatchRound();
    WatchRound(const WatchRound &) = delete;
    WatchRound &operator=(const WatchRound &) = delete;

    void setMaxChecks(int maxChecks) { m_maxChecks = maxChecks; }

    RoundReport run(const QStringList &sources, const RunConfig &config);

    // From a slot while run() is under way: no further source is read (the one being read is
    // given up, nothing of it written) and no further proxy is checked; the checks in flight
    // finish and their results are written.
    void stop();
    // The same, but the checks in flight are ended too; what finished before is written.
    void abort();
    bool stopping() const { return m_stopping; }

private:
    qint64 now() const;
    SourceRead readOffThread(const QString &source);
    void readSources(const QStringList &sources, RoundReport &report);
    void readSourcesLocked(const QStringList &sources, RoundReport &report);
    void checkDue(const RunConfig &config, RoundReport &report);
    // The next batch of due proxies (all of them when batch is 0), at most left, which it
    // lowers; none once the pool has no more for this round.
    std::vector<CheckEntry> leaseDue(int batch, int &left, RoundReport &report);
    void writeResults(const ResultBatch &results, RoundReport &report);

    PoolStore &m_pool;
    SourceReader m_reader;
    Hooks m_hooks;
    int m_maxChecks = kDefaultMaxChecks;
    bool m_stopping = false;
    AbortSignal m_readAbort;
    RunControl m_control;
};

} // namespace korvel
