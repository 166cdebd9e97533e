// The real korvel-cli on a pool on a PostgreSQL server of the test's own: several watch
// processes sharing the rounds, one killed mid-round, one joining later; pool's listings by
// vantage; a server that is not there.

#include "pg_cluster.h"
#include "pool/pg_pool.h"
#include "pool/pool_file.h"
#include "pool/watch_round.h"
#include "pool_test_support.h"

#include "cli_runner.h"
#include "http_run_config.h"
#include "local_servers.h"
#include "wait_for.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <pwd.h>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// An HTTP proxy that answers every request with the test page after a delay: each of its
// logins is a proxy of its own in the pool, so that one server is a farm.
class SlowProxy : public LocalServer {
public:
    explicit SlowProxy(std::chrono::milliseconds delay)
        : LocalServer([delay](Connection &connection) {
              if (connection.readRequestHead().empty() || !connection.pause(delay))
                  return;
              connection.done();
              connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                              "20\r\nConnection: close\r\n\r\n<html>Korvex</html>\n");
          })
    {
    }
};

class PgWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        m_cluster = PgCluster::start(&why);
        if (!m_cluster)
            GTEST_SKIP() << why.toStdString();
        m_database = m_cluster->createDatabase();
    }
    QString uri() const { return m_cluster->uri(m_database); }
    QString sql(const QString &statement) const { return m_cluster->sql(m_database, statement); }

    // A connection to the pool that checks from this vantage; null, with a failed test, when
    // the pool cannot be opened.
    std::unique_ptr<PgPool> openAt(const QString &vantage) const
    {
        PgPool::Options options;
        options.vantage = vantage;
        PoolError error;
        std::unique_ptr<PgPool> pool = PgPool::open(uri(), &error, options);
        EXPECT_TRUE(pool) << described(error);
        return pool;
    }

    QString writeList(const QByteArray &lines) const
    {
        QSaveFile file(m_dir.filePath(u"list.txt"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        EXPECT_TRUE(file.commit());
        return file.fileName();
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments) const
    {
        CliRun run;
        run.arguments = arguments;
        run.environment = cliEnvironment(m_dir.path());
        run.workingDirectory = m_dir.path();
        return startCli(run);
    }

    std::unique_ptr<QProcess> startWatch(const QString &list, const QString &vantage)
    {
        return start({ u"watch"_s, list, u"--pool"_s, uri(), u"--vantage"_s, vantage, u"--lease"_s,
            u"3s"_s, u"--every"_s, u"2s"_s, u"--threads"_s, u"4"_s, u"--test-server"_s,
            m_page.hostPort(), u"--https-test-server"_s, u"127.0.0.1:%1"_s.arg(refusedPort()),
            u"--protocols"_s, u"http"_s, u"--timeout"_s, u"5"_s });
    }

    static void stop(QProcess &process)
    {
        interrupt(process);
        waitForEnd(process, std::chrono::seconds(30));
    }

    int number(const QString &statement) const { return sql(statement).toInt(); }

    std::unique_ptr<PgCluster> m_cluster;
    QString m_database;
    QTemporaryDir m_dir;
    TestPageServer m_page;
};

// Three checkers share each round: every proxy is checked once; the one killed mid-round loses
// its leases, which the others take once they expire; a fourth started later joins in.
TEST_F(PgWatchTest, CheckersShareTheRoundsAndTakeOverADeadOnesLeases)
{
    constexpr int kProxies = 150;
    SlowProxy farm(250ms);
    QByteArray rows;
    for (int i = 0; i < kProxies; ++i)
        rows += "u" + QByteArray::number(i) + ":p@" + farm.hostPort().toUtf8() + '\n';
    const QString list = writeList(rows);
    // The pool is made before the checkers race for it.
    {
        PoolError error;
        ASSERT_TRUE(PgPool::open(uri(), &error, {})) << described(error);
    }
    std::vector<std::unique_ptr<QProcess>> watches;
    for (int i = 0; i < 3; ++i)
        watches.push_back(startWatch(list, u"farm"_s));
    ASSERT_TRUE(waitFor([&] { return number(u"SELECT count(*) FROM check_log"_s) >= 30; }, 30s))
        << watches[0]->readAllStandardError().toStdString();
    watches[0]->kill();
    watches[0]->waitForFinished();
    watches.push_back(startWatch(list, u"farm"_s));
    const bool allChecked = waitFor(
        [&] { return number(u"SELECT count(DISTINCT proxy) FROM check_log"_s) == kProxies; }, 60s);
    for (size_t i = 1; i < watches.size(); ++i)
        stop(*watches[i]);
    ASSERT_TRUE(allChecked) << sql(u"SELECT count(DISTINCT proxy) FROM check_log"_s).toStdString();
    EXPECT_EQ(number(u"SELECT count(*) FROM (SELECT proxy FROM check_log GROUP BY proxy "
                     u"HAVING count(*) > 1) AS twice"_s),
        0)
        << sql(u"SELECT string_agg(proxy || '@' || at, ' ' ORDER BY proxy, at) "
               u"FROM check_log WHERE proxy IN (SELECT proxy FROM check_log GROUP BY proxy "
               u"HAVING count(*) > 1)"_s)
               .toStdString();
    EXPECT_EQ(number(u"SELECT count(*) FROM check_log"_s), kProxies);
    EXPECT_EQ(number(u"SELECT count(*) FROM proxy"_s), kProxies);
    // Each checker that lived wrote a round line with checks of its own.
    for (size_t i = 1; i < watches.size(); ++i) {
        const QString out = QString::fromUtf8(watches[i]->readAllStandardOutput());
        EXPECT_TRUE(out.contains(u"round 1:"_s)) << out.toStdString();
        EXPECT_FALSE(out.contains(u" 0 checked"_s) && !out.contains(u"round 2:"_s))
            << "checker " << i << ": " << out.toStdString();
    }
}

// A pool that notes, at each lease, how many of the proxies leased before had their results
// recorded, and how often each proxy's result was.
class LeaseLog final : public PoolStore {
public:
    explicit LeaseLog(PoolStore &pool) : m_pool(pool) { }

    struct Lease {
        int leasedBefore = 0;
        int recordedBefore = 0;
        int size = 0;
    };
    std::vector<Lease> leases;
    std::map<qint64, int> recorded;

    std::vector<PoolEntry> dueForCheck(qint64 nowMs, int limit) override
    {
        std::vector<PoolEntry> due = m_pool.dueForCheck(nowMs, limit);
        leases.push_back({ m_leased, int(recorded.size()), int(due.size()) });
        m_leased += int(due.size());
        return due;
    }
    bool recordChecks(
        const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs) override
    {
        for (const auto &[id, result] : results)
            ++recorded[id];
        return m_pool.recordChecks(results, nowMs);
    }
    std::optional<AddCounts> addProxies(
        const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs) override
    {
        return m_pool.addProxies(rows, source, nowMs);
    }
    std::vector<PoolEntry> entries(const PoolQuery &query, qint64 nowMs) override
    {
        return m_pool.entries(query, nowMs);
    }
    std::vector<Source> sources() override { return m_pool.sources(); }
    std::vector<qint64> proxiesOf(const QString &source) override
    {
        return m_pool.proxiesOf(source);
    }
    std::optional<qint64> pruneChecks(qint64 nowMs) override { return m_pool.pruneChecks(nowMs); }
    PoolError lastError() const override { return m_pool.lastError(); }
    PoolProblem lastProblem() const override { return m_pool.lastProblem(); }
    bool isReadOnly() const override { return m_pool.isReadOnly(); }
    int leaseBatch() const override { return m_pool.leaseBatch(); }
    std::optional<PoolDump> dump() override { return m_pool.dump(); }
    bool load(const PoolDump &content) override { return m_pool.load(content); }
    void renewLeases(qint64 nowMs) override { m_pool.renewLeases(nowMs); }
    bool lockSources() override { return m_pool.lockSources(); }
    void unlockSources() override { m_pool.unlockSources(); }

private:
    PoolStore &m_pool;
    int m_leased = 0;
};

// A round over more proxies than one lease keeps its checks in flight: each batch after the
// first is leased while checks of the batches before are still under way, and every due proxy
// is checked once.
TEST_F(PgWatchTest, ARoundLeasesItsNextBatchWhileTheLastIsStillBeingChecked)
{
    constexpr int kProxies = 40;
    SlowProxy farm(250ms);
    QByteArray rows;
    for (int i = 0; i < kProxies; ++i)
        rows += "u" + QByteArray::number(i) + ":p@" + farm.hostPort().toUtf8() + '\n';
    PgPool::Options options;
    options.vantage = u"farm"_s;
    options.leaseBatch = 8;
    PoolError error;
    const std::unique_ptr<PgPool> pool = PgPool::open(uri(), &error, options);
    ASSERT_TRUE(pool) << described(error);
    LeaseLog log(*pool);
    WatchRound round(log, readSource);
    const RoundReport report
        = round.run({ writeList(rows) }, test::httpRunConfig(4, 5s, m_page.hostPort()));

    EXPECT_EQ(report.due, kProxies);
    EXPECT_EQ(report.checked, kProxies);
    EXPECT_EQ(report.working, kProxies);
    ASSERT_GE(log.leases.size(), size_t(kProxies / 8));
    for (size_t i = 1; i < log.leases.size(); ++i) {
        const LeaseLog::Lease &lease = log.leases[i];
        EXPECT_LT(lease.recordedBefore, lease.leasedBefore) << "lease " << i;
    }
    EXPECT_EQ(log.recorded.size(), size_t(kProxies));
    EXPECT_TRUE(std::all_of(log.recorded.begin(), log.recorded.end(),
        [](const std::pair<const qint64, int> &proxy) { return proxy.second == 1; }));
    EXPECT_EQ(number(u"SELECT count(*) FROM check_log"_s), kProxies);
    EXPECT_EQ(number(u"SELECT count(DISTINCT proxy) FROM check_log"_s), kProxies);
}

// pool lists by one vantage's figures, or with a column of them per vantage.
TEST_F(PgWatchTest, PoolListsByVantage)
{
    const std::unique_ptr<PgPool> fromEast = openAt(u"east"_s);
    const std::unique_ptr<PgPool> fromWest = openAt(u"west"_s);
    ASSERT_TRUE(fromEast && fromWest);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(fromEast->addProxies(
        { proxy(u"10.9.0.1"_s, u"80"_s), proxy(u"10.9.0.2"_s, u"80"_s) }, u"/l"_s, now));
    std::vector<std::pair<qint64, CheckResult>> eastResults, westResults;
    for (const PoolEntry &entry : fromEast->dueForCheck(now, 10))
        eastResults.emplace_back(entry.id, resultOf(CheckStatus::Works, 100));
    for (const PoolEntry &entry : fromWest->dueForCheck(now, 10))
        westResults.emplace_back(entry.id,
            entry.id == 1 ? resultOf(CheckStatus::Refused) : resultOf(CheckStatus::Works, 300));
    ASSERT_TRUE(fromEast->recordChecks(eastResults, now));
    ASSERT_TRUE(fromWest->recordChecks(westResults, now));

    const auto run = [this](const QStringList &arguments) {
        const std::unique_ptr<QProcess> process = start(arguments);
        process->waitForFinished(30000);
        return std::pair { process->exitCode(),
            QString::fromUtf8(process->readAllStandardOutput())
                + QString::fromUtf8(process->readAllStandardError()) };
    };
    const auto [westCode, westList]
        = run({ u"pool"_s, uri(), u"--vantage"_s, u"west"_s, u"--working-only"_s });
    EXPECT_EQ(westCode, 0) << westList.toStdString();
    EXPECT_EQ(westList, u"10.9.0.2:80\r\n"_s);
    // Overall, the second works from everywhere and comes first.
    const auto [allCode, all] = run({ u"pool"_s, uri() });
    EXPECT_EQ(all, u"10.9.0.2:80\r\n10.9.0.1:80\r\n"_s);
    const auto [csvCode, csv]
        = run({ u"pool"_s, uri(), u"--format"_s, u"csv"_s, u"--all-vantages"_s });
    EXPECT_EQ(csvCode, 0) << csv.toStdString();
    const QStringList lines = csv.split(u"\r\n"_s);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(
        u",uptime_day@east,median_delay_ms@east,uptime_day@west,median_delay_ms@west"_s))
        << lines[0].toStdString();
    // The first proxy works from the east only: 50 % overall, 100 % and 0 % by vantage.
    EXPECT_TRUE(lines[2].endsWith(u",100.0,100,0.0,"_s)) << lines[2].toStdString();
    const auto [fileCode, fileMessage]
        = run({ u"pool"_s, m_dir.filePath(u"x.sqlite"_s), u"--vantage"_s, u"east"_s });
    EXPECT_EQ(fileCode, 2) << fileMessage.toStdString();
    EXPECT_TRUE(fileMessage.contains(u"--vantage needs a postgresql:// pool"_s));
}

// A server that is not there ends the watch with a clear message and status 1, and the
// password of the URI is in no message.
TEST_F(PgWatchTest, AServerNotThereIsSaidWithoutThePassword)
{
    const QString list = writeList("127.0.0.1:1\n");
    const QString dead
        = u"postgresql://korvel:s3cret@127.0.0.1:%1/pool?connect_timeout=5"_s.arg(refusedPort());
    const std::unique_ptr<QProcess> watch = start({ u"watch"_s, list, u"--pool"_s, dead });
    ASSERT_TRUE(watch->waitForFinished(30000));
    const QString err = QString::fromUtf8(watch->readAllStandardError());
    EXPECT_EQ(watch->exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(u"cannot open the pool 'postgresql://127.0.0.1:"_s))
        << err.toStdString();
    EXPECT_TRUE(err.contains(u"Cannot connect to the pool server"_s)) << err.toStdString();
    EXPECT_FALSE(err.contains(u"s3cret"_s)) << err.toStdString();
}

} // namespace
} // namespace korvel::test

namespace korvel::test {
namespace {

// A pool copied from a file to the server and back lists byte for byte the same, history and
// all; a pool that is not empty is not copied into.
TEST_F(PgWatchTest, PoolCopyCarriesTheWholeHistoryBothWays)
{
    const QString file = m_dir.filePath(u"pool.sqlite"_s);
    {
        PoolError error;
        const std::unique_ptr<PoolFile> pool = PoolFile::open(file, &error);
        ASSERT_TRUE(pool) << described(error);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        ProxyRecord login(u"10.8.0.9"_s, u"1080"_s);
        ProxyDeclaration declared;
        declared.scheme = u"socks5"_s;
        declared.login = ProxyLogin { u"o'neil"_s, u"p\"w"_s };
        login.setDeclaration(declared);
        ASSERT_TRUE(pool->addProxies({ proxy(u"10.8.0.1"_s), proxy(u"10.8.0.2"_s), login },
            u"/lists/a.txt"_s, now - 5 * kHour));
        for (int round = 0; round < 4; ++round) {
            std::vector<std::pair<qint64, CheckResult>> results;
            for (qint64 id = 1; id <= 3; ++id) {
                CheckResult result
                    = resultOf((id + round) % 3 == 0 ? CheckStatus::Timeout : CheckStatus::Works,
                        int(100 * id + round));
                result.location = { u"中国"_s, u"北京"_s, u"北京"_s, u"联通"_s };
                results.emplace_back(id, result);
            }
            ASSERT_TRUE(pool->recordChecks(results, now - (4 - round) * kHour));
        }
    }
    const auto run = [this](const QStringList &arguments) {
        const std::unique_ptr<QProcess> process = start(arguments);
        process->waitForFinished(30000);
        return std::pair { process->exitCode(),
            QString::fromUtf8(process->readAllStandardOutput())
                + QString::fromUtf8(process->readAllStandardError()) };
    };
    const QString back = m_dir.filePath(u"back.sqlite"_s);
    const auto [toServer, toServerSaid] = run({ u"pool-copy"_s, file, uri() });
    EXPECT_EQ(toServer, 0) << toServerSaid.toStdString();
    EXPECT_TRUE(toServerSaid.contains(u"copied 3 proxies, 12 checks and 1 sources"_s))
        << toServerSaid.toStdString();
    const auto [toFile, toFileSaid] = run({ u"pool-copy"_s, uri(), back });
    EXPECT_EQ(toFile, 0) << toFileSaid.toStdString();
    for (const QString &format : { u"csv"_s, u"json"_s, u"txt"_s }) {
        const QString original = run({ u"pool"_s, file, u"--format"_s, format }).second;
        EXPECT_EQ(run({ u"pool"_s, uri(), u"--format"_s, format }).second, original);
        EXPECT_EQ(run({ u"pool"_s, back, u"--format"_s, format }).second, original);
        EXPECT_TRUE(original.contains(u"10.8.0.9"_s)) << original.toStdString();
    }
    const auto [again, againSaid] = run({ u"pool-copy"_s, file, uri() });
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(againSaid.contains(u"is not empty; left untouched"_s)) << againSaid.toStdString();
    EXPECT_EQ(sql(u"SELECT count(*) FROM proxy"_s), u"3"_s);
}

} // namespace
} // namespace korvel::test

namespace korvel::test {
namespace {

// serve on the server's pool: its working set, or one vantage's.
TEST_F(PgWatchTest, ServeTakesTheWorkingSetOfTheSharedPool)
{
    const std::unique_ptr<PgPool> fromEast = openAt(u"east"_s);
    const std::unique_ptr<PgPool> fromWest = openAt(u"west"_s);
    ASSERT_TRUE(fromEast && fromWest);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(fromEast->addProxies(
        { proxy(u"127.0.0.1"_s, u"1"_s), proxy(u"127.0.0.1"_s, u"2"_s) }, u"/l"_s, now));
    std::vector<std::pair<qint64, CheckResult>> works, fails;
    for (const PoolEntry &entry : fromEast->dueForCheck(now, 10)) {
        works.emplace_back(entry.id, resultOf(CheckStatus::Works, 100));
        fails.emplace_back(entry.id, resultOf(CheckStatus::Refused));
    }
    ASSERT_TRUE(fromWest->recordChecks(fails, now));
    ASSERT_TRUE(fromEast->recordChecks(works, now + 1));
    for (const auto &[vantage, expected] :
        { std::pair { QString(), 2 }, { u"east"_s, 2 }, { u"west"_s, 0 } }) {
        QStringList arguments { u"serve"_s, u"--pool"_s, uri(), u"--listen"_s,
            u"127.0.0.1:%1"_s.arg(freePort()) };
        if (!vantage.isEmpty())
            arguments += { u"--vantage"_s, vantage };
        const std::unique_ptr<QProcess> serve = start(arguments);
        ASSERT_TRUE(waitFor([&] { return serve->canReadLine(); }, 20s))
            << serve->readAllStandardError().toStdString();
        const QString line = QString::fromUtf8(serve->readLine());
        EXPECT_TRUE(line.contains(u"from %1 working proxies"_s.arg(expected)))
            << vantage.toStdString() << ": " << line.toStdString();
        stop(*serve);
    }
}

// The status line of a plain request through the proxy at port; empty when none came.
QByteArray statusThrough(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET http://127.0.0.1:9/ HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) { }
    return socket.readLine().trimmed();
}

// A running serve hears a checker's write on the server: a proxy that turns working is served,
// and one that stops working is left, each well within the period of its re-reading (5 s),
// which counts from the read that the first request made.
TEST_F(PgWatchTest, ServeFollowsTheChecksAsTheyAreWritten)
{
    SlowProxy upstream(0ms);
    const std::unique_ptr<PgPool> checker = openAt(u"east"_s);
    ASSERT_TRUE(checker);
    ASSERT_TRUE(checker->addProxies({ proxy(u"127.0.0.1"_s, upstream.portText()) }, u"/l"_s,
        QDateTime::currentMSecsSinceEpoch()));
    const std::vector<PoolEntry> due
        = checker->dueForCheck(QDateTime::currentMSecsSinceEpoch(), 10);
    ASSERT_EQ(due.size(), 1u);
    const auto write = [&](CheckStatus status) {
        ASSERT_TRUE(checker->recordChecks(
            { { due[0].id, resultOf(status, 50) } }, QDateTime::currentMSecsSinceEpoch()))
            << described(checker->lastError());
    };
    write(CheckStatus::Refused);
    const int port = freePort();
    const std::unique_ptr<QProcess> serve = start({ u"serve"_s, u"--pool"_s, uri(), u"--listen"_s,
        u"127.0.0.1:%1"_s.arg(port), u"--allow-private"_s });
    ASSERT_TRUE(waitFor([&] { return serve->canReadLine(); }, 20s))
        << serve->readAllStandardError().toStdString();
    EXPECT_TRUE(serve->readLine().contains("from 0 working proxies"));
    for (const auto &[status, expected] : { std::pair { CheckStatus::Works, "HTTP/1.1 200" },
             std::pair { CheckStatus::Timeout, "HTTP/1.1 502" } }) {
        EXPECT_FALSE(statusThrough(port).startsWith(expected));
        write(status);
        EXPECT_TRUE(waitFor([&] { return statusThrough(port).startsWith(expected); }, 3500ms))
            << "after a check that " << (status == CheckStatus::Works ? "worked" : "failed") << ": "
            << statusThrough(port).toStdString();
    }
    stop(*serve);
}

// A small file system for the server's data, mounted for the test (as root) and owned by the
// server's user; filled up and emptied again by the test.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder) : m_folder(folder)
    {
        const passwd *server = ::getpwnam("postgres");
        if (::geteuid() != 0 || !server || !QDir().mkpath(folder))
            return;
        m_mounted
            = QProcess::execute(u"mount"_s,
                  { u"-t"_s, u"tmpfs"_s, u"-o"_s,
                      u"size=32m,mode=0700,uid=%1,gid=%2"_s.arg(server->pw_uid).arg(server->pw_gid),
                      u"tmpfs"_s, folder })
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(u"umount"_s, { u"-l"_s, m_folder });
    }
    bool mounted() const { return m_mounted; }
    void fill()
    {
        QFile filler(m_folder + u"/filler"_s);
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    void empty() { QFile::remove(m_folder + u"/filler"_s); }

private:
    QString m_folder;
    bool m_mounted = false;
};

// The server's data disk full (its tablespace on a small file system): a watch says so and waits
// for room, or with --exit-on-error ends with 1; what was written before stays; once there is
// room the waiting watch says so and writes again.
TEST_F(PgWatchTest, AFullDiskOnTheServerIsSaidAndWaitedOut)
{
    // In the cluster's folder, which the server's user may enter.
    const QString folder = m_cluster->folder() + u"/disk"_s;
    SmallDisk disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a small file system for the server's data";
    ASSERT_EQ(sql(u"CREATE TABLESPACE small LOCATION '%1'"_s.arg(folder)).toStdString(), "");
    ASSERT_EQ(
        m_cluster->sql(u"postgres"_s, u"CREATE DATABASE on_small TABLESPACE small"_s).toStdString(),
        "");
    m_database = u"on_small"_s;
    SlowProxy farm(0ms);
    const QString list = writeList(farm.hostPort().toUtf8() + '\n');
    const std::unique_ptr<QProcess> waiting = startWatch(list, u"farm"_s);
    ASSERT_TRUE(waitFor([&] { return number(u"SELECT count(*) FROM check_log"_s) == 1; }, 30s))
        << waiting->readAllStandardError().toStdString();
    const auto listing = [this] {
        const std::unique_ptr<QProcess> process
            = start({ u"pool"_s, uri(), u"--format"_s, u"csv"_s });
        process->waitForFinished(30000);
        return process->readAllStandardOutput();
    };
    const QByteArray before = listing();
    ASSERT_TRUE(before.contains(farm.hostPort().section(u':', 1).toUtf8())) << before.toStdString();

    disk.fill();
    QByteArray more = farm.hostPort().toUtf8() + '\n';
    for (int i = 0; i < 3000; ++i)
        more += "u" + QByteArray::number(i) + ":p@127.0.0.1:" + QByteArray::number(refusedPort())
            + '\n';
    writeList(more);
    QByteArray err;
    const auto said = [&](const char *text) {
        return waitFor(
            [&] {
                err += waiting->readAllStandardError();
                return err.contains(text);
            },
            60s);
    };
    ASSERT_TRUE(said("waiting for room")) << err.toStdString();
    const std::unique_ptr<QProcess> ending = start(
        { u"watch"_s, list, u"--pool"_s, uri(), u"--vantage"_s, u"farm"_s, u"--test-server"_s,
            m_page.hostPort(), u"--protocols"_s, u"http"_s, u"--exit-on-error"_s });
    ASSERT_TRUE(ending->waitForFinished(60000));
    const QByteArray endingSaid = ending->readAllStandardError();
    EXPECT_EQ(ending->exitCode(), 1) << endingSaid.toStdString();
    EXPECT_TRUE(endingSaid.contains("cannot write the pool")) << endingSaid.toStdString();
    EXPECT_FALSE(endingSaid.contains("waiting for room")) << endingSaid.toStdString();
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(waiting->state(), QProcess::Running);

    disk.empty();
    EXPECT_TRUE(said("can be written again")) << err.toStdString();
    EXPECT_TRUE(waitFor([&] { return number(u"SELECT count(*) FROM proxy"_s) == 3001; }, 30s));
    stop(*waiting);
    EXPECT_EQ(waiting->exitCode(), 0) << err.toStdString();
}

// The server restarted in the middle of a round: the watch says it waits, reconnects and goes
// on, and every proxy is checked in the end.
TEST_F(PgWatchTest, AWatchOutlivesARestartOfTheServer)
{
    constexpr int kProxies = 40;
    SlowProxy farm(100ms);
    QByteArray rows;
    for (int i = 0; i < kProxies; ++i)
        rows += "u" + QByteArray::number(i) + ":p@" + farm.hostPort().toUtf8() + '\n';
    const std::unique_ptr<QProcess> watch = startWatch(writeList(rows), u"farm"_s);
    ASSERT_TRUE(waitFor([&] { return number(u"SELECT count(*) FROM check_log"_s) >= 5; }, 30s))
        << watch->readAllStandardError().toStdString();
    ASSERT_TRUE(m_cluster->restart());
    const bool allChecked = waitFor(
        [&] { return number(u"SELECT count(DISTINCT proxy) FROM check_log"_s) == kProxies; }, 60s);
    EXPECT_EQ(watch->state(), QProcess::Running);
    stop(*watch);
    const QString err = QString::fromUtf8(watch->readAllStandardError());
    EXPECT_TRUE(allChecked) << err.toStdString();
    EXPECT_TRUE(err.contains(u"waiting for the server"_s)) << err.toStdString();
    EXPECT_TRUE(err.contains(u"can be written again"_s)) << err.toStdString();
}

} // namespace
} // namespace korvel::test
