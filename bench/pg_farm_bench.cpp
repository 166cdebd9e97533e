// Rounds of korvel-cli watch on a pool on a PostgreSQL server of the bench's own, over the
// loopback farm of a hundred thousand proxies (proxy_farm processes, each serving a share of
// the list): 1, 2 and 4 checkers on this machine, each with its share of one in-flight limit,
// then each with the whole limit. Prints each round's wall time, its ratio to the one checker's,
// and how many proxies were checked more than once (the target: none). Every checker reads the
// list itself at the start of its round, as a watch does, under the pool's lock on the sources.
// Usage: pg_farm_bench PATH-TO-KORVEL-CLI
#include "pg_cluster.h"
#include "pool/pg_pool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvel;

namespace {

constexpr int kProxies = 100'000;
constexpr int kFarmProcesses = 20;
constexpr int kInFlight = 1000;
// Fifteen minutes for a whole round, however many checkers share it.
constexpr int kRoundLimitMs = 900'000;

// Where proxy_farm is: beside this program.
QString farmProgram()
{
    // The kernel's link to the running executable gives the folder, whatever the working directory
    // or the way the program was called.
    return QString::fromStdString(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "proxy_farm").string());
}

// Owns the shard processes and holds what the watches need to reach them. On destruction each
// shard has its input closed and gets ten seconds to end before it is killed.
struct Farm {
    std::vector<std::unique_ptr<QProcess>> shards;
    QString list;
    QString testServer;
    QString httpsTestServer;

    ~Farm()
    {
        for (const std::unique_ptr<QProcess> &shard : shards) {
            shard->closeWriteChannel();
            if (!shard->waitForFinished(10000))
                shard->kill();
        }
    }
};

// The first shard picks the ports; the others serve the rest of the same list on them.
bool startFarm(Farm &farm, const QTemporaryDir &dir)
{
    QString ports;
    // Shards start one at a time, because the later ones need the ports read from shard 0's first
    // line. Each writes its list and CA certificate under its own number, so none overwrites
    // another's.
    for (int shard = 0; shard < kFarmProcesses; ++shard) {
        QStringList arguments { u"--proxies"_s, QString::number(kProxies), u"--shard"_s,
            u"%1/%2"_s.arg(shard).arg(kFarmProcesses), u"--lifetime"_s, u"3600"_s, u"--list"_s,
            dir.filePath(u"farm-%1.txt"_s.arg(shard)), u"--ca-file"_s,
            dir.filePath(u"farm-ca-%1.pem"_s.arg(shard)) };
        if (shard > 0)
            arguments += { u"--ports"_s, ports };
        auto process = std::make_unique<QProcess>();
        process->start(farmProgram(), arguments);
        if (!process->waitForStarted(10000))
            return false;
        // Waits for a whole line. It also stops when a shard ends or stays silent for 30 seconds;
        // what readLine then returns fails the match below, and the start is given up.
        while (!process->canReadLine() && process->waitForReadyRead(30000)) { }
        const QString line = QString::fromUtf8(process->readLine());
        // Handed over before the line is checked, so that the Farm's destructor also stops a shard
        // whose line is rejected.
        farm.shards.push_back(std::move(process));
        const QRegularExpressionMatch said
            = QRegularExpression(u"^test server (\\S+), HTTPS test server (\\S+) .* on ports "
                                 u"(\\d+),(\\d+)"_s)
                  .match(line);
        if (!said.hasMatch()) {
            std::fprintf(
                stderr, "pg_farm_bench: farm shard %d said: %s\n", shard, qPrintable(line));
            return false;
        }
        if (shard == 0) {
            farm.testServer = said.captured(1);
            farm.httpsTestServer = said.captured(2);
            // Both ports are joined again as the shards take them: "on ports 4001,4002" becomes
            // "4001,4002".
            ports = said.captured(3) + u',' + said.captured(4);
        }
    }
    farm.list = dir.filePath(u"farm-0.txt"_s);
    return true;
}

// The wall time and lines come from watching the processes, the three counts from the pool's
// check_log after they have stopped.
struct Round {
    double wallSeconds = 0;
    QStringList lines; // each checker's round line
    int checks = 0;
    int proxiesChecked = 0;
    int checkedTwice = 0;
};

// Starts one checker in a controlled environment. A failed start is only reported here; the
// process is still returned, and runRound gives up when it finds it not running.
std::unique_ptr<QProcess> startWatch(
    const QString &cli, const QStringList &arguments, const QTemporaryDir &dir)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Proxy settings inherited from the user's shell could send the checker's own connections
    // elsewhere than to the loopback farm.
    for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        env.remove(QString::fromLatin1(name));
    // Home and configuration point into the scratch folder, so the user's own settings neither
    // shape the figures nor get changed.
    env.insert(u"HOME"_s, dir.path());
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(dir.path());
    process->start(cli, arguments);
    if (!process->waitForStarted(10000))
        std::fprintf(stderr, "pg_farm_bench: cannot start %s\n", qPrintable(cli));
    return process;
}

// One round of checkers watches on a new pool; nothing when one failed.
std::optional<Round> runRound(const QString &cli, test::PgCluster &cluster, const Farm &farm,
    int checkers, int inFlightEach, const QTemporaryDir &dir)
{
    // A new database for each round keeps earlier rounds out of check_log, on which the counts
    // below depend.
    const QString database = cluster.createDatabase();
    {
        // The pool is opened and dropped at once, so a failure is reported with its detail before
        // a watch starts.
        PoolError error;
        if (!PgPool::open(cluster.uri(database), &error, {})) {
            std::fprintf(stderr, "pg_farm_bench: cannot open the pool: error %d: %s\n",
                int(error.code), qPrintable(error.detail));
            return std::nullopt;
        }
    }
    // The interval of 3600 s is longer than the 900 s a round may take, so no second round falls
    // due while the first is measured.
    const QStringList arguments { u"watch"_s, farm.list, u"--pool"_s, cluster.uri(database),
        u"--vantage"_s, u"farm"_s, u"--every"_s, u"3600s"_s, u"--threads"_s,
        QString::number(inFlightEach), u"--timeout"_s, u"1"_s, u"--protocols"_s, u"http"_s,
        u"--test-server"_s, farm.testServer, u"--https-test-server"_s, farm.httpsTestServer,
        u"--location-db"_s, QStringLiteral(KORVEL_LOCATION_DB) };
    QElapsedTimer clock;
    // Started before the processes, so the wall time includes their start-up and runs until the
    // slowest checker has reported.
    clock.start();
    std::vector<std::unique_ptr<QProcess>> watches;
    for (int i = 0; i < checkers; ++i)
        watches.push_back(startWatch(cli, arguments, dir));
    Round round;
    std::vector<bool> done(size_t(checkers), false);
    while (
        std::count(done.begin(), done.end(), true) < checkers && clock.elapsed() < kRoundLimitMs) {
        for (size_t i = 0; i < watches.size(); ++i) {
            QProcess &watch = *watches[i];
            if (done[i])
                continue;
            // Waits at most 20 ms on one watch so that a silent one doesn't hold up reading the
            // others. With four watches a pass takes up to about 80 ms, which bounds how late a
            // round's end is noticed.
            watch.waitForReadyRead(20);
            while (watch.canReadLine()) {
                const QString line = QString::fromUtf8(watch.readLine()).trimmed();
                if (line.startsWith(u"round 1:"_s)) {
                    // The watch has finished its round but keeps running, since it would wait for
                    // the next one; it is skipped from here on and stopped after the loop.
                    done[i] = true;
                    round.lines += line;
                }
            }
            // Tested after the output is read, so a watch that printed its round line before
            // ending counts as done. On the early return the QProcess destructors kill the watches
            // still running.
            if (!done[i] && watch.state() == QProcess::NotRunning) {
                std::fprintf(stderr, "pg_farm_bench: a watch ended: %s\n",
                    watch.readAllStandardError().constData());
                return std::nullopt;
            }
        }
    }
    // Read before the watches are stopped, so their shutdown isn't counted.
    round.wallSeconds = double(clock.elapsed()) / 1000;
    // The watches are interrupted and waited for in turn before the log is counted, so that what a
    // watch writes while ending on the signal is included.
    for (const std::unique_ptr<QProcess> &watch : watches) {
        ::kill(pid_t(watch->processId()), SIGINT);
        if (!watch->waitForFinished(60000))
            watch->kill();
    }
    // Lines are missing only when the loop ran into the time limit; such a round yields no
    // figures.
    if (round.lines.size() < checkers) {
        std::fprintf(
            stderr, "pg_farm_bench: the round did not end within %d s\n", kRoundLimitMs / 1000);
        return std::nullopt;
    }
    // A proxy logged three times adds 3 to checks, 1 to proxiesChecked and 1 to checkedTwice.
    round.checks = cluster.sql(database, u"SELECT count(*) FROM check_log"_s).toInt();
    round.proxiesChecked
        = cluster.sql(database, u"SELECT count(DISTINCT proxy) FROM check_log"_s).toInt();
    round.checkedTwice = cluster
                             .sql(database,
                                 u"SELECT count(*) FROM (SELECT proxy FROM check_log GROUP BY "
                                 u"proxy HAVING count(*) > 1) AS twice"_s)
                             .toInt();
    return round;
}

} // namespace

// Exits with 2 on wrong usage, 1 when the farm or a round fails, and 0 after a full run or when
// the location database or the PostgreSQL server isn't available, which counts as skipped.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KORVEL-CLI\n", argv[0]);
        return 2;
    }
    // The watches run in a folder of their own.
    const QString cli = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    if (!QFile::exists(QStringLiteral(KORVEL_LOCATION_DB))) {
        std::printf("pg_farm_bench: skipped: the locations come from %s, which is missing "
                    "(scripts/setup fetches it)\n",
            KORVEL_LOCATION_DB);
        return 0;
    }
    QString why;
    const std::unique_ptr<test::PgCluster> cluster
        = test::PgCluster::start(&why, 0, test::PgCluster::Durability::Durable);
    if (!cluster) {
        std::printf("pg_farm_bench: skipped: %s\n", qPrintable(why));
        return 0;
    }
    // The folder must be declared before the farm: destruction runs in reverse, so the shards stop
    // before the folder holding their lists is removed.
    QTemporaryDir dir;
    Farm farm;
    if (!startFarm(farm, dir))
        return 1;
    std::printf("pg farm: %d proxies served by %d farm processes on loopback, time-out 1 s, "
                "checked over HTTP by korvel-cli watch on a server that keeps every commit on "
                "disk; the farm, the server and the checkers share this machine's cores\n",
        kProxies, kFarmProcesses);
    // Flushed so that the heading shows before a round that may take minutes, even when the output
    // goes to a pipe.
    std::fflush(stdout);
    for (const bool shared : { true, false }) {
        double single = 0;
        for (const int checkers : { 1, 2, 4 }) {
            // With a shared limit, 1, 2 and 4 checkers get 1000, 500 and 250 each, 1000 together.
            // With the whole limit each gets 1000, so four have 4000 in flight.
            const int each = shared ? kInFlight / checkers : kInFlight;
            const std::optional<Round> round = runRound(cli, *cluster, farm, checkers, each, dir);
            if (!round)
                return 1;
            // The one-checker round runs first in each mode and sets the base for the ratios, so 1
            // must stay at the head of the list. Its own ratio prints as 1.00.
            if (checkers == 1)
                single = round->wallSeconds;
            std::printf("pg farm: a round on %d checker(s), %d in flight each (%s): %.1f s, "
                        "%.2f x the one checker's; %d checks of %d proxies, %d proxies checked "
                        "twice (target: none)\n",
                checkers, each, shared ? "a share of one limit" : "each the whole limit",
                round->wallSeconds, round->wallSeconds / single, round->checks,
                round->proxiesChecked, round->checkedTwice);
            for (const QString &line : round->lines)
                std::printf("    %s\n", qPrintable(line));
            std::fflush(stdout);
        }
    }
    return 0;
}
