#include "cli_runner.h"
#include "pool_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;

// A pool with a working SOCKS5 proxy behind a login, a plain one that fails now and then,
// and one never checked; the checks are of the last hour, so that they count in every span.
class PoolCliTest : public PoolFixture {
protected:
    void SetUp() override
    {
        const std::unique_ptr<PoolFile> pool = openPool();
        ASSERT_TRUE(pool);
        ProxyRecord socks(u"127.0.0.2"_s, u"1080"_s);
        socks.setDeclaration(
            { LineForm::Url, false, u"socks5"_s, ProxyLogin { u"me"_s, u"s3cret"_s } });
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(pool->addProxies(
            { proxy(u"127.0.0.3"_s), socks, proxy(u"127.0.0.4"_s) }, u"list.txt"_s, now - kHour));
        std::map<QString, qint64> id;
        for (const PoolEntry &entry : pool->entries({}, now))
            id[entry.record.address] = entry.id;
        CheckResult socksWorks = resultOf(CheckStatus::Works, 120);
        socksWorks.protocols = { Protocol::Socks5 };
        socksWorks.anonymity = Anonymity::Elite;
        ASSERT_TRUE(pool->recordChecks({ { id[u"127.0.0.2"_s], socksWorks },
                                           { id[u"127.0.0.3"_s], resultOf(CheckStatus::Timeout) } },
            now - 40 * kMinute));
        ASSERT_TRUE(
            pool->recordChecks({ { id[u"127.0.0.2"_s], socksWorks },
                                   { id[u"127.0.0.3"_s], resultOf(CheckStatus::Works, 40) } },
                now - 20 * kMinute));
    }
};

TEST_F(PoolCliTest, TextListsTheProxiesBestFirstInTheFormTheyWereRead)
{
    const CliResult run = runCli({ u"pool"_s, path() });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(
        run.out, u"socks5://me:s3cret@127.0.0.2:1080\r\n127.0.0.3:8080\r\n127.0.0.4:8080\r\n"_s);

    const CliResult filtered = runCli({ u"pool"_s, path(), u"--min-uptime"_s, u"60"_s });
    EXPECT_EQ(filtered.out, u"socks5://me:s3cret@127.0.0.2:1080\r\n"_s);
    const CliResult working = runCli({ u"pool"_s, path(), u"--working-only"_s, u"--protocol"_s,
        u"http"_s, u"--anonymity"_s, u"elite"_s });
    EXPECT_EQ(working.exitCode, 0);
    EXPECT_EQ(working.out, QString());
}

TEST_F(PoolCliTest, CsvAndJsonHoldTheListFieldsAndTheFigures)
{
    const CliResult csv = runCli({ u"pool"_s, path(), u"--format"_s, u"csv"_s });
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QStringList lines = csv.out.split(u"\r\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    const QStringList header = lines[0].split(u',');
    EXPECT_EQ(header.first(), u"address"_s);
    EXPECT_EQ(header.mid(header.size() - 8),
        (QStringList { u"uptime_hour"_s, u"uptime_day"_s, u"uptime_week"_s, u"median_delay_ms"_s,
            u"first_seen"_s, u"last_seen"_s, u"last_checked"_s, u"checks"_s }));
    for (const QString &line : lines)
        EXPECT_EQ(line.split(u',').size(), header.size()) << line.toStdString();
    const QStringList plain = lines[2].split(u',');
    EXPECT_EQ(plain.first(), u"127.0.0.3"_s);
    EXPECT_EQ(plain[header.indexOf(u"uptime_day"_s)], u"50.0"_s);
    EXPECT_EQ(plain[header.indexOf(u"median_delay_ms"_s)], u"40"_s);
    EXPECT_EQ(plain[header.indexOf(u"checks"_s)], u"2"_s);
    EXPECT_TRUE(plain[header.indexOf(u"last_checked"_s)].endsWith(u'Z'));
    const QStringList never = lines[3].split(u',');
    EXPECT_EQ(never[header.indexOf(u"uptime_day"_s)], QString());
    EXPECT_EQ(never[header.indexOf(u"last_checked"_s)], QString());

    const CliResult json = runCli({ u"pool"_s, path(), u"--format"_s, u"json"_s });
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QStringList objects = json.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(objects.size(), 3);
    QJsonParseError error;
    const QJsonObject best = QJsonDocument::fromJson(objects[0].toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << objects[0].toStdString();
    EXPECT_EQ(best[u"address"_s].toString(), u"127.0.0.2"_s);
    EXPECT_EQ(best[u"scheme"_s].toString(), u"socks5"_s);
    EXPECT_EQ(best[u"user"_s].toString(), u"me"_s);
    EXPECT_EQ(best[u"anonymity"_s].toString(), u"elite"_s);
    EXPECT_EQ(best[u"uptime_hour"_s].toDouble(), 100.0);
    EXPECT_EQ(best[u"median_delay_ms"_s].toInt(), 120);
    EXPECT_EQ(best[u"checks"_s].toInt(), 2);
    const QDateTime firstSeen
        = QDateTime::fromString(best[u"first_seen"_s].toString(), Qt::ISODate);
    EXPECT_TRUE(firstSeen.isValid());
    EXPECT_EQ(firstSeen.timeSpec(), Qt::UTC);
    const QJsonObject never2 = QJsonDocument::fromJson(objects[2].toUtf8()).object();
    EXPECT_TRUE(never2[u"uptime_week"_s].isNull());
    EXPECT_TRUE(never2[u"last_checked"_s].isNull());
}

// Stored lines come from a file anything may have written: no control character of theirs
// reaches a terminal, or ends a line early in a pipe; an ordinary line, backslash and all, goes
// to a pipe as it is.
TEST_F(PoolFixture, StoredControlCharactersAreEscapedInTheTextList)
{
    {
        const std::unique_ptr<PoolFile> pool = openPool();
        ASSERT_TRUE(pool);
        ProxyRecord plain(u"127.0.0.5"_s, u"8080"_s);
        plain.setDeclaration(
            { LineForm::LoginFirst, false, QString(), ProxyLogin { u"me"_s, u"a\\b"_s } });
        ASSERT_TRUE(pool->addProxies({ plain }, u"list.txt"_s, kNow));
    }
    RawDatabase(path()).execute(
        "INSERT INTO proxy (address, port, first_seen, last_seen) "
        "VALUES ('127.0.0.6' || char(27) || ']0;owned' || char(7) || char(10) || '6.6.6.6', "
        "'80', 1, 1)");
    const CliResult piped = runCli({ u"pool"_s, path() });
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_TRUE(piped.out.contains(u"me:a\\b@127.0.0.5:8080\r\n"_s)) << piped.out.toStdString();
    EXPECT_TRUE(piped.out.contains(u"127.0.0.6\\x1b]0;owned\\x07\\x0a6.6.6.6:80\r\n"_s))
        << piped.out.toStdString();
    EXPECT_FALSE(piped.out.contains(QChar(0x1b)));

    // On a terminal (script gives the command one) every field is escaped.
    CliRun onTerminal;
    onTerminal.arguments = { u"pool"_s, path() };
    const CliResult terminal = runCliOnTerminal(onTerminal);
    ASSERT_TRUE(terminal.finished);
    const QByteArray shown = terminal.out.toUtf8();
    EXPECT_EQ(terminal.exitCode, 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("127.0.0.6\\x1b]0;owned\\x07\\x0a6.6.6.6:80"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("me:***@127.0.0.5:8080")) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
}

struct CliFailure {
    const char *name;
    QStringList arguments; // after "pool"; "POOL" stands for the pool's path
    int exitCode;
    const char *message;
};

class PoolCliFailureTest : public PoolCliTest, public ::testing::WithParamInterface<CliFailure> { };

TEST_P(PoolCliFailureTest, SaysWhatIsWrongWithTheRightStatus)
{
    QFile notPool(m_dir.filePath(u"list.txt"_s));
    ASSERT_TRUE(notPool.open(QIODevice::WriteOnly));
    notPool.write(QByteArray("127.0.0.1:8080\n").repeated(400));
    notPool.close();
    QStringList arguments { u"pool"_s };
    for (const QString &argument : GetParam().arguments)
        arguments << (argument == u"POOL"_s ? path()
                : argument == u"LIST"_s     ? notPool.fileName()
                : argument == u"MISSING"_s  ? m_dir.filePath(u"missing.sqlite"_s)
                                            : argument);
    const CliResult run = runCli(arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(GetParam().message))) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"missing.sqlite"_s)));
}

INSTANTIATE_TEST_SUITE_P(Mistakes, PoolCliFailureTest,
    ::testing::Values(CliFailure { "Missing", { u"MISSING"_s }, 1, "no such file" },
        CliFailure { "NotAPool", { u"LIST"_s }, 1, "SQLite" },
        CliFailure { "NoFile", {}, 2, "pool takes one FILE" },
        CliFailure { "UptimeOver100", { u"POOL"_s, u"--min-uptime"_s, u"150"_s }, 2, "0 to 100" },
        CliFailure {
            "UptimeNotANumber", { u"POOL"_s, u"--min-uptime"_s, u"most"_s }, 2, "0 to 100" },
        CliFailure { "UnknownProtocol", { u"POOL"_s, u"--protocol"_s, u"ftp"_s }, 2, "ftp" },
        CliFailure { "UnknownAnonymity", { u"POOL"_s, u"--anonymity"_s, u"unknown"_s }, 2,
            "unknown anonymity" },
        CliFailure {
            "UnknownFormat", { u"POOL"_s, u"--format"_s, u"tsv"_s }, 2, "txt, csv or json" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace korvel::test
