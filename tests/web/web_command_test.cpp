// korvel-cli web as a process: the rules its command line holds to, and a run of it on a pool
// with a token and the English setting, stopped by SIGTERM, with the pool's bytes unchanged.

#include "../pool/pool_test_support.h"
#include "cli_runner.h"
#include "raw_client.h"
#include "wait_for.h"
#include "web_test_pool.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef";

class WebCommandTest : public PoolFixture {
protected:
    void SetUp() override { writeKnownPool(path(), QDateTime::currentMSecsSinceEpoch()); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // korvel-cli with these arguments and its settings in the test's folder.
    CliRun cli(const QStringList &arguments) const
    {
        CliRun run;
        run.arguments = arguments;
        run.environment = cliEnvironment(m_dir.path());
        return run;
    }

    CliResult runWeb(const QStringList &arguments) const
    {
        CliRun web = cli(QStringList { u"web"_s } + arguments);
        web.timeout = std::chrono::seconds(30);
        const CliResult done = runCli(web);
        EXPECT_TRUE(done.finished);
        return done;
    }

    QByteArray poolBytes()
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
};

TEST_F(WebCommandTest, RefusesUnsafeOrBadCommandLines)
{
    const QString token = writeFile(u"token"_s, kToken + '\n');
    const QString shortToken = writeFile(u"short"_s, "short\n");
    const struct {
        QStringList arguments;
        int status;
        const char *says;
    } cases[] = {
        { {}, 2, "needs --pool" },
        { { u"--pool"_s, path(), u"--listen"_s, u"0.0.0.0:8898"_s }, 2, "needs --token-file" },
        { { u"--pool"_s, path(), u"--listen"_s, u"[::]:8898"_s }, 2, "needs --token-file" },
        { { u"--pool"_s, path(), u"--show-logins"_s }, 2, "--show-logins needs --token-file" },
        { { u"--pool"_s, path(), u"--allow-origin"_s, u"https://a.example/path"_s }, 2,
            "is not an origin" },
        { { u"--pool"_s, path(), u"--allow-origin"_s, u"*"_s }, 2, "is not an origin" },
        { { u"--pool"_s, path(), u"--listen"_s, u"nowhere"_s }, 2, "is not ADDRESS:PORT" },
        { { u"--pool"_s, path(), u"extra"_s }, 2, "takes no INPUT" },
        { { u"--pool"_s, path(), u"--token-file"_s, shortToken }, 1, "at least 16 characters" },
        { { u"--pool"_s, path(), u"--token-file"_s, m_dir.filePath(u"none"_s) }, 1, "cannot read" },
        { { u"--pool"_s, m_dir.filePath(u"missing.sqlite"_s) }, 1, "no such file" },
        { { u"--pool"_s, token }, 1, "cannot read" },
    };
    for (const auto &c : cases) {
        const CliResult done = runWeb(c.arguments);
        EXPECT_EQ(done.exitCode, c.status) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(done.err.contains(QLatin1StringView(c.says)))
            << c.arguments.join(u' ').toStdString() << ": " << done.err.toStdString();
        EXPECT_FALSE(done.err.contains(QLatin1StringView(kToken)));
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"missing.sqlite"_s)));
}

TEST_F(WebCommandTest, ServesWithATokenInEnglishAndStopsOnSigterm)
{
    QDir().mkpath(m_dir.filePath(u"config/Halvane"_s));
    writeFile(u"config/Halvane/Korvel.conf"_s, "[SETTING]\nLanguage=en\n");
    const QString token = writeFile(u"token"_s, kToken + "\r\n");
    const QByteArray before = poolBytes();
    const std::unique_ptr<QProcess> web = startCli(cli({ u"web"_s, u"--pool"_s, path(),
        u"--listen"_s, u"127.0.0.1:0"_s, u"--token-file"_s, token }));
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += web->readAllStandardOutput();
            return out.contains('\n') || web->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30)));
    const QRegularExpressionMatch listening
        = QRegularExpression(u"^web listening on http://127.0.0.1:(\\d+)/"_s)
              .match(QString::fromUtf8(out));
    ASSERT_TRUE(listening.hasMatch()) << out.constData() << web->readAllStandardError().constData();
    const quint16 port = quint16(listening.captured(1).toUInt());
    const auto get = [port](const QByteArray &target, const QByteArray &headers = {}) {
        RawClient client;
        EXPECT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), port));
        return client.exchange(getRequest(target, headers));
    };
    EXPECT_TRUE(get("/").body.contains("<html lang=\"en\">"));
    EXPECT_EQ(get("/api/stats").status, 401);
    const RawReply stats = get("/api/stats", "Authorization: Bearer " + kToken + "\r\n");
    EXPECT_EQ(stats.status, 200);
    EXPECT_EQ(stats.json()[u"counts"_s][u"total"_s].toInt(), 5);
    web->terminate();
    ASSERT_TRUE(
        waitFor([&] { return web->state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    EXPECT_EQ(web->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(web->exitCode(), 0);
    EXPECT_EQ(poolBytes(), before);
}

// Waits until the run's standard error holds the metrics' address and its standard output the
// awaited text; the metrics' port, 0 when either never came.
quint16 awaitMetrics(QProcess &cli, const QByteArray &awaited, QByteArray *said = nullptr)
{
    QByteArray out, err;
    waitFor(
        [&] {
            out += cli.readAllStandardOutput();
            err += cli.readAllStandardError();
            return (err.contains("/metrics") && out.contains(awaited))
                || cli.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    const QRegularExpressionMatch m
        = QRegularExpression(u"metrics on http://127.0.0.1:(\\d+)/metrics"_s)
              .match(QString::fromUtf8(err));
    EXPECT_TRUE(m.hasMatch() && out.contains(awaited)) << out.constData() << err.constData();
    if (said)
        *said = out;
    return quint16(m.captured(1).toUInt());
}

std::map<QString, double> metricsAt(quint16 port)
{
    RawClient client;
    EXPECT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), port));
    const RawReply reply = client.exchange(getRequest("/metrics"));
    EXPECT_EQ(reply.status, 200);
    std::map<QString, double> samples;
    for (const QByteArray &line : reply.body.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        samples[QString::fromUtf8(line.first(space))] = line.sliced(space + 1).toDouble();
    }
    return samples;
}

TEST_F(WebCommandTest, WatchAndServeServeTheirOwnCounters)
{
    EXPECT_EQ(runWeb({}).exitCode, 2);
    const CliResult usage = runCli(
        { u"watch"_s, u"list.txt"_s, u"--pool"_s, path(), u"--metrics"_s, u"0.0.0.0:9101"_s });
    ASSERT_TRUE(usage.finished);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.err.contains(u"loopback only"_s));

    // A proxy on a loopback port that refuses, and a source that is not there.
    const QString list = writeFile(u"list.txt"_s, "127.0.0.1:9\n");
    const QString missing = m_dir.filePath(u"missing.txt"_s);
    const std::unique_ptr<QProcess> watch = startCli(
        cli({ u"watch"_s, list, missing, u"--pool"_s, m_dir.filePath(u"watched.sqlite"_s),
            u"--every"_s, u"1h"_s, u"-t"_s, u"2"_s, u"--protocols"_s, u"http"_s, u"--test-url"_s,
            u"http://127.0.0.1:9/"_s, u"--metrics"_s, u"127.0.0.1:0"_s }));
    const quint16 watchPort = awaitMetrics(*watch, "round 1:");
    ASSERT_NE(watchPort, 0);
    const std::map<QString, double> watched = metricsAt(watchPort);
    EXPECT_EQ(watched.at(u"korvel_watch_rounds_total"_s), 1);
    EXPECT_EQ(watched.at(u"korvel_watch_source_reads_total"_s), 1);
    EXPECT_EQ(
        watched.at(u"korvel_watch_source_fetch_failures_total{source=\"%1\"}"_s.arg(missing)), 1);
    EXPECT_EQ(watched.at(u"korvel_watch_proxies_added_total"_s), 1);
    EXPECT_EQ(watched.at(u"korvel_watch_checks_total"_s), 1);
    EXPECT_EQ(watched.at(u"korvel_watch_working_checks_total"_s), 0);
    watch->terminate();
    EXPECT_TRUE(watch->waitForFinished(30000));

    QByteArray said;
    const std::unique_ptr<QProcess> serve = startCli(cli({ u"serve"_s, u"--pool"_s, path(),
        u"--listen"_s, u"127.0.0.1:0"_s, u"--metrics"_s, u"127.0.0.1:0"_s }));
    const quint16 servePort = awaitMetrics(*serve, "serving", &said);
    ASSERT_NE(servePort, 0);
    EXPECT_EQ(metricsAt(servePort).at(u"korvel_serve_working_upstreams"_s), 3);
    EXPECT_EQ(metricsAt(servePort).at(u"korvel_serve_connections_total"_s), 0);
    // A destination on loopback is refused before any upstream is asked; the connection counts.
    const quint16 proxyPort = quint16(QRegularExpression(u"on 127.0.0.1:(\\d+) "_s)
                                          .match(QString::fromUtf8(said))
                                          .captured(1)
                                          .toUInt());
    RawClient client;
    ASSERT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), proxyPort));
    client.send("CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n");
    client.waitForClose();
    EXPECT_TRUE(
        waitFor([&] { return metricsAt(servePort).at(u"korvel_serve_connections_total"_s) == 1; },
            std::chrono::seconds(10)));
    serve->terminate();
    EXPECT_TRUE(serve->waitForFinished(30000));
}

} // namespace
