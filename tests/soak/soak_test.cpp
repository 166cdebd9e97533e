// A long run of the real window against a farm of proxies on loopback addresses: every row gets
// exactly one result, memory stays flat, the ticks keep coming, and closing the window in the
// middle ends every thread at once. The build chooses the size (rows, threads, proxies, runs).

#include "window_fixture.h"

#include "engine/check_run.h"
#include "engine/system_limits.h"
#include "proxy_farm.h"
#include "table/columns.h"
#include "table/proxy_table.h"
#include "ui/commands.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {
namespace {

constexpr int kRows = KORVEL_SOAK_ROWS;
constexpr int kThreads = KORVEL_SOAK_THREADS;
constexpr int kProxies = KORVEL_SOAK_PROXIES;
constexpr int kRounds = KORVEL_SOAK_ROUNDS;
constexpr int kTimeOutSeconds = 1;

// A number of kilobytes from /proc/self/status ("VmRSS"); -1 when it cannot be read.
long statusValue(const char *key)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QByteArray threadName(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Threads that bear the program's name: the ones this program starts itself (the run's loops,
// the farm), unlike the named threads of Qt's own pool.
long ownThreads()
{
    const QByteArray own = threadName(u"/proc/self/comm"_s);
    const QDir tasks(u"/proc/self/task"_s);
    long count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += threadName(tasks.filePath(task + u"/comm"_s)) == own ? 1 : 0;
    return count;
}

// Samples the resident set every 250 ms on a thread of its own, so that a stalled event loop
// cannot stall the sampling.
class RssSampler {
public:
    struct Sample {
        qint64 ms;
        long kib;
    };

    RssSampler()
        : m_thread([this](std::stop_token stop) {
              QElapsedTimer clock;
              clock.start();
              while (!stop.stop_requested()) {
                  const long kib = statusValue("VmRSS");
                  {
                      const std::lock_guard lock(m_lock);
                      m_samples.push_back({ clock.elapsed(), kib });
                  }
                  std::this_thread::sleep_for(250ms);
              }
          })
    {
    }

    std::vector<Sample> stop()
    {
        m_thread.request_stop();
        m_thread.join();
        return m_samples;
    }

private:
    std::mutex m_lock;
    std::vector<Sample> m_samples;
    std::jthread m_thread;
};

// The longest time the event loop went without turning, seen as the longest lateness of a
// timer that should fire every 10 ms. The test's own reading of every row between runs is no
// work of the window: the probe is paused over it.
class LoopPassProbe {
public:
    LoopPassProbe()
    {
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_paused)
                return;
            if (m_clock.isValid())
                m_longest = std::max(m_longest, m_clock.restart() - kIntervalMs);
            else
                m_clock.start();
        });
        m_timer.start();
    }
    void pause() { m_paused = true; }
    // Counts again from now.
    void resume()
    {
        m_paused = false;
        m_clock.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    static constexpr int kIntervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    bool m_paused = false;
};

class SoakTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The farm's listeners, and per check in flight its two transfers with their wake-up
        // pairs and the farm's ends of them.
        const long limit = raiseOpenFileLimit();
        ASSERT_GE(limit, kProxies + 6 * kThreads)
            << "too few open files for this run; raise the hard limit (ulimit -Hn)";
        bench::FarmConfig config;
        config.proxies = kProxies;
        config.refusing = 0.1;
        config.silent = 0.1;
        config.slow = 0.0;
        config.fastMin = 5ms;
        config.fastMax = 30ms;
        config.lookupDelay = 5ms;
        config.maxLifetime = 1800s;
        m_farm = std::make_unique<bench::ProxyFarm>(config);
        ASSERT_TRUE(m_farm->start());

        QSettings &s = m_settings->settings();
        s.setValue(u"SERVER/TestServer"_s, QString::fromStdString(m_farm->testServer()));
        s.setValue(u"SERVER/LookupHost"_s, QString::fromStdString(m_farm->lookupHost()));
        // The farm's proxies speak HTTP only; the soak is about the window keeping up.
        s.setValue(u"SETTING/Protocols"_s, u"http"_s);
        s.setValue(u"SETTING/TimeOut"_s, kTimeOutSeconds);
        s.setValue(u"SETTING/ThreadNumber"_s, kThreads);
        s.sync();

        const std::vector<bench::FarmProxy> &proxies = m_farm->proxies();
        std::vector<ProxyRecord> rows(kRows);
        for (int r = 0; r < kRows; ++r) {
            const bench::FarmProxy &proxy = proxies[size_t(r % kProxies)];
            rows[size_t(r)].address = QString::fromStdString(proxy.address);
            rows[size_t(r)].port = QString::number(proxy.port);
            if (proxy.kind == bench::ProxyKind::Refusing)
                ++m_refusingRows;
        }
        table().appendRecords(std::move(rows));
        ASSERT_EQ(table().count(), kRows);
        m_unchecked.resize(size_t(kRows));
        for (int r = 0; r < kRows; ++r)
            m_unchecked[size_t(r)].id = table().rowId(r);
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        m_farm.reset();
    }

    // One run to its end from a table without results; every row must get exactly one. The
    // probe measures the window from the reset of the results to the run's end.
    void runOnce(
        const QElapsedTimer &clock, const std::vector<qint64> &ticks, LoopPassProbe &passes)
    {
        passes.resume();
        ASSERT_NO_FATAL_FAILURE(clearResults());
        m_farm->resetCounts();
        const size_t ticksBefore = ticks.size();
        // Waves of entries, each bounded by the time-out and a second: beyond that it hangs.
        const int waves = (kRows + kThreads - 1) / kThreads;
        const qint64 limitMs = qint64(waves) * (kTimeOutSeconds + 1) * 1000 + 60'000;
        const qint64 start = clock.elapsed();
        trigger(CmdTestStart);
        ASSERT_TRUE(run().isTesting());
        while (run().isTesting() && clock.elapsed() - start < limitMs)
            QTest::qWait(50);
        const qint64 wallMs = clock.elapsed() - start;
        passes.pause();
        ASSERT_FALSE(run().isTesting()) << "the run did not end within " << limitMs << " ms";
        std::printf("[ measure  ] %d rows, %d threads, time-out %d s: %lld ms, %.0f results/s, "
                    "%zu ticks\n",
            kRows, kThreads, kTimeOutSeconds, static_cast<long long>(wallMs),
            kRows * 1000.0 / double(std::max<qint64>(wallMs, 1)), ticks.size() - ticksBefore);

        // Every delay cell is filled, and the farm saw exactly one lookup per row and one probe
        // per row whose proxy listens: no row lost, none checked twice.
        EXPECT_EQ(pane0(), u"测试完成"_s);
        const QRegularExpression delay(u"^\\d+ ms$"_s);
        int empty = 0, wrong = 0, reachableTimedOut = 0, unlocated = 0;
        for (int r = 0; r < kRows; ++r) {
            const QString text = table().cell(r, ColDelay);
            unlocated += table().cell(r, ColCountry).isEmpty() ? 1 : 0;
            if (text.isEmpty())
                ++empty;
            else if (text == timeoutText())
                reachableTimedOut += kindOf(r) == bench::ProxyKind::Reachable ? 1 : 0;
            else if (kindOf(r) != bench::ProxyKind::Reachable || !delay.match(text).hasMatch())
                ++wrong;
        }
        EXPECT_EQ(empty, 0);
        EXPECT_EQ(wrong, 0);
        // The farm answers in milliseconds; only an overloaded machine misses a time-out of a
        // second, and never for more than a few rows.
        EXPECT_LE(reachableTimedOut, kRows / 100);
        EXPECT_LE(unlocated, kRows / 100);
        const bench::FarmCounts counts = m_farm->counts();
        // Each distinct address is looked up once per run.
        std::set<std::string> addresses;
        for (const bench::FarmProxy &proxy : m_farm->proxies())
            addresses.insert(proxy.address);
        EXPECT_EQ(counts.lookupRequests, std::int64_t(addresses.size()));
        EXPECT_EQ(counts.proxyConnections + counts.silentConnections, kRows - m_refusingRows);
        std::printf("[ measure  ] lookups %lld, probes accepted %lld (+%d refused), peak probes "
                    "at once %d; reachable rows timed out %d, rows without a location %d\n",
            static_cast<long long>(counts.lookupRequests),
            static_cast<long long>(counts.proxyConnections + counts.silentConnections),
            m_refusingRows, counts.peakProxyConcurrency, reachableTimedOut, unlocated);
    }

    // As one tick of a result for every row: the window re-sorts them all at once.
    void clearResults() { ASSERT_EQ(table().setResults(m_unchecked), kRows); }

    bench::ProxyKind kindOf(int row) const
    {
        return m_farm->proxies()[size_t(row % kProxies)].kind;
    }

    std::unique_ptr<bench::ProxyFarm> m_farm;
    int m_refusingRows = 0;
    // An empty result for every row, built once: the 30 MB batch is the test's, not the
    // window's, work.
    ResultBatch m_unchecked;
};

TEST_F(SoakTest, EveryRowGetsExactlyOneResultAndTheWindowKeepsUp)
{
    std::vector<qint64> ticks;
    QElapsedTimer clock;
    QObject::connect(&run(), &CheckRun::progressChanged, m_frame.get(),
        [&](int) { ticks.push_back(clock.elapsed()); });
    const long rssBefore = statusValue("VmRSS");
    RssSampler sampler;
    // The table is sorted by delay, as a user watching the best proxies would have it, so every
    // tick moves rows; a 10 ms timer notes the longest pass of the event loop meanwhile.
    auto *list = m_frame->findChild<QTableView *>(u"listView"_s);
    ASSERT_NE(list, nullptr);
    list->sortByColumn(ColDelay, Qt::AscendingOrder);
    LoopPassProbe passes;
    clock.start();
    // Runs one after the other over the same rows: what a run leaks shows as growth over the
    // later ones, while the cells the first one fills are only overwritten after it.
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        runOnce(clock, ticks, passes);
        if (HasFatalFailure())
            return;
    }
    const std::vector<RssSampler::Sample> samples = sampler.stop();

    // The ticks kept coming: the largest gap between two progress texts, from the start on.
    ASSERT_FALSE(ticks.empty());
    qint64 largestGap = ticks.front();
    for (size_t i = 1; i < ticks.size(); ++i)
        largestGap = std::max(largestGap, ticks[i] - ticks[i - 1]);
    std::printf("[ measure  ] %zu ticks over %d runs, largest gap %lld ms; longest event-loop "
                "pass %lld ms (target < 100), sorted by delay\n",
        ticks.size(), kRounds, static_cast<long long>(largestGap),
        static_cast<long long>(passes.longestMs()));
    EXPECT_LT(largestGap, 5000);

    // Memory does not grow with the time run: the second half's peak stays near the first's.
    ASSERT_GE(samples.size(), 4u);
    const qint64 half = samples.back().ms / 2;
    long firstPeak = 0, secondPeak = 0;
    for (const RssSampler::Sample &sample : samples) {
        long &peak = sample.ms < half ? firstPeak : secondPeak;
        peak = std::max(peak, sample.kib);
    }
    std::printf("[ measure  ] RSS before %ld KiB, first-half peak %ld KiB, second-half peak %ld "
                "KiB; over time:",
        rssBefore, firstPeak, secondPeak);
    const size_t step = std::max<size_t>(1, samples.size() / 12);
    for (size_t i = 0; i < samples.size(); i += step)
        std::printf(
            " %llds:%ldM", static_cast<long long>(samples[i].ms / 1000), samples[i].kib / 1024);
    std::printf("\n");
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory in a quarantine of its own, which fills over the run.
    EXPECT_LT(secondPeak - firstPeak, firstPeak / 5);
#endif
}

TEST_F(SoakTest, ClosingTheWindowInTheMiddleEndsEverything)
{
    const long threadsBefore = ownThreads();
    int ticks = 0;
    QObject::connect(&run(), &CheckRun::progressChanged, m_frame.get(), [&](int) { ++ticks; });
    trigger(CmdTestStart);
    // In the middle: results have come in, and most rows are still to do.
    QElapsedTimer clock;
    clock.start();
    while (ticks < 3 && clock.elapsed() < 60'000)
        QTest::qWait(20);
    ASSERT_TRUE(run().isTesting()) << "the run ended before the window was closed";
    const long threadsDuring = ownThreads();

    clock.restart();
    EXPECT_TRUE(m_frame->close());
    const qint64 closeMs = clock.elapsed();
    const long threadsAfter = ownThreads();
    std::printf("[ measure  ] close during a run of %d rows at %d threads: %lld ms; threads "
                "before %ld, during %ld, after %ld\n",
        kRows, kThreads, static_cast<long long>(closeMs), threadsBefore, threadsDuring,
        threadsAfter);
    EXPECT_LT(closeMs, 5000);
    EXPECT_FALSE(run().isTesting());
    EXPECT_GT(threadsDuring, threadsBefore);
    // A few loop threads drive every check in flight, never one thread per check.
    EXPECT_LE(threadsDuring, threadsBefore + long(std::thread::hardware_concurrency()) + 8);
    // Every thread of the run is gone once close returns.
    EXPECT_LE(threadsAfter, threadsBefore);
    m_frame.reset();
}

} // namespace
} // namespace korvel::test
