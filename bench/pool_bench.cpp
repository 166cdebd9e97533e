// The pool file on a million proxies, built once in a temporary folder: a fetched list of
// 100 000 proxies half known and half new, a watch round's bookkeeping (10 000 due proxies
// chosen and their results written, in one transaction and in ticks of 20) and the listing with
// a filter. Each figure carries its target in the label.
#include "pool/pool_file.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvel;

namespace {

// kProxies has to be a multiple of kFetched, or the last batch of the build would overshoot it;
// here the build takes 10 batches.
constexpr int kProxies = 1'000'000;
constexpr int kFetched = 100'000;
constexpr int kRound = 10'000;
// The bench's own clock starts here, in milliseconds, and moves only in checkRound(), so results
// do not depend on the day of the run.
constexpr qint64 kStart = 1'750'000'000'000;

QString address(int i)
{
    return u"%1.%2.%3.%4"_s.arg(10 + (i >> 24))
        .arg((i >> 16) & 0xFF)
        .arg((i >> 8) & 0xFF)
        .arg(i & 0xFF);
}

// Address and port follow from the index alone, so asking for an earlier range again yields
// exactly the proxies already added. Index 1 000 000 gets port 41024; ports stay within 1024 to
// 61023.
std::vector<ProxyRecord> proxies(int first, int count)
{
    std::vector<ProxyRecord> rows;
    rows.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        rows.emplace_back(address(i), QString::number(1024 + i % 60000));
    return rows;
}

// The outcome depends only on the id, so a proxy that times out once does so in each round. Id 3
// times out; id 4 works with a delay of 24 ms, a response of 48 ms and Anonymous.
CheckResult resultFor(qint64 id)
{
    static const Location location { u"中国"_s, u"广东省"_s, u"深圳市"_s, u"电信"_s };
    CheckResult result;
    result.location = location;
    if (id % 3 == 0) {
        result.status = CheckStatus::Timeout;
        return result;
    }
    result.status = CheckStatus::Works;
    result.delayMs = int(20 + id % 900);
    result.responseMs = *result.delayMs * 2;
    result.protocols = { Protocol::Http, Protocol::Socks5 };
    result.protocolMs[0] = result.responseMs;
    result.anonymity = id % 2 ? Anonymity::Elite : Anonymity::Anonymous;
    return result;
}

// The million-proxy pool, with a round of checks over a fifth of it so that the figures have
// a history to read.
struct BenchPool {
    QTemporaryDir dir;
    std::unique_ptr<PoolFile> pool;
    // The first index not yet handed to the pool; everything below it counts as known.
    int nextNew = kProxies;
    qint64 now = kStart;

    BenchPool()
    {
        PoolError error;
        pool = PoolFile::open(dir.filePath(u"bench.pool"_s), &error);
        if (!pool) {
            std::fprintf(stderr, "cannot open the pool: error %d: %s\n", int(error.code),
                qPrintable(error.detail));
            std::exit(1);
        }
        QElapsedTimer clock;
        clock.start();
        for (int first = 0; first < kProxies; first += kFetched)
            pool->addProxies(proxies(first, kFetched), u"https://lists.test/all.txt"_s, kStart);
        for (int round = 0; round < kProxies / 5 / kRound; ++round)
            checkRound();
        std::fprintf(stderr, "built a pool of %d proxies in %lld ms\n", kProxies,
            static_cast<long long>(clock.elapsed()));
    }

    // A watch round's bookkeeping, a second after the last.
    void checkRound()
    {
        now += 1000;
        std::vector<std::pair<qint64, CheckResult>> results;
        results.reserve(kRound);
        for (const PoolEntry &entry : pool->dueForCheck(now, kRound))
            results.emplace_back(entry.id, resultFor(entry.id));
        if (results.size() != size_t(kRound) || !pool->recordChecks(results, now))
            std::fprintf(stderr, "round failed: %s\n", qPrintable(pool->lastError().detail));
    }
};

// Built on the first call, which each benchmark makes before its timed loop. All of them share the
// pool, so each sees what the earlier ones added and recorded.
BenchPool &benchPool()
{
    static BenchPool pool;
    return pool;
}

void BM_AddFetchedList(benchmark::State &state)
{
    BenchPool &b = benchPool();
    for (auto _ : state) {
        state.PauseTiming();
        // Half of the list the pool knows, half it has not seen.
        std::vector<ProxyRecord> rows = proxies(b.nextNew - kProxies / 2, kFetched / 2);
        // In the first iteration the known half is indices 500 000 to 549 999 and the new half 1
        // 000 000 to 1 049 999. Both ranges then move up by 50 000, so the next list is again half
        // new.
        std::vector<ProxyRecord> fresh = proxies(b.nextNew, kFetched / 2);
        rows.insert(rows.end(), fresh.begin(), fresh.end());
        b.nextNew += kFetched / 2;
        state.ResumeTiming();
        const auto counts = b.pool->addProxies(rows, u"https://lists.test/daily.txt"_s, b.now);
        benchmark::DoNotOptimize(counts);
    }
    state.SetLabel("100 000 proxies, half new; target < 2 s");
}

void BM_RoundBookkeeping(benchmark::State &state)
{
    BenchPool &b = benchPool();
    for (auto _ : state)
        b.checkRound();
    state.SetLabel("choose 10 000 due, write 10 000 results; target < 1 s");
}

// A watch writes each 100-ms tick's results in a transaction of its own: 10 000 results as 500
// transactions of 20 (a tick of 200 checks a second), against the one transaction above.
void BM_TickWrites(benchmark::State &state)
{
    BenchPool &b = benchPool();
    constexpr int kTickResults = 20;
    for (auto _ : state) {
        b.now += 1000;
        const std::vector<PoolEntry> due = b.pool->dueForCheck(b.now, kRound);
        for (size_t first = 0; first < due.size(); first += kTickResults) {
            std::vector<std::pair<qint64, CheckResult>> tick;
            for (size_t i = first; i < std::min(due.size(), first + kTickResults); ++i)
                tick.emplace_back(due[i].id, resultFor(due[i].id));
            if (!b.pool->recordChecks(tick, b.now))
                std::fprintf(stderr, "tick failed: %s\n", qPrintable(b.pool->lastError().detail));
        }
    }
    state.SetLabel("choose 10 000 due, write them 20 a transaction; no target (compare with the "
                   "round's one transaction)");
}

void BM_ListFiltered(benchmark::State &state)
{
    BenchPool &b = benchPool();
    PoolQuery query;
    // A fraction, not a percentage.
    query.minUptime = 0.9;
    query.protocol = Protocol::Socks5;
    size_t listed = 0;
    // The count covers building the whole result, not just matching rows. Uptime is asked for at
    // the bench's clock, since the recorded checks carry its times.
    for (auto _ : state)
        listed = b.pool->entries(query, b.now).size();
    state.counters["listed"] = double(listed);
    state.SetLabel("socks5, uptime >= 90 % over the whole pool; no target");
}

void BM_ListEverything(benchmark::State &state)
{
    BenchPool &b = benchPool();
    size_t listed = 0;
    // An empty query sets no filter, so this shows the cost of reading all rows, including those
    // added by BM_AddFetchedList.
    for (auto _ : state)
        listed = b.pool->entries({}, b.now).size();
    state.counters["listed"] = double(listed);
    state.SetLabel("every proxy with its figures; no target");
}

} // namespace

BENCHMARK(BM_AddFetchedList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RoundBookkeeping)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TickWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListFiltered)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ListEverything)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
