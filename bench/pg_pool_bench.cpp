// The pool on a PostgreSQL server of the bench's own (initdb into a scratch folder, a socket
// there): leasing and writing 10 000 results on one checker, on a server that keeps every
// commit on disk as a deployed one does and on a scratch one, then a round of 100 000 proxies
// shared by 1, 2 and 4 checkers, each with its own in-flight limit, the checks stood in for by a
// fixed wait so that the figures are the store's. Each figure carries its target.
#include "pg_cluster.h"
#include "pool/pg_pool.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvel;

namespace {

constexpr int kResults = 10'000;
constexpr int kRoundProxies = 100'000;
constexpr int kInFlight = 128; // each checker's
constexpr std::chrono::milliseconds kCheck { 5 };
constexpr int kTick = 500; // results written at once: a tenth of a second at 5 000 checks a second

std::vector<ProxyRecord> proxies(int first, int count)
{
    std::vector<ProxyRecord> rows;
    rows.reserve(size_t(count));
    for (int i = first; i < first + count; ++i)
        rows.emplace_back(u"10.%1.%2.%3"_s.arg(i >> 16).arg((i >> 8) & 0xFF).arg(i & 0xFF),
            QString::number(1024 + i % 60000));
    return rows;
}

CheckResult resultFor(qint64 id)
{
    CheckResult result;
    result.status = id % 3 ? CheckStatus::Works : CheckStatus::Timeout;
    if (id % 3) {
        result.delayMs = int(20 + id % 900);
        result.protocols = { Protocol::Http };
    }
    return result;
}

std::unique_ptr<PgPool> open(const QString &uri, const QString &vantage)
{
    PgPool::Options options;
    options.vantage = vantage;
    PoolError error;
    std::unique_ptr<PgPool> pool = PgPool::open(uri, &error, options);
    if (!pool)
        std::fprintf(stderr, "cannot open the pool: error %d: %s\n", int(error.code),
            qPrintable(error.detail));
    return pool;
}

bool addAll(PgPool &pool, int count)
{
    for (int first = 0; first < count; first += 10'000) {
        if (!pool.addProxies(proxies(first, std::min(10'000, count - first)), u"/bench"_s,
                QDateTime::currentMSecsSinceEpoch()))
            return false;
    }
    return true;
}

// Time spent leasing and writing, and the statements each took, for the figures.
struct StoreTime {
    qint64 leasingMs = 0;
    qint64 writingMs = 0;
    int leases = 0;
    int writes = 0;
};

// Leases at most batch and writes their results in ticks; the number written.
int leaseAndWrite(PgPool &pool, int batch, std::chrono::milliseconds checkTime, int inFlight,
    StoreTime *spent = nullptr)
{
    int written = 0;
    for (;;) {
        QElapsedTimer leasing;
        leasing.start();
        const std::vector<PoolEntry> due
            = pool.dueForCheck(QDateTime::currentMSecsSinceEpoch(), batch);
        if (spent) {
            spent->leasingMs += leasing.elapsed();
            ++spent->leases;
        }
        if (due.empty())
            return written;
        std::vector<std::pair<qint64, CheckResult>> tick;
        for (size_t i = 0; i < due.size(); ++i) {
            if (checkTime.count() > 0 && i % size_t(inFlight) == 0)
                std::this_thread::sleep_for(checkTime);
            tick.emplace_back(due[i].id, resultFor(due[i].id));
            if (int(tick.size()) == kTick || i + 1 == due.size()) {
                QElapsedTimer writing;
                writing.start();
                pool.recordChecks(tick, QDateTime::currentMSecsSinceEpoch());
                if (spent) {
                    spent->writingMs += writing.elapsed();
                    ++spent->writes;
                }
                written += int(tick.size());
                tick.clear();
            }
        }
    }
}

// Leasing and writing kResults results on one checker, on a new pool of the cluster.
bool leaseAndWriteOnce(test::PgCluster &cluster, const QString &database, const char *kind)
{
    const std::unique_ptr<PgPool> pool = open(cluster.uri(database), u"bench"_s);
    if (!pool || !addAll(*pool, kResults))
        return false;
    QElapsedTimer clock;
    clock.start();
    StoreTime spent;
    const int written = leaseAndWrite(*pool, 500, {}, 1, &spent);
    std::printf("pg pool: leasing and writing %d results on one checker, %s: %.2f s "
                "(target < 1 s; %.2f s leasing in %d leases of at most 500, %.2f s "
                "writing in %d writes of %d)\n",
        written, kind, double(clock.elapsed()) / 1000, double(spent.leasingMs) / 1000, spent.leases,
        double(spent.writingMs) / 1000, spent.writes, kTick);
    return true;
}

// What the history costs: its table and indexes over its rows.
void printHistorySize(const test::PgCluster &cluster, const QString &database)
{
    cluster.sql(database, u"VACUUM ANALYZE check_log"_s);
    std::printf("pg pool: the history takes %s bytes a check (table and indexes); a proxy "
                "%s bytes with its vantage row\n",
        qPrintable(cluster.sql(
            database, u"SELECT pg_total_relation_size('check_log') / count(*) FROM check_log"_s)),
        qPrintable(cluster.sql(database,
            u"SELECT (pg_total_relation_size('proxy') + pg_total_relation_size("
            u"'proxy_vantage')) / count(*) FROM proxy"_s)));
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QString why;
    const std::unique_ptr<test::PgCluster> cluster = test::PgCluster::start(&why);
    if (!cluster) {
        std::printf("pg_pool_bench: skipped: %s\n", qPrintable(why));
        return 0;
    }
    const std::unique_ptr<test::PgCluster> durable
        = test::PgCluster::start(&why, 0, test::PgCluster::Durability::Durable);
    const QString onDisk = durable ? durable->createDatabase() : QString();
    if (!durable
        || !leaseAndWriteOnce(*durable, onDisk, "every commit on disk, as a server is deployed")
        || !leaseAndWriteOnce(
            *cluster, cluster->createDatabase(), "on a scratch cluster (fsync off)"))
        return 1;
    printHistorySize(*durable, onDisk);
    double single = 0;
    for (const int checkers : { 1, 2, 4 }) {
        const QString database = cluster->createDatabase();
        const QString uri = cluster->uri(database);
        {
            const std::unique_ptr<PgPool> pool = open(uri, u"farm"_s);
            if (!pool || !addAll(*pool, kRoundProxies))
                return 1;
        }
        std::vector<std::unique_ptr<PgPool>> pools;
        for (int i = 0; i < checkers; ++i)
            pools.push_back(open(uri, u"farm"_s));
        std::atomic<int> written = 0;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> threads;
        for (int i = 0; i < checkers; ++i)
            threads.emplace_back([&, i] {
                written += leaseAndWrite(*pools[size_t(i)], 4 * kInFlight, kCheck, kInFlight);
            });
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = double(clock.elapsed()) / 1000;
        if (checkers == 1)
            single = seconds;
        const QString twice = cluster->sql(database,
            u"SELECT count(*) FROM (SELECT proxy FROM check_log GROUP BY proxy "
            u"HAVING count(*) > 1) AS twice"_s);
        std::printf("pg pool: a round of %d proxies on %d checker(s), %d in flight each: %.2f s, "
                    "%.2f x the one checker's time, %d written, %s checked twice (target: falls "
                    "with the checkers, none twice)\n",
            kRoundProxies, checkers, kInFlight, seconds, seconds / single, written.load(),
            qPrintable(twice));
    }
    return 0;
}
