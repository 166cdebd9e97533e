#include "engine/test_run.h"

#include "engine/settings_store.h"
#include "location/ip_address.h"

#include <QMetaObject>

#include <algorithm>
#include <system_error>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

constexpr int kTickMs = 1000;

QString delayText(int delay)
{
    return delay < 0 ? timeoutText() : u"%1 ms"_s.arg(delay);
}

} // namespace

TestRun::TestRun(ProxyTable &table, QObject *parent) : QObject(parent), m_table(table)
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &TestRun::tick);
}

TestRun::~TestRun()
{
    // Only the tick touches the table, so none here: the table may already be gone.
    m_bContinue.store(false);
    m_abort.trigger();
    if (m_launcher.joinable())
        m_launcher.join();
}

bool TestRun::isTesting() const
{
    return m_bTesting.load();
}

bool TestRun::start(const RunConfig &config)
{
    const int rows = m_table.count();
    if (rows == 0 || m_bTesting.load())
        return false;
    if (m_launcher.joinable())
        m_launcher.join();

    m_config = config;
    LocationChoice location = m_locationSource ? LocationChoice { m_locationSource, {}, {} }
                                               : chooseLocationSource(config);
    m_runLocation = std::move(location.source);
    m_database = std::move(location.database);
    m_damageAtStart = m_database ? m_database->damagedLookups() : 0;
    // Entries from the bottom up: workers take from the back, so rows go from the top down.
    // Whatever a stopped run left is dropped here.
    m_pending.clear();
    m_pending.reserve(size_t(rows));
    for (int row = rows - 1; row >= 0; --row) {
        m_pending.push_back(PendingEntry {
            m_table.cell(row, ColAddress), m_table.cell(row, ColPort), row, m_table.rowId(row) });
    }
    // The lookup service is asked beside the probe on the worker's own thread, once per address.
    m_httpLookup = !m_locationSource && !config.lookupHost.isEmpty();
    if (m_httpLookup) {
        std::vector<QString> addresses;
        addresses.reserve(m_pending.size());
        for (const PendingEntry &entry : m_pending)
            addresses.push_back(entry.address);
        m_locations.reset(addresses);
    }
    m_results.clear();
    m_nEntries = rows;
    m_nFinished.store(0);
    m_abort.reset();
    m_bContinue.store(true);
    m_bTesting.store(true);
    const quint64 generation = ++m_generation;

    m_timer.start();
    Q_EMIT testingChanged(true);
    if (!location.notice.isEmpty())
        Q_EMIT locationNotice(location.notice);
    QMetaObject::invokeMethod(
        this, [this, generation] { launch(generation); }, Qt::QueuedConnection);
    return true;
}

void TestRun::launch(quint64 generation)
{
    if (generation != m_generation || !m_bTesting.load())
        return;
    try {
        m_launcher = std::jthread([this, generation] { launcherThread(generation); });
    } catch (const std::system_error &) {
        // No thread to be had: the run ends at once with nothing checked.
        finishRun(generation);
    }
}

void TestRun::stop()
{
    m_bContinue.store(false);
}

void TestRun::abort()
{
    m_bContinue.store(false);
    m_abort.trigger();
    if (m_launcher.joinable())
        m_launcher.join();
    finishRun(m_generation);
}

void TestRun::launcherThread(quint64 generation)
{
    const int count = std::min(
        std::clamp(m_config.threadCount, SettingsStore::kMinThreads, SettingsStore::kMaxThreads),
        m_nEntries);
    {
        std::vector<std::jthread> workers;
        workers.reserve(size_t(std::max(count, 0)));
        try {
            for (int i = 0; i < count; ++i)
                workers.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error &) {
            // The system gave fewer threads than asked for; those started do all the work.
        }
    }
    // Every worker has been joined; the owner's thread applies the last results.
    QMetaObject::invokeMethod(
        this, [this, generation] { finishRun(generation); }, Qt::QueuedConnection);
}

bool TestRun::takeEntry(PendingEntry &entry)
{
    const std::lock_guard lock(m_csPending);
    if (m_pending.empty() || !m_bContinue.load())
        return false;
    entry = std::move(m_pending.back());
    m_pending.pop_back();
    return true;
}

void TestRun::workerLoop()
{
    const ProbeOptions probe { m_config.testServer, m_config.timeout, &m_abort };
    PendingEntry entry;
    while (takeEntry(entry)) {
        RowResult result;
        result.row = entry.row;
        result.id = entry.id;
        const int delay = checkEntry(entry, result, probe);
        // A check cut short by an abort says nothing about the proxy.
        if (m_abort.triggered())
            return;
        result.delay = delayText(delay);
        const std::lock_guard lock(m_csResults);
        m_results.push_back(std::move(result));
    }
}

int TestRun::checkEntry(const PendingEntry &entry, RowResult &result, const ProbeOptions &probe)
{
    if (m_httpLookup)
        return checkWithLookupService(entry, result, probe);
    // An address the offline database can look up without resolving a name takes microseconds:
    // no thread is worth starting for it.
    if (m_database && parseIpLiteral(entry.address)) {
        m_runLocation(entry.address, result, m_abort);
        return TestProxy(entry.address, entry.port, probe);
    }
    // The probe runs beside the lookup, so that an entry takes as long as the slower check, not
    // the two one after the other: a lookup service that hangs neither doubles the wait for a
    // result nor the time that Stop takes.
    int delay = -1;
    std::jthread prober;
    try {
        prober = std::jthread([&] { delay = TestProxy(entry.address, entry.port, probe); });
    } catch (const std::system_error &) {
        delay = TestProxy(entry.address, entry.port, probe);
    }
    m_runLocation(entry.address, result, m_abort);
    if (prober.joinable())
        prober.join();
    return delay;
}

int TestRun::checkWithLookupService(
    const PendingEntry &entry, RowResult &result, const ProbeOptions &probe)
{
    // Both transfers share the worker's thread, and each distinct address is asked for once.
    const LookupOptions lookup { m_config.lookupHost, m_config.timeout, &m_abort };
    switch (m_locations.claim(entry.address, result)) {
    case LocationCache::Claim::Alone:
        return CheckProxy(entry.address, entry.port, probe, lookup, result);
    case LocationCache::Claim::First:
        // Published as soon as the lookup is over: the others need not wait for this probe.
        return CheckProxy(entry.address, entry.port, probe, lookup, result,
            [this, &entry](const RowResult &found) { m_locations.publish(entry.address, found); });
    case LocationCache::Claim::Known:
        return TestProxy(entry.address, entry.port, probe);
    case LocationCache::Claim::Pending: {
        const int delay = TestProxy(entry.address, entry.port, probe);
        m_locations.wait(entry.address, result);
        return delay;
    }
    }
    return -1;
}

void TestRun::finishRun(quint64 generation)
{
    if (generation != m_generation || !m_bTesting.load())
        return;
    tick();
    m_timer.stop();
    m_bTesting.store(false);
    Q_EMIT testingChanged(false);
    if (m_database && m_database->damagedLookups() != m_damageAtStart)
        Q_EMIT locationNotice(m_database->damageNotice());
}

void TestRun::tick()
{
    std::deque<RowResult> finished;
    {
        const std::lock_guard lock(m_csResults);
        finished.swap(m_results);
    }
    std::vector<RowCells> cells;
    cells.reserve(finished.size());
    for (RowResult &result : finished) {
        cells.push_back(RowCells { result.id, std::move(result.country), std::move(result.province),
            std::move(result.city), std::move(result.delay) });
    }
    m_table.setResults(cells);
    m_nFinished.fetch_add(int(finished.size()));
    Q_EMIT progressChanged(progressText());
}

QString TestRun::progressText() const
{
    const double share = m_nEntries > 0 ? double(m_nFinished.load()) / m_nEntries : 0.0;
    const int percent = int(share * 100.0);
    if (percent == 100)
        return tr("测试完成");
    return tr("测试进度:%1%").arg(percent);
}

} // namespace korvel
