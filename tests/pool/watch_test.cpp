// The watch rounds over farms of real proxy daemons and scripted proxies on loopback, in process
// with a clock of the test's own, and the real korvel-cli watch under QProcess: rounds on a
// period, Ctrl+C, a kill in the middle of a round and bad options.

#include "pool/pool_file.h"
#include "pool/watch_round.h"

#include "cli_runner.h"
#include "http_run_config.h"
#include "list_server.h"
#include "local_servers.h"
#include "proxy_daemons.h"
#include "wait_for.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace korvel {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::ListReply;
using test::ListServer;
using test::TestPageServer;

constexpr std::chrono::minutes kBase { 10 };

// An HTTP proxy that answers with the test page while it is up and hangs up on every request
// while it is down: one that goes away and comes back at the same address.
class SwitchedProxy : public test::LocalServer {
public:
    SwitchedProxy() : SwitchedProxy(std::make_shared<std::atomic<bool>>(true)) { }
    void setUp(bool up) { m_up->store(up); }

private:
    explicit SwitchedProxy(std::shared_ptr<std::atomic<bool>> up)
        : LocalServer([up](test::Connection &connection) {
              if (connection.readRequestHead().empty() || !up->load())
                  return;
              connection.done();
              connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                              "20\r\nConnection: close\r\n\r\n<html>Korvex</html>\n");
          }),
          m_up(std::move(up))
    {
    }
    std::shared_ptr<std::atomic<bool>> m_up;
};

QByteArray lineOf(const QString &hostPort, const char *scheme = nullptr)
{
    const QByteArray address = hostPort.toUtf8();
    return scheme ? QByteArray(scheme) + "://" + address + '\n' : address + '\n';
}

// A pool in a temporary folder, rounds on a clock the test moves, checks against a test page on
// loopback, HTTP only (a line's scheme picks SOCKS).
class WatchRoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        PoolError error;
        BackOff backOff;
        backOff.base = kBase;
        pool = PoolFile::open(dir.filePath(u"pool.sqlite"_s), &error, backOff);
        ASSERT_TRUE(pool) << int(error.code);
    }

    WatchRound::Hooks hooks()
    {
        WatchRound::Hooks hooks;
        hooks.clock = [this] { return nowMs; };
        hooks.sourceFailed
            = [this](const QString &source, const SourceRead &) { failedSources.append(source); };
        return hooks;
    }

    RoundReport runRound(const QStringList &sources)
    {
        WatchRound round(*pool, readSource, hooks());
        return round.run(sources, config);
    }

    // Replaced whole, so that a round never reads half of it.
    QString writeList(const QString &name, const QByteArray &lines) const
    {
        QSaveFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        EXPECT_TRUE(file.commit());
        return file.fileName();
    }

    // Every proxy of the pool by its port.
    std::map<QString, PoolEntry> byPort()
    {
        std::map<QString, PoolEntry> entries;
        for (PoolEntry &entry : pool->entries(PoolQuery(), nowMs))
            entries.emplace(entry.record.port, std::move(entry));
        return entries;
    }

    void advance(std::chrono::milliseconds time) { nowMs += time.count(); }

    QTemporaryDir dir;
    std::unique_ptr<PoolFile> pool;
    TestPageServer page;
    RunConfig config = test::httpRunConfig(8, 3s, page.hostPort());
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    QStringList failedSources;
};

// Proxies that stay, one that goes for good and one that comes back, over six rounds a base
// period apart: a failure puts a proxy off by twice the base, a second one by four times.
TEST_F(WatchRoundTest, FailingProxiesBackOffAndOneThatCameBackShowsPartialUptime)
{
    test::Tinyproxy tinyproxy;
    test::Microsocks microsocks;
    auto squid = std::make_unique<test::Squid>();
    if (!tinyproxy.available() || !microsocks.ok() || !squid->ok())
        GTEST_SKIP() << "a proxy daemon is missing: " << microsocks.error().toStdString()
                     << squid->error().toStdString();
    SwitchedProxy switched;
    const QString gone = squid->portText();
    const QString steady = tinyproxy.portText();
    const QString back = switched.portText();
    const QString list = writeList(u"farm.txt"_s,
        lineOf(u"127.0.0.1:"_s + steady) + lineOf(microsocks.hostPort(), "socks5")
            + lineOf(squid->hostPort()) + lineOf(switched.hostPort()));

    // Rounds a base period and a second apart; what each round checked, by port.
    std::vector<std::map<QString, int>> checksAfter;
    const auto round = [&](const char *what) {
        SCOPED_TRACE(what);
        const RoundReport report = runRound({ list });
        EXPECT_FALSE(report.poolError.failed()) << report.poolError.detail.toStdString();
        std::map<QString, int> checks;
        for (const auto &[port, entry] : byPort())
            checks[port] = entry.checks;
        checksAfter.push_back(checks);
        advance(kBase + 1s);
        return report;
    };

    const RoundReport first = round("every proxy new and working");
    EXPECT_EQ(first.added, 4);
    EXPECT_EQ(first.checked, 4);
    EXPECT_EQ(first.working, 4);
    squid.reset();
    switched.setUp(false);
    const RoundReport second = round("squid gone, the switched proxy down");
    EXPECT_EQ(second.known, 4);
    EXPECT_EQ(second.checked, 4);
    EXPECT_EQ(second.working, 2);
    switched.setUp(true);
    const RoundReport third = round("the failed ones rest");
    EXPECT_EQ(third.checked, 2);
    round("the failed ones due again: the switched proxy works, squid fails a second time");
    round("squid rests four base periods");
    round("squid still resting");
    const std::map<QString, PoolEntry> entries = byPort();
    round("squid still resting, three base periods on");
    round("four base periods since squid's second failure");

    const auto checksOf = [&](const QString &port) {
        std::vector<int> counts;
        for (const std::map<QString, int> &after : checksAfter)
            counts.push_back(after.at(port));
        return counts;
    };
    EXPECT_EQ(checksOf(steady), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ(checksOf(back), (std::vector<int> { 1, 2, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(checksOf(gone), (std::vector<int> { 1, 2, 2, 3, 3, 3, 3, 4 }));

    // After six rounds, over the day: the switched proxy worked four times of five.
    const PoolEntry &cameBack = entries.at(back);
    ASSERT_TRUE(cameBack.uptimeDay);
    EXPECT_GT(*cameBack.uptimeDay, 0.0);
    EXPECT_LT(*cameBack.uptimeDay, 1.0);
    EXPECT_EQ(cameBack.consecutiveFailures, 0);
    EXPECT_EQ(cameBack.record.result().status, CheckStatus::Works);
    EXPECT_EQ(entries.at(gone).consecutiveFailures, 2);
    ASSERT_TRUE(entries.at(gone).uptimeDay);
    EXPECT_NEAR(*entries.at(gone).uptimeDay, 1.0 / 3.0, 1e-9);
    EXPECT_EQ(entries.at(steady).uptimeDay, std::optional<double>(1.0));
}

// A list that grows between rounds: its new proxies are checked in the very next round, though
// nothing else is due; a source that cannot be read is named and the others are read.
TEST_F(WatchRoundTest, NewProxiesOfAChangedListAreCheckedAtOnce)
{
    SwitchedProxy first;
    SwitchedProxy second;
    SwitchedProxy third;
    const QString list = writeList(u"list.txt"_s, lineOf(first.hostPort()));
    const QString missing = dir.filePath(u"missing.txt"_s);

    const RoundReport before = runRound({ list, missing });
    EXPECT_EQ(before.sources, 2);
    EXPECT_EQ(before.sourcesRead, 1);
    EXPECT_EQ(failedSources, QStringList { missing });
    EXPECT_EQ(before.checked, 1);

    writeList(u"list.txt"_s,
        lineOf(first.hostPort()) + lineOf(second.hostPort()) + lineOf(third.hostPort()));
    advance(1min);
    const RoundReport after = runRound({ list, missing });
    EXPECT_EQ(after.added, 2);
    EXPECT_EQ(after.known, 1);
    EXPECT_EQ(after.checked, 2) << "the new ones, not the one checked a minute ago";
    EXPECT_EQ(after.working, 2);
    for (const auto &[port, entry] : byPort())
        EXPECT_EQ(entry.checks, 1) << port.toStdString();
}

// A round checks at most its cap; those left over are the first of the next round.
TEST_F(WatchRoundTest, ARoundChecksAtMostItsCapAndTheRestNext)
{
    test::ScriptedProxy proxies({ test::ProxyMode::Answer, 0ms }, 5);
    QByteArray lines;
    for (int i = 0; i < proxies.addressCount(); ++i)
        lines += lineOf(proxies.address(i) + u':' + proxies.portText());
    const QString list = writeList(u"five.txt"_s, lines);

    WatchRound round(*pool, readSource, hooks());
    round.setMaxChecks(3);
    EXPECT_EQ(round.run({ list }, config).checked, 3);
    advance(1s);
    EXPECT_EQ(round.run({ list }, config).checked, 2);
    for (const PoolEntry &entry : pool->entries(PoolQuery(), nowMs))
        EXPECT_EQ(entry.checks, 1) << entry.record.address.toStdString();
}

// A list served over HTTP, in the format its path names, is read each round and noted as a
// source of the pool by its URL without the login.
TEST_F(WatchRoundTest, ListsAtUrlsAreFetchedAndNotedWithoutTheirLogin)
{
    SwitchedProxy proxy;
    ListServer lists;
    const std::string csv = "address,port\r\n127.0.0.1," + std::to_string(proxy.port()) + "\r\n";
    lists.serve("/farm.csv", ListReply { 200, csv, {}, true });
    lists.serve("/gone.txt", ListReply { 404, "no list here", {}, true });
    const QString url = lists.url("/farm.csv").replace(u"http://"_s, u"http://reader:s3cret@"_s);
    const QString gone = lists.url("/gone.txt");

    const RoundReport report = runRound({ gone, url });
    EXPECT_EQ(report.sourcesRead, 1);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.working, 1);
    EXPECT_EQ(failedSources, QStringList { gone });

    const std::vector<PoolFile::Source> sources = pool->sources();
    ASSERT_EQ(sources.size(), 1u) << "a source that failed is not noted as fetched";
    EXPECT_EQ(sources[0].location, lists.url("/farm.csv"));
    EXPECT_FALSE(sources[0].location.contains(u"s3cret"_s));
    EXPECT_EQ(sources[0].lastFetchedMs, nowMs);
}

// A stop at the first tick: the checks in flight end and are written, no further one starts.
TEST_F(WatchRoundTest, AStoppedRoundWritesTheChecksInFlightAndStartsNoMore)
{
    test::ScriptedProxy slow({ test::ProxyMode::Answer, 2500ms }, 6);
    QByteArray lines;
    for (int i = 0; i < slow.addressCount(); ++i)
        lines += lineOf(slow.address(i) + u':' + slow.portText());
    const QString list = writeList(u"slow.txt"_s, lines);
    config.threadCount = 2;

    WatchRound::Hooks stopping = hooks();
    WatchRound *running = nullptr;
    stopping.progress
        = [&running](const RunCounts &, std::chrono::milliseconds) { running->stop(); };
    WatchRound round(*pool, readSource, stopping);
    running = &round;
    const RoundReport report = round.run({ list }, config);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.due, 6);
    EXPECT_EQ(report.checked, 2) << "the two in flight at the first tick";
    EXPECT_EQ(report.working, 2);
    int checked = 0;
    for (const PoolEntry &entry : pool->entries(PoolQuery(), nowMs))
        checked += entry.checks;
    EXPECT_EQ(checked, 2);
}

// The real korvel-cli watch: its settings in a folder of the test's own, its checks against
// servers on loopback.
class WatchProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Replaced whole, so that a round never reads half of it.
    QString writeList(const QString &name, const QByteArray &lines) const
    {
        QSaveFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
        EXPECT_TRUE(file.commit());
        return file.fileName();
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments) const
    {
        test::CliRun run;
        run.arguments = arguments;
        run.environment = test::cliEnvironment(dir.path());
        for (const auto &[name, value] : extraEnvironment)
            run.environment.insert(name, value);
        run.workingDirectory = dir.path();
        run.inChild = childSetup;
        return test::startCli(run);
    }

    // watch SOURCE --pool pool.sqlite with checks of HTTP only against the test page.
    std::unique_ptr<QProcess> startWatch(const QString &source, const QStringList &more = {})
    {
        return start(QStringList { u"watch"_s, source, u"--pool"_s, poolPath(), u"--test-server"_s,
                         page.hostPort(), u"--https-test-server"_s,
                         u"127.0.0.1:%1"_s.arg(test::refusedPort()), u"--protocols"_s, u"http"_s,
                         u"--timeout"_s, u"5"_s }
            + more);
    }

    QString poolPath() const { return path(u"pool.sqlite"_s); }

    // Standard output's lines as they come, until there are count of them.
    static bool waitForLines(
        QProcess &process, QStringList &lines, int count, std::chrono::milliseconds limit = 30s)
    {
        QElapsedTimer clock;
        clock.start();
        process.setReadChannel(QProcess::StandardOutput);
        while (lines.size() < count && clock.elapsed() < limit.count()) {
            if (!process.canReadLine() && !process.waitForReadyRead(100)
                && process.state() != QProcess::Running)
                break;
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        }
        return lines.size() >= count;
    }

    // The pool as another reader sees it, each proxy's checks by address.
    std::map<QString, PoolEntry> poolEntries() const
    {
        PoolError error;
        const std::unique_ptr<PoolFile> reader = PoolFile::open(poolPath(), &error);
        EXPECT_TRUE(reader) << int(error.code);
        std::map<QString, PoolEntry> entries;
        if (!reader)
            return entries;
        for (PoolEntry &entry : reader->entries(PoolQuery(), QDateTime::currentMSecsSinceEpoch()))
            entries.emplace(entry.record.address + u':' + entry.record.port, std::move(entry));
        return entries;
    }

    int checkedCount() const
    {
        // The watch makes the pool; a reader that came first would make it instead.
        if (!QFile::exists(poolPath()))
            return 0;
        int checked = 0;
        for (const auto &[address, entry] : poolEntries())
            checked += entry.checks > 0 ? 1 : 0;
        return checked;
    }

    QTemporaryDir dir;
    TestPageServer page;
    std::vector<std::pair<QString, QString>> extraEnvironment;
    // Runs in the child between fork and exec.
    std::function<void()> childSetup;
};

// Rounds a second apart, a line each; a proxy added to the list while the watch runs is checked
// in the next round, and a Ctrl+C while its check is in flight lets it finish and be written.
TEST_F(WatchProcessTest, RunsRoundsOnItsPeriodAndStopsCleanlyOnCtrlC)
{
    SwitchedProxy quick;
    test::ScriptedProxy slow({ test::ProxyMode::Answer, 2s });
    const QString list = writeList(u"list.txt"_s, lineOf(quick.hostPort()));
    const std::unique_ptr<QProcess> process = startWatch(list, { u"--every"_s, u"1s"_s });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*process, lines, 2)) << process->readAllStandardError().toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"round 1: 1 source, 1 new, 0 known, 1 checked, 1 working, "_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"round 2: 1 source, 0 new, 1 known, 0 checked, 0 working, "_s))
        << lines[1].toStdString();

    writeList(u"list.txt"_s, lineOf(quick.hostPort()) + lineOf(slow.hostPort()));
    ASSERT_TRUE(slow.waitForActive(1, 30s));
    test::interrupt(*process);
    test::waitForEnd(*process, 30s);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    for (const QByteArray &line : process->readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    EXPECT_TRUE(lines.last().contains(u"1 new, 1 known, 1 checked, 1 working"_s)
        && lines.last().endsWith(u", stopped"_s))
        << lines.last().toStdString();

    const std::map<QString, PoolEntry> entries = poolEntries();
    ASSERT_EQ(entries.size(), 2u);
    const PoolEntry &held = entries.at(slow.hostPort());
    EXPECT_EQ(held.checks, 1) << "the check in flight at Ctrl+C was written";
    EXPECT_EQ(held.record.result().status, CheckStatus::Works);
}

// A service manager's stop (SIGTERM) is taken as the first Ctrl+C: the check in flight is
// written and the watch exits 0.
TEST_F(WatchProcessTest, SigtermStopsAsTheFirstCtrlCDoes)
{
    test::ScriptedProxy slow({ test::ProxyMode::Answer, 2s });
    const QString list = writeList(u"list.txt"_s, lineOf(slow.hostPort()));
    const std::unique_ptr<QProcess> process = startWatch(list, {});
    ASSERT_TRUE(slow.waitForActive(1, 30s));
    ::kill(pid_t(process->processId()), SIGTERM);
    test::waitForEnd(*process, 30s);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    const std::map<QString, PoolEntry> entries = poolEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(slow.hostPort()).checks, 1);
}

// A second Ctrl+C ends the checks in flight: nothing of them reaches the pool.
TEST_F(WatchProcessTest, ASecondCtrlCAbortsTheChecksInFlight)
{
    test::ScriptedProxy silent({ test::ProxyMode::Silent, 0ms });
    const QString list = writeList(u"silent.txt"_s, lineOf(silent.hostPort()));
    const std::unique_ptr<QProcess> process = startWatch(list, { u"--timeout"_s, u"30"_s });
    ASSERT_TRUE(silent.waitForActive(1, 30s));
    test::interrupt(*process);
    QByteArray err;
    process->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(test::waitFor(
        [&] {
            err += process->readAllStandardError();
            return err.contains("stopping");
        },
        30s));
    test::interrupt(*process);
    test::waitForEnd(*process, 30s);
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 130);
    const std::map<QString, PoolEntry> entries = poolEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second.checks, 0);
}

// A watch killed in the middle of a round keeps what its ticks wrote; the next watch opens the
// pool and checks the rest first.
TEST_F(WatchProcessTest, AKilledWatchLosesOnlyTheChecksInFlight)
{
    test::ScriptedProxy slow({ test::ProxyMode::Answer, 700ms }, 8);
    QByteArray rows;
    for (int i = 0; i < slow.addressCount(); ++i)
        rows += lineOf(slow.address(i) + u':' + slow.portText());
    const QString list = writeList(u"slow.txt"_s, rows);
    const QStringList twoAtATime { u"--threads"_s, u"2"_s };

    const std::unique_ptr<QProcess> killed = startWatch(list, twoAtATime);
    ASSERT_TRUE(test::waitFor([&] { return checkedCount() > 0; }, 30s));
    ::kill(pid_t(killed->processId()), SIGKILL);
    test::waitForEnd(*killed, 30s);
    const int before = checkedCount();
    ASSERT_LT(before, slow.addressCount()) << "killed in the middle of the round";

    const std::unique_ptr<QProcess> next = startWatch(list, twoAtATime);
    QStringList lines;
    ASSERT_TRUE(waitForLines(*next, lines, 1)) << next->readAllStandardError().toStdString();
    test::interrupt(*next);
    test::waitForEnd(*next, 30s);
    EXPECT_TRUE(lines[0].startsWith(
        u"round 1: 1 source, 0 new, 8 known, %1 checked"_s.arg(slow.addressCount() - before)))
        << lines[0].toStdString();
    const std::map<QString, PoolEntry> entries = poolEntries();
    EXPECT_EQ(entries.size(), size_t(slow.addressCount()));
    for (const auto &[address, entry] : entries)
        EXPECT_EQ(entry.checks, 1) << address.toStdString();
}

// An HTTP proxy that answers every request with the test page after a delay and counts the
// replies it sent: the checks that finished, as far as the proxy can tell.
class CountingProxy : public test::LocalServer {
public:
    explicit CountingProxy(std::chrono::milliseconds delay)
        : CountingProxy(delay, std::make_shared<std::atomic<int>>(0))
    {
    }
    int replies() const { return m_replies->load(); }

private:
    CountingProxy(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<int>> replies)
        : LocalServer([delay, replies](test::Connection &connection) {
              if (connection.readRequestHead().empty() || !connection.pause(delay))
                  return;
              connection.done();
              if (connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                  "20\r\nConnection: close\r\n\r\n<html>Korvex</html>\n"))
                  ++*replies;
          }),
          m_replies(std::move(replies))
    {
    }
    std::shared_ptr<std::atomic<int>> m_replies;
};

// kill -9 at moments spread over a round: the results lost are those the proxies answered that
// never reached the pool. Each proxy is its own login on one server, so that a round has
// thousands of them; twenty checks in flight at a time.
TEST_F(WatchProcessTest, AKillLosesOnlyTheResultsOfTheLastMoments)
{
    constexpr int kProxies = 2000;
    constexpr int kKills = 4;
    CountingProxy proxy(100ms);
    QByteArray rows;
    for (int i = 0; i < kProxies; ++i)
        rows += "u" + QByteArray::number(i) + ":p@" + proxy.hostPort().toUtf8() + '\n';
    const QString list = writeList(u"many.txt"_s, rows);

    // The proxies share an address and port, which poolEntries() keys on.
    const auto checkedCount = [this] {
        const std::unique_ptr<PoolFile> reader = QFile::exists(poolPath())
            ? PoolFile::open(poolPath(), nullptr, BackOff {}, PoolAccess::ReadOnly)
            : nullptr;
        if (!reader)
            return 0;
        const std::vector<PoolEntry> entries = reader->entries(PoolQuery(), 0);
        return int(std::count_if(entries.begin(), entries.end(),
            [](const PoolEntry &entry) { return entry.checks > 0; }));
    };
    int worst = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const int written = checkedCount();
        const int replied = proxy.replies();
        const std::unique_ptr<QProcess> watch = startWatch(list, { u"--threads"_s, u"20"_s });
        ASSERT_TRUE(test::waitFor([&] { return checkedCount() > written; }, 30s))
            << watch->readAllStandardError().toStdString();
        QThread::msleep(250 + 230 * kill);
        ::kill(pid_t(watch->processId()), SIGKILL);
        const int answered = proxy.replies() - replied;
        test::waitForEnd(*watch, 30s);
        const int kept = checkedCount() - written;
        ASSERT_LT(kept, kProxies - written) << "killed in the middle of the round";
        const int lost = answered - kept;
        std::printf("kill %d: %d answered, %d written, %d lost\n", kill + 1, answered, kept, lost);
        worst = std::max(worst, lost);
    }
    RecordProperty("most_results_lost_at_a_kill", worst);
    // Twenty checks finish together every 100 ms: a write at every tick of 100 ms loses one or
    // two such batches (four leave room for a late tick), where one a second lost up to ten.
    EXPECT_LE(worst, 80);
}

// Standard error until it holds the text, or the limit passes.
bool waitForError(QProcess &process, QByteArray &err, const char *text, std::chrono::seconds limit)
{
    return test::waitFor(
        [&] {
            err += process.readAllStandardError();
            return err.contains(text);
        },
        limit);
}

// A folder whose disk can be filled and emptied again: a small tmpfs mounted there when this
// process may mount (root), else a limit on the size of any file the watch writes (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so that a write past it fails with EFBIG), raised later with prlimit.
class FullDisk {
public:
    explicit FullDisk(const QString &folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        if (::geteuid() == 0) {
            QProcess mount;
            mount.start(
                u"mount"_s, { u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=8m"_s, u"tmpfs"_s, folder });
            m_mounted = mount.waitForFinished(10000) && mount.exitCode() == 0;
        }
    }
    ~FullDisk()
    {
        if (m_mounted)
            QProcess::execute(u"umount"_s, { u"-l"_s, m_folder });
    }
    bool mounted() const { return m_mounted; }
    // For the watch's process, when nothing could be mounted.
    std::function<void()> childSetup() const
    {
        if (m_mounted)
            return {};
        return [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { kFileLimit, RLIM_INFINITY };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
    }
    // No room left for the watch's process.
    void fill()
    {
        if (!m_mounted)
            return;
        QFile filler(m_folder + u"/filler"_s);
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    // Room again.
    void empty(qint64 pid)
    {
        if (m_mounted) {
            QFile::remove(m_folder + u"/filler"_s);
            return;
        }
        const rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
        ::prlimit(pid_t(pid), RLIMIT_FSIZE, &unlimited, nullptr);
    }

private:
    static constexpr rlim_t kFileLimit = 256 * 1024;
    QString m_folder;
    bool m_mounted = false;
};

// Lines of proxies the pool does not know yet, enough to need more room than a small pool has.
QByteArray manyLines(int count, int port)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "u" + QByteArray::number(i) + ":p@127.0.0.1:" + QByteArray::number(port) + '\n';
    return lines;
}

// A watch meant to run unattended waits out a full disk: it says so once, rounds go on trying,
// and once there is room it says so and writes again.
TEST_F(WatchProcessTest, AFullDiskIsWaitedOutAndTheWatchGoesOn)
{
    FullDisk disk(path(u"disk"_s));
    childSetup = disk.childSetup();
    SwitchedProxy proxy;
    const QString list = writeList(u"list.txt"_s, lineOf(proxy.hostPort()));
    const QString pool = path(u"disk/pool.sqlite"_s);
    const std::unique_ptr<QProcess> watch
        = start({ u"watch"_s, list, u"--pool"_s, pool, u"--test-server"_s, page.hostPort(),
            u"--protocols"_s, u"http"_s, u"--every"_s, u"1s"_s, u"--timeout"_s, u"5"_s });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*watch, lines, 1)) << watch->readAllStandardError().toStdString();

    disk.fill();
    writeList(u"list.txt"_s, lineOf(proxy.hostPort()) + manyLines(3000, test::refusedPort()));
    QByteArray err;
    ASSERT_TRUE(waitForError(*watch, err, "waiting for room", 30s)) << err.toStdString();
    // Rounds go on failing, silently.
    QTest::qWait(2500);
    err += watch->readAllStandardError();
    EXPECT_EQ(err.count("waiting for room"), 1) << err.toStdString();
    EXPECT_EQ(watch->state(), QProcess::Running);

    disk.empty(watch->processId());
    ASSERT_TRUE(waitForError(*watch, err, "can be written again", 60s)) << err.toStdString();
    lines.clear();
    ASSERT_TRUE(waitForLines(*watch, lines, 1, 60s));
    test::interrupt(*watch);
    test::waitForEnd(*watch, 30s);
    EXPECT_EQ(watch->exitCode(), 0) << err.toStdString();
    PoolError error;
    const std::unique_ptr<PoolFile> reader
        = PoolFile::open(pool, &error, BackOff {}, PoolAccess::ReadOnly);
    ASSERT_TRUE(reader) << int(error.code);
    EXPECT_EQ(reader->entries(PoolQuery(), 0).size(), 3001u);
}

TEST_F(WatchProcessTest, ExitOnErrorEndsTheWatchAtAFullDisk)
{
    FullDisk disk(path(u"disk"_s));
    childSetup = disk.childSetup();
    SwitchedProxy proxy;
    const QString list = writeList(u"list.txt"_s, lineOf(proxy.hostPort()));
    const std::unique_ptr<QProcess> watch = start({ u"watch"_s, list, u"--pool"_s,
        path(u"disk/pool.sqlite"_s), u"--test-server"_s, page.hostPort(), u"--protocols"_s,
        u"http"_s, u"--every"_s, u"1s"_s, u"--exit-on-error"_s });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*watch, lines, 1)) << watch->readAllStandardError().toStdString();
    disk.fill();
    writeList(u"list.txt"_s, lineOf(proxy.hostPort()) + manyLines(3000, test::refusedPort()));
    test::waitForEnd(*watch, 30s);
    EXPECT_EQ(watch->exitCode(), 1);
    const QByteArray err = watch->readAllStandardError();
    EXPECT_TRUE(err.contains("cannot write the pool")) << err.toStdString();
    EXPECT_FALSE(err.contains("waiting for room")) << err.toStdString();
}

// A URL's login and key on the command line are blanked in /proc/PID/cmdline once read; a
// sources file keeps them off it from the start, and a password can come from the environment.
TEST_F(WatchProcessTest, SourceSecretsLeaveTheCommandLine)
{
    SwitchedProxy proxy;
    ListServer lists;
    const std::string line = "127.0.0.1:" + std::to_string(proxy.port()) + "\n";
    lists.serve("/a.txt", ListReply { 200, line, {}, true });
    lists.serve("/b.txt", ListReply { 200, line, {}, true });
    lists.serve("/c.txt", ListReply { 200, line, {}, true });
    const QString onCommandLine
        = lists.url("/a.txt").replace(u"http://"_s, u"http://reader:s3cret@"_s) + u"?key=k3y"_s;
    QFile sources(path(u"sources"_s));
    ASSERT_TRUE(sources.open(QIODevice::WriteOnly));
    sources.write("# lists\n\n"
        + lists.url("/b.txt").replace(u"http://"_s, u"http://reader:f1le@"_s).toUtf8() + '\n'
        + lists.url("/c.txt").replace(u"http://"_s, u"http://envuser@"_s).toUtf8() + '\n');
    sources.close();
    ASSERT_TRUE(sources.permissions() & QFileDevice::ReadOther);
    extraEnvironment = { { u"KORVEL_SOURCE_PASSWORD"_s, u"env/pw"_s } };
    const std::unique_ptr<QProcess> watch
        = startWatch(onCommandLine, { u"--sources-file"_s, sources.fileName() });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*watch, lines, 1)) << watch->readAllStandardError().toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"round 1: 3 sources, 1 new"_s)) << lines[0].toStdString();
    EXPECT_TRUE(watch->readAllStandardError().contains("other users may read it"))
        << "the file was made with the test's umask, readable by all";

    QFile cmdline(u"/proc/%1/cmdline"_s.arg(watch->processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_FALSE(shown.contains("s3cret")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("k3y")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("--sources-file"));
    test::interrupt(*watch);
    test::waitForEnd(*watch, 30s);

    // Each list saw its own login, the environment's password percent-encoded.
    std::map<std::string, std::string> authorization;
    for (const test::SeenRequest &request : lists.requests().all())
        authorization[request.target()] = request.header("authorization");
    EXPECT_EQ(authorization["/a.txt?key=k3y"],
        "Basic " + QByteArray("reader:s3cret").toBase64().toStdString());
    EXPECT_EQ(
        authorization["/b.txt"], "Basic " + QByteArray("reader:f1le").toBase64().toStdString());
    EXPECT_EQ(
        authorization["/c.txt"], "Basic " + QByteArray("envuser:env/pw").toBase64().toStdString());
}

// The names of sources come from a file and the messages about them go to a terminal: no
// control character of theirs reaches it.
TEST_F(WatchProcessTest, SourceNamesAreEscapedInMessages)
{
    ListServer lists;
    QFile sources(path(u"sources"_s));
    ASSERT_TRUE(sources.open(QIODevice::WriteOnly));
    sources.write("gone\x1b]0;owned\x07.txt\n" + lists.url("/\x1b[2J.txt").toUtf8() + '\n');
    sources.close();
    const std::unique_ptr<QProcess> watch = start({ u"watch"_s, u"--sources-file"_s,
        sources.fileName(), u"--pool"_s, poolPath(), u"--test-server"_s, page.hostPort() });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*watch, lines, 1));
    test::interrupt(*watch);
    test::waitForEnd(*watch, 30s);
    const QByteArray err = watch->readAllStandardError();
    EXPECT_TRUE(err.contains("gone\\x1b]0;owned\\x07.txt")) << err.toStdString();
    EXPECT_TRUE(err.contains("/\\x1b[2J.txt")) << err.toStdString();
    EXPECT_FALSE(err.contains('\x1b')) << err.toStdString();
    EXPECT_FALSE(err.contains('\x07')) << err.toStdString();
}

// Sources are read as check reads its inputs: what names no proxy is skipped, said once and not
// at every round; a source that names none fails, and the round goes on with the others.
TEST_F(WatchProcessTest, SourcesAreReadLenientlyAndTheSkippedLinesSaidOnce)
{
    SwitchedProxy quick;
    const QByteArray tabbed = quick.hostPort().toUtf8().replace(':', '\t');
    const QString list
        = writeList(u"list.txt"_s, "# mine\n\n" + tabbed + '\n' + lineOf(quick.hostPort()));
    const QString notes = writeList(u"notes.txt"_s, "buy milk\n");
    const std::unique_ptr<QProcess> process
        = start(QStringList { u"watch"_s, list, notes, u"--pool"_s, poolPath(), u"--test-server"_s,
            page.hostPort(), u"--protocols"_s, u"http"_s, u"--every"_s, u"1s"_s });
    QStringList lines;
    ASSERT_TRUE(waitForLines(*process, lines, 2)) << process->readAllStandardError().toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"round 1: 1 of 2 sources, 1 new, 0 known, 1 checked"_s))
        << lines[0].toStdString();
    test::interrupt(*process);
    test::waitForEnd(*process, 30s);
    const QString err = QString::fromUtf8(process->readAllStandardError());
    EXPECT_EQ(err.count(u"'%1': skipped 3 of 4 lines: 1 blank, 1 comment, 1 repeat"_s.arg(list)), 1)
        << err.toStdString();
    EXPECT_GE(err.count(u"cannot read '%1': no line names a proxy (1 line: 1 without a port)"_s.arg(
                  notes)),
        2)
        << err.toStdString();
    EXPECT_EQ(poolEntries().size(), 1u);
}

TEST_F(WatchProcessTest, BadOptionsAreUsageErrors)
{
    const QString list = writeList(u"list.txt"_s, "127.0.0.1:8080\n");
    const QString pool = poolPath();
    const std::vector<std::pair<QStringList, QString>> cases {
        { { list }, u"--pool"_s },
        { { u"--pool"_s, pool }, u"no SOURCE"_s },
        { { list, u"--pool"_s, pool, u"--every"_s, u"10"_s }, u"DURATION"_s },
        { { list, u"--pool"_s, pool, u"--every"_s, u"0s"_s }, u"DURATION"_s },
        { { list, u"--pool"_s, pool, u"--every"_s, u"2d"_s }, u"DURATION"_s },
        { { list, u"--pool"_s, pool, u"--recheck-after"_s, u"5"_s }, u"DURATION"_s },
        { { list, u"--pool"_s, pool, u"--threads"_s, u"0"_s }, u"THREADS"_s },
        { { u"-"_s, u"--pool"_s, pool }, u"standard input"_s },
    };
    for (const auto &[arguments, problem] : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const std::unique_ptr<QProcess> process = start(QStringList { u"watch"_s } + arguments);
        test::waitForEnd(*process, 30s);
        EXPECT_EQ(process->exitCode(), 2);
        const QString err = QString::fromUtf8(process->readAllStandardError());
        EXPECT_TRUE(err.contains(problem)) << err.toStdString();
        EXPECT_TRUE(err.endsWith(u"see korvel-cli watch --help\n"_s)) << err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(pool)) << "no pool is made by a refused command line";
}

} // namespace
} // namespace korvel
