// Runs the real korvel-cli in its own network namespace, where the only DNS server takes every
// query and never answers: rows that name a host end within the run's time-out, whether the
// run goes to its end or Ctrl+C stops it.
#include "cli_runner.h"
#include "ipdb_writer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// No options: glibc's defaults (two attempts of five seconds) let a silent server hold a lookup
// for 10 s. Names are looked up in files, then DNS, so that no name-service daemon answers.
constexpr QByteArrayView kResolvConf = "nameserver 127.0.0.1\n";
constexpr QByteArrayView kNsswitchConf = "hosts: files dns\n";
// Names only, in CR LF and LF lines.
constexpr QByteArrayView kList = "proxy-a.invalid-test.example:8080\r\n"
                                 "proxy-b.invalid-test.example:3128\n"
                                 "proxy-c.invalid-test.example:1080\r\n";
constexpr int kRows = 3;
// More workers than rows: every row is in progress at once, so the run takes one time-out.
constexpr int kThreads = 4;

struct Case {
    const char *name;
    int timeoutSeconds;
    bool interrupt;
    int exitCode;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case kCases[] = {
    { "RunToItsEnd", 1, false, 0 },
    { "CtrlCHalfASecondIn", 3, true, 130 },
};

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
    QByteArray out;
    QString err;
};

// A query waiting unread at the silent server on 127.0.0.1:53 of the process's namespace: a
// lookup, hence a check, is in progress.
bool queryWaiting(qint64 pid)
{
    QFile sockets(u"/proc/%1/net/udp"_s.arg(pid));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : sockets.readAll().split('\n')) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1].endsWith(":0035"))
            return !fields[4].endsWith(":00000000");
    }
    return false;
}

class SilentDnsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        m_unshare = QStandardPaths::findExecutable(u"unshare"_s);
        if (m_unshare.isEmpty())
            GTEST_SKIP() << "unshare (util-linux) is not installed";
        QProcess probe;
        probe.start(m_unshare, { u"-n"_s, u"-m"_s, u"true"_s });
        if (!probe.waitForFinished(10000))
            GTEST_SKIP() << "unshare -n -m did not run: " << probe.errorString().toStdString();
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "unshare -n -m is not allowed here: "
                         << probe.readAllStandardError().trimmed().toStdString();

        ASSERT_TRUE(writeFile(path(u"resolv.conf"_s), kResolvConf.toByteArray()));
        ASSERT_TRUE(writeFile(path(u"nsswitch.conf"_s), kNsswitchConf.toByteArray()));
        ASSERT_TRUE(writeFile(path(u"list.txt"_s), kList.toByteArray()));
        IpdbWriter writer;
        QStringList values(writer.fields().size());
        values[writer.fields().indexOf(u"country_name"_s)] = u"本机地址"_s;
        writer.add(u"127.0.0.0/8"_s, values);
        ASSERT_TRUE(writeFile(path(u"loopback.ipdb"_s), writer.build().bytes));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = cliEnvironment(m_dir.path());
        // LOCALDOMAIN and RES_OPTIONS would change the resolver's search and wait.
        env.remove(u"LOCALDOMAIN"_s);
        env.remove(u"RES_OPTIONS"_s);
        return env;
    }

    // Ctrl+C about half a second in, and not before a lookup has reached the server: the checks
    // are then in progress and korvel-cli's handler is in place.
    static void interruptWhileChecking(QProcess &process, const QElapsedTimer &clock)
    {
        const qint64 pid = process.processId();
        bool inProgress = false;
        while (!(inProgress = queryWaiting(pid)) && clock.elapsed() < 10000
            && process.state() == QProcess::Running)
            process.waitForFinished(20);
        EXPECT_TRUE(inProgress) << "no lookup reached the DNS server";
        if (clock.elapsed() < 500)
            process.waitForFinished(int(500 - clock.elapsed()));
        if (process.state() == QProcess::Running)
            interrupt(process);
    }

    Outcome run(const Case &c) const
    {
        CliRun run;
        run.program = m_unshare;
        run.arguments = { u"-n"_s, u"-m"_s, u"--"_s, QStringLiteral(NETNS_RUNNER_PATH),
            path(u"resolv.conf"_s), path(u"nsswitch.conf"_s), korvelCliPath(), u"check"_s,
            path(u"list.txt"_s), u"-t"_s, QString::number(c.timeoutSeconds), u"-j"_s,
            QString::number(kThreads), u"--test-server"_s, u"127.0.0.1:9"_s, u"--location-db"_s,
            path(u"loopback.ipdb"_s), u"--format"_s, u"json"_s };
        run.environment = environment();
        run.workingDirectory = m_dir.path();
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QProcess> process = startCli(run);
        if (c.interrupt)
            interruptWhileChecking(*process, clock);
        const CliResult result = finishCli(*process, std::chrono::seconds(60));
        return { result.finished, result.exitCode, clock.elapsed(), result.out.toUtf8(),
            result.err };
    }

    QTemporaryDir m_dir;
    QString m_unshare;
};

TEST_P(SilentDnsTest, RowsNamingAHostEndWithinTheTimeOutPlusASecond)
{
    const Case &c = GetParam();
    const Outcome outcome = run(c);
    ASSERT_TRUE(outcome.finished) << outcome.err.toStdString();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
    EXPECT_LT(outcome.elapsedMs, (c.timeoutSeconds + 1) * 1000)
        << "a lookup the DNS server never answers held the run for " << outcome.elapsedMs << " ms";
    QList<QByteArray> lines = outcome.out.split('\n');
    lines.removeAll(QByteArray());
    ASSERT_EQ(lines.size(), kRows) << "every row is written, checked or not\n"
                                   << outcome.out.toStdString();
    for (const QByteArray &line : lines) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        EXPECT_TRUE(row.value(u"address"_s).toString().endsWith(u".invalid-test.example"_s))
            << line.toStdString();
        // After Ctrl+C a row not yet started stays unchecked; only a finished run has them all.
        if (!c.interrupt) {
            EXPECT_EQ(row.value(u"delay"_s).toString(), u"响应超时"_s) << line.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SilentDnsTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
