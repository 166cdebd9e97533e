#include "pool/watch_round.h"

#include "sources/list_fetch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>

namespace korvel {

namespace {

// Each tick's results are written in one transaction as the tick hands them out: a watch killed
// loses the results of less than one tick. Ten small transactions a second cost little in WAL
// mode.
constexpr std::chrono::milliseconds kTick { 100 };
constexpr std::chrono::milliseconds kLeaseRenewal { 500 };

} // namespace

QString poolNameOf(const QString &source)
{
    if (isListUrl(source))
        return urlWithoutSecrets(source);
    return QFileInfo(source).absoluteFilePath();
}

WatchRound::WatchRound(PoolStore &pool, SourceReader reader, Hooks hooks)
    : m_pool(pool), m_reader(std::move(reader)), m_hooks(std::move(hooks))
{
}

WatchRound::~WatchRound() = default;

qint64 WatchRound::now() const
{
    return m_hooks.clock ? m_hooks.clock() : QDateTime::currentMSecsSinceEpoch();
}

void WatchRound::stop()
{
    m_stopping = true;
    m_readAbort.trigger();
    m_control.stop();
}

void WatchRound::abort()
{
    m_stopping = true;
    m_readAbort.trigger();
    m_control.abort();
}

RoundReport WatchRound::run(const QStringList &sources, const RunConfig &config)
{
    QElapsedTimer clock;
    clock.start();
    RoundReport report;
    report.sources = int(sources.size());
    if (!m_stopping) {
        m_readAbort.reset();
        readSources(sources, report);
    }
    if (!m_stopping && !report.poolError.failed())
        checkDue(config, report);
    report.stopped = m_stopping;
    report.elapsed = std::chrono::milliseconds(clock.elapsed());
    return report;
}

// The reader runs on a thread of its own while this one's event loop goes on, so that a stop
// can reach the round (and end a download) while a source is being read.
SourceRead WatchRound::readOffThread(const QString &source)
{
    SourceRead read;
    QEventLoop loop;
    std::thread worker([&] {
        read = m_reader(source, &m_readAbort);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return read;
}

void WatchRound::readSources(const QStringList &sources, RoundReport &report)
{
    if (sources.isEmpty())
        return;
    if (!m_pool.lockSources()) {
        report.poolError = m_pool.lastError();
        report.poolProblem = m_pool.lastProblem();
        return;
    }
    readSourcesLocked(sources, report);
    m_pool.unlockSources();
}

void WatchRound::readSourcesLocked(const QStringList &sources, RoundReport &report)
{
    for (const QString &source : sources) {
        if (m_stopping)
            return;
        const SourceRead read = readOffThread(source);
        // What a stopped read gave may be cut short: the pool would note a fetch that was not.
        if (m_stopping)
            return;
        if (!read.ok) {
            if (m_hooks.sourceFailed)
                m_hooks.sourceFailed(source, read);
            continue;
        }
        const std::optional<PoolStore::AddCounts> counts
            = m_pool.addProxies(read.rows, poolNameOf(source), now());
        if (!counts) {
            report.poolError = m_pool.lastError();
            report.poolProblem = m_pool.lastProblem();
            return;
        }
        ++report.sourcesRead;
        report.added += counts->added;
        report.known += counts->known;
    }
}

void WatchRound::checkDue(const RunConfig &config, RoundReport &report)
{
    // A shared pool's checkers take a few times what each has in flight, so that the work is
    // spread among them and a checker that dies leaves little leased.
    const int batch
        = m_pool.leaseBatch() > 0 ? std::clamp(4 * config.threadCount, 1, m_pool.leaseBatch()) : 0;
    int left = m_maxChecks;
    std::vector<CheckEntry> first = leaseDue(batch, left, report);
    if (first.empty())
        return;

    RunConfig fitted = config;
    if (m_hooks.fitConfig)
        m_hooks.fitConfig(fitted, first);

    // The leases of every batch given to the run are renewed while their checks go on.
    QTimer renew;
    renew.setInterval(kLeaseRenewal);
    QObject::connect(&renew, &QTimer::timeout, &renew, [this] { m_pool.renewLeases(now()); });
    renew.start();
    QElapsedTimer clock;
    clock.start();
    RunSetup setup;
    setup.tickInterval = kTick;
    setup.control = &m_control;
    setup.notice = m_hooks.notice;
    // The next batch is leased while the last one's checks are still under way, so that the
    // checks in flight stay as many as the run allows from the round's first to its last.
    if (batch > 0)
        setup.feed = [&] { return leaseDue(batch, left, report); };
    const RunEnd end = runToEnd(
        std::move(first), fitted,
        [&](const ResultBatch &results, const RunCounts &counts) {
            writeResults(results, report);
            if (m_hooks.progress)
                m_hooks.progress(counts, std::chrono::milliseconds(clock.elapsed()));
        },
        setup);
    report.refused = !end.started;
}

std::vector<CheckEntry> WatchRound::leaseDue(int batch, int &left, RoundReport &report)
{
    if (left <= 0 || m_stopping || report.poolError.failed())
        return {};
    const int asked = batch > 0 ? std::min(batch, left) : left;
    const std::vector<PoolEntry> due = m_pool.dueForCheck(now(), asked);
    // A server that went away ends the round; the watch says so and tries again.
    if (due.empty() && m_pool.lastProblem() == PoolProblem::Unreachable) {
        report.poolError = m_pool.lastError();
        report.poolProblem = m_pool.lastProblem();
    }
    report.due += int(due.size());
    // A short batch is the last the pool has due for this round.
    left = int(due.size()) < asked ? 0 : left - int(due.size());
    // Each entry goes by its pool id, so that its results go straight back to the pool.
    std::vector<CheckEntry> entries;
    entries.reserve(due.size());
    for (const PoolEntry &entry : due)
        entries.push_back(checkEntryOf(entry.record, RowId(entry.id)));
    return entries;
}

void WatchRound::writeResults(const ResultBatch &results, RoundReport &report)
{
    if (results.empty() || report.poolError.failed())
        return;
    std::vector<std::pair<qint64, CheckResult>> batch;
    batch.reserve(results.size());
    int working = 0;
    for (const RowResult &result : results) {
        batch.emplace_back(qint64(result.id), result.result);
        working += isWorking(result.result.status) ? 1 : 0;
    }
    if (m_pool.recordChecks(batch, now())) {
        report.checked += int(batch.size());
        report.working += working;
        return;
    }
    // Results that cannot be kept are not worth waiting for.
    report.poolError = m_pool.lastError();
    report.poolProblem = m_pool.lastProblem();
    m_control.abort();
}

} // namespace korvel
