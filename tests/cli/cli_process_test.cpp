// Runs the real korvel-cli against servers on 127.0.0.1: commands, options, exit statuses,
// terminal and non-terminal output, and Ctrl+C through a real SIGINT.
#include "cli_runner.h"
#include "ipdb_writer.h"
#include "korvel_judge.h"
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "local_servers.h"
#include "socks_proxy.h"
#include "tls_page_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <sys/resource.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

LookupReply shenzhen(const std::string &)
{
    return { R"({"country":"中国","province":"广东省","city":"深圳市","isp":"电信"})" };
}

// The header line of CSV output, as a line of outLines() holds it.
const QString kCsvHeader
    = u"address,port,country,province,city,delay,delay_ms,response_ms,status,status_text,"
      u"protocols,http_ms,https_ms,socks4_ms,socks5_ms,http_status,isp,anonymity,exit_ip,"
      u"exit_country,exit_province,exit_city,exit_isp,scheme,user,password,form,bracketed,tries,"
      u"passes,passes_stripped,passes_rewritten,"
      u"connect_ms,first_byte_ms,total_ms,speed_bps,targets\r"_s;

bool isDelay(const QString &text)
{
    static const QRegularExpression pattern(u"^\\d+ ms$"_s);
    return pattern.match(text).hasMatch();
}

// A table of rows given by their six texts, as an archive holds them.
void appendCells(ProxyList &table, std::vector<CellTexts> rows)
{
    std::vector<ProxyRecord> records;
    for (CellTexts &cells : rows)
        records.push_back(recordFromCells(std::move(cells)));
    table.appendRecords(std::move(records));
}

class CliProcessTest : public ::testing::Test {
protected:
    CliProcessTest()
        : lookup(shenzhen), answering(ProxyScript { ProxyMode::Answer, 20ms }),
          silent(ProxyScript { ProxyMode::Silent })
    {
        // Every run reads servers from this store unless a flag names them, so nothing can
        // reach the defaults outside this machine.
        writeSettings(10, 3, page.hostPort(), lookup.hostPort());
    }

    // The HTTPS test server of every run is tls, unless a test names another.
    void writeSettings(
        int threads, int timeOut, const QString &testServer, const QString &lookupHost) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(u"[SETTING]\nThreadNumber=%1\nTimeOut=%2\n[SERVER]\nTestServer=%3\n"
                   u"LookupHost=%4\nHttpsTestServer=%5\n"_s.arg(threads)
                       .arg(timeOut)
                       .arg(testServer, lookupHost, tls.hostPort())
                       .toUtf8());
    }
    void setSetting(const QString &key, const QString &value) const
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString settingsPath() const { return path(u"config/Halvane/Korvel.conf"_s); }

    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }

    static QByteArray line(const LocalServer &server) { return server.hostPort().toUtf8() + '\n'; }
    static QByteArray refusedLine()
    {
        return "127.0.0.1:" + QByteArray::number(refusedPort()) + '\n';
    }

    // korvel-cli with these arguments, in the test's folder and with its settings.
    CliRun cli(const QStringList &arguments) const
    {
        CliRun run;
        run.arguments = arguments;
        run.environment = cliEnvironment(dir.path());
        run.workingDirectory = dir.path();
        return run;
    }

    std::unique_ptr<QProcess> start(
        const QStringList &arguments, const std::function<void()> &inChild = {}) const
    {
        CliRun started = cli(arguments);
        started.inChild = inChild;
        return startCli(started);
    }

    CliResult run(const QStringList &arguments, const QByteArray &input = {}) const
    {
        CliRun fed = cli(arguments);
        fed.input = input;
        return runCli(fed);
    }

    // Standard output and standard error are a terminal.
    CliResult runOnTerminal(const QStringList &arguments) const
    {
        return runCliOnTerminal(cli(arguments));
    }

    // Reads standard output while the process runs, until a whole line is there.
    static QString firstLine(QProcess &process, std::chrono::milliseconds limit)
    {
        QElapsedTimer clock;
        clock.start();
        process.setReadChannel(QProcess::StandardOutput);
        while (!process.canReadLine() && process.state() == QProcess::Running
            && clock.elapsed() < limit.count())
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine());
    }

    QTemporaryDir dir;
    TestPageServer page;
    TlsPageServer tls;
    LookupService lookup;
    ScriptedProxy answering;
    ScriptedProxy silent;
};

TEST_F(CliProcessTest, ChecksEveryRowAndWritesTsvToAPipe)
{
    const QString list = writeFile(u"list.txt"_s, line(answering) + refusedLine());
    const CliResult result = run({ u"check"_s, list });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << "no progress line and no summary off a terminal";
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_EQ(lines[0], u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols"_s);
    const QStringList reachable = lines[1].split(u'\t');
    ASSERT_EQ(reachable.size(), 8);
    EXPECT_EQ(reachable.mid(0, 5),
        QStringList({ u"127.0.0.1"_s, answering.portText(), u"中国"_s, u"广东省"_s, u"深圳市"_s }));
    EXPECT_TRUE(isDelay(reachable[5])) << reachable[5].toStdString();
    EXPECT_EQ(reachable[6], u"works"_s);
    EXPECT_TRUE(reachable[7].split(u',').contains(u"http"_s)) << reachable[7].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u"\t响应超时\trefused\t"_s)) << lines[2].toStdString();
    EXPECT_GE(answering.requests().size(), 1);
    EXPECT_GE(lookup.requests().size(), 1);
}

TEST_F(CliProcessTest, FormatsForStandardOutput)
{
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const CliResult json = run({ u"check"_s, list, u"--format"_s, u"json"_s });
    ASSERT_EQ(json.outLines().size(), 1) << json.out.toStdString();
    const QJsonObject row = QJsonDocument::fromJson(json.outLines()[0].toUtf8()).object();
    EXPECT_EQ(row.value(u"port"_s).toString(), answering.portText());
    EXPECT_EQ(row.value(u"city"_s).toString(), u"深圳市"_s);
    EXPECT_TRUE(isDelay(row.value(u"delay"_s).toString()));

    const CliResult csv = run({ u"check"_s, list, u"--format"_s, u"csv"_s });
    ASSERT_EQ(csv.outLines().size(), 2);
    EXPECT_EQ(csv.outLines()[0], kCsvHeader);
    EXPECT_TRUE(csv.outLines()[1].startsWith(
        u"127.0.0.1,%1,中国,广东省,深圳市,"_s.arg(answering.portText())));

    const CliResult table = run({ u"check"_s, list, u"--format"_s, u"table"_s });
    ASSERT_EQ(table.outLines().size(), 2);
    EXPECT_TRUE(table.outLines()[0].startsWith(u"IP地址     端口号"_s));
}

TEST_F(CliProcessTest, JsonAndCsvCarryTheDelayAndTheResponseTimeAsNumbers)
{
    const QString list = writeFile(u"list.txt"_s, line(answering) + refusedLine());
    const CliResult json = run({ u"check"_s, list, u"--format"_s, u"json"_s });
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QStringList objects = json.outLines();
    ASSERT_EQ(objects.size(), 2) << json.out.toStdString();
    EXPECT_TRUE(objects[0].contains(QRegularExpression(
        u"\"city\":\"深圳市\",\"delay\":\"\\d+ ms\",\"delay_ms\":\\d+,\"response_ms\":\\d+,"_s)))
        << "the numbers follow the delay, bare: " << objects[0].toStdString();
    const QJsonObject answered = QJsonDocument::fromJson(objects[0].toUtf8()).object();
    const qint64 delay = answered.value(u"delay_ms"_s).toInteger(-1);
    const qint64 response = answered.value(u"response_ms"_s).toInteger(-1);
    EXPECT_EQ(answered.value(u"delay"_s).toString(), u"%1 ms"_s.arg(delay));
    EXPECT_GE(response, delay);
    EXPECT_GE(response, 20) << "the proxy waits 20 ms before it answers";
    const QJsonObject failed = QJsonDocument::fromJson(objects[1].toUtf8()).object();
    EXPECT_EQ(failed.value(u"delay"_s).toString(), u"响应超时"_s);
    EXPECT_TRUE(failed.value(u"delay_ms"_s).isNull());
    EXPECT_TRUE(failed.value(u"response_ms"_s).isNull());

    const CliResult csv = run({ u"check"_s, list, u"--format"_s, u"csv"_s });
    ASSERT_EQ(csv.outLines().size(), 3) << csv.out.toStdString();
    // The eight fields korvel-cli has always written come first, before any quoted one.
    const QStringList fields = csv.outLines()[1].chopped(1).split(u',');
    ASSERT_GE(fields.size(), 8);
    EXPECT_EQ(fields[5], fields[6] + u" ms"_s);
    EXPECT_GE(fields[7].toInt(), fields[6].toInt());
    EXPECT_GE(fields[7].toInt(), 20);
    EXPECT_TRUE(csv.outLines()[2].contains(u",响应超时,,,"_s)) << csv.outLines()[2].toStdString();
}

// A list as users keep one: every line but the proxies is left out, and said so; --strict reads
// each line as a row, as the window does.
TEST_F(CliProcessTest, ListsAreReadLenientlyUnlessStrict)
{
    const QByteArray port = answering.portText().toUtf8();
    const QByteArray refused = refusedLine();
    const QString list = writeFile(u"daily.txt"_s,
        "# my daily list\r\n\r\n127.0.0.1\t" + port + "\r\n127.0.0.1:" + port
            + "\r\n 127.0.0.1:" + port + " # again\r\nhello\r\n" + refused);
    const CliResult lenient = run({ u"check"_s, list });
    ASSERT_EQ(lenient.exitCode, 0) << lenient.err.toStdString();
    const QStringList rows = lenient.outLines();
    ASSERT_EQ(rows.size(), 3) << lenient.out.toStdString();
    EXPECT_TRUE(rows[1].startsWith(u"127.0.0.1\t%1\t中国"_s.arg(answering.portText())));
    EXPECT_TRUE(rows[2].startsWith(QString::fromUtf8(refused.trimmed()).replace(u':', u'\t')));
    EXPECT_EQ(lenient.err,
        u"korvel-cli: '%1': skipped 5 of 7 lines: 1 blank, 1 comment, 1 without a port, 2 "
        u"repeats; read 2 as proxies (1 with spaces or a tab before the port, 1 with a note "
        u"after the port); --strict reads every line as it stands\n"_s.arg(list));

    const CliResult strict = run({ u"check"_s, list, u"--strict"_s });
    ASSERT_EQ(strict.exitCode, 0) << strict.err.toStdString();
    EXPECT_EQ(strict.outLines().size(), 8) << strict.out.toStdString();
    EXPECT_TRUE(strict.err.isEmpty()) << strict.err.toStdString();
}

TEST_F(CliProcessTest, AnInputThatNamesNoProxyIsAnErrorWithStatusOne)
{
    const QByteArray garbage("\x7f"
                             "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01\x02:\x03\n",
        17);
    const struct {
        const char *name;
        QByteArray bytes;
        QString cause;
    } cases[] = {
        { "notes.txt", "Things to do\nbuy milk\n\n", u"no line names a proxy (3 lines: "_s },
        { "garbage.bin", garbage, u"no line names a proxy (2 lines: "_s },
        { "no-address.csv", "country,port\nCN,80\nUS,8080\n", u"no row names a proxy (2 rows: "_s },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = writeFile(QString::fromLatin1(c.name), c.bytes);
        for (const QStringList &extra : { QStringList {}, QStringList { u"--strict"_s } }) {
            const CliResult result = run(QStringList { u"check"_s, input } + extra);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
            EXPECT_TRUE(result.err.startsWith(u"korvel-cli: cannot read '%1': no "_s.arg(input)))
                << result.err.toStdString();
            if (extra.isEmpty()) {
                EXPECT_TRUE(result.err.contains(c.cause)) << result.err.toStdString();
            }
        }
        EXPECT_EQ(run({ u"convert"_s, input, path(u"out.csv"_s) }).exitCode, 1);
    }
    EXPECT_FALSE(QFile::exists(path(u"out.csv"_s)));
}

TEST_F(CliProcessTest, ReadsTheCsvListsOfOtherToolsByTheirColumnNames)
{
    const QString list = writeFile(u"other.csv"_s,
        "Speed,IP,Country,PORT,Type\r\nfast,127.0.0.1,XX," + answering.portText().toUtf8()
            + ",HTTP\r\n");
    const CliResult result = run({ u"check"_s, list, u"--format"_s, u"json"_s });
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.outLines().size(), 1) << result.out.toStdString();
    const QJsonObject row = QJsonDocument::fromJson(result.outLines()[0].toUtf8()).object();
    EXPECT_EQ(row.value(u"port"_s).toString(), answering.portText());
    EXPECT_EQ(row.value(u"status"_s).toString(), u"works"_s);
    EXPECT_EQ(row.value(u"scheme"_s).toString(), u"http"_s);
    EXPECT_EQ(row.value(u"protocols"_s).toArray(), QJsonArray({ u"http"_s }));
}

// Comments and "address port" lines come back as they were, so that a round trip through
// another format is byte for byte.
TEST_F(CliProcessTest, ConvertKeepsEveryLineOfATextList)
{
    const QByteArray original = "# my daily list\r\n\r\n127.0.0.1\t8080\r\n127.0.0.1 8081\r\n"
                                "127.0.0.1:8082 # note\r\n127.0.0.1:8083   \r\n"
                                "socks5://alice:s3cret@127.0.0.1:18883\r\n";
    const QString input = writeFile(u"daily.txt"_s, original);
    ASSERT_EQ(run({ u"convert"_s, input, path(u"copy.txt"_s) }).exitCode, 0);
    ASSERT_EQ(run({ u"convert"_s, input, path(u"daily.jsonl"_s) }).exitCode, 0);
    ASSERT_EQ(run({ u"convert"_s, path(u"daily.jsonl"_s), path(u"back.txt"_s) }).exitCode, 0);
    for (const QString &name : { u"copy.txt"_s, u"back.txt"_s }) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), original) << name.toStdString();
    }
}

// The working proxies as another tool takes them: each in the form its line gave it, scheme and
// login included, which the six columns cannot carry.
TEST_F(CliProcessTest, WorkingOnlyAsTxtGivesEachProxyInTheFormOfItsLine)
{
    SocksScript script;
    script.mode = SocksMode::RequireLogin;
    script.socks4 = script.socks4a = false;
    script.user = "alice";
    script.password = "s3cret";
    ScriptedSocksProxy socks(script);
    ASSERT_TRUE(socks.ok());
    const QString named = u"socks5://alice:s3cret@127.0.0.1:%1"_s.arg(socks.portText());
    const QString list = writeFile(
        u"list.txt"_s, named.toUtf8() + "\n" + refusedLine() + "bob:pw@" + line(answering));
    const CliResult result
        = run({ u"check"_s, list, u"--working-only"_s, u"--format"_s, u"txt"_s });
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.outLines(), QStringList({ named, u"bob:pw@%1"_s.arg(answering.hostPort()) }))
        << result.out.toStdString();
    const CliResult streamed
        = run({ u"check"_s, list, u"--working-only"_s, u"--stream"_s, u"--format"_s, u"txt"_s });
    ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
    EXPECT_EQ(streamed.outLines().size(), 2) << streamed.out.toStdString();
    EXPECT_TRUE(streamed.outLines().contains(named)) << streamed.out.toStdString();
}

TEST_F(CliProcessTest, AnyOtherNameIsReadAsATextList)
{
    const QString bare = writeFile(u"proxies"_s, line(answering));
    const QString otherNamed = writeFile(u"list.dat"_s, line(answering));
    const CliResult checked = run({ u"check"_s, bare, otherNamed });
    ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    EXPECT_EQ(checked.out.count(u"127.0.0.1\t%1\t中国"_s.arg(answering.portText())), 2)
        << checked.out.toStdString();

    ASSERT_EQ(run({ u"convert"_s, otherNamed, path(u"out.kv"_s) }).exitCode, 0);
    ProxyList converted;
    ASSERT_TRUE(loadListFile(path(u"out.kv"_s), ListFormat::Archive, converted).ok);
    ASSERT_EQ(converted.count(), 1);
    EXPECT_EQ(archiveCell(converted[0], CellPort), answering.portText());
    EXPECT_EQ(run({ u"convert"_s, otherNamed, path(u"out.dat"_s) }).exitCode, 2)
        << "an output still needs a known extension";
}

TEST_F(CliProcessTest, WritesTheOutputFileInTheFormatOfItsExtension)
{
    const QString list = writeFile(u"list.txt"_s, line(answering) + refusedLine());
    ASSERT_EQ(run({ u"check"_s, list, u"-o"_s, path(u"out.kv"_s) }).exitCode, 0);
    ProxyList archived;
    ASSERT_TRUE(loadListFile(path(u"out.kv"_s), ListFormat::Archive, archived).ok);
    ASSERT_EQ(archived.count(), 2);
    EXPECT_EQ(archiveCell(archived[0], CellCity), u"深圳市"_s);
    EXPECT_TRUE(isDelay(archiveCell(archived[0], CellDelay)));
    EXPECT_EQ(archiveCell(archived[1], CellDelay), u"响应超时"_s);

    const CliResult text
        = run({ u"check"_s, list, u"-o"_s, path(u"out.txt"_s), u"--drop-timeouts"_s });
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.isEmpty());
    QFile written(path(u"out.txt"_s));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), answering.hostPort().toUtf8() + "\r\n");
}

TEST_F(CliProcessTest, ReadsInputsInOrderAndReplacesEarlierResults)
{
    ProxyList tested;
    appendCells(tested,
        { { u"127.0.0.1"_s, QString::number(refusedPort()), u"旧"_s, u"旧"_s, u"旧"_s,
            u"99 ms"_s } });
    ASSERT_TRUE(saveListFile(path(u"b.kv"_s), ListFormat::Archive, tested).ok);
    const QString first = writeFile(u"a.txt"_s, line(answering));
    const CliResult result
        = run({ u"check"_s, first, path(u"b.kv"_s), u"-"_s, u"--drop-timeouts"_s },
            line(answering) + refusedLine());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    for (const QString &row : lines.mid(1))
        EXPECT_TRUE(row.startsWith(u"127.0.0.1\t%1\t中国"_s.arg(answering.portText())));
    EXPECT_FALSE(result.out.contains(u"旧"_s));
}

TEST_F(CliProcessTest, SettingsGiveTheDefaultsAndAreNeverWritten)
{
    ScriptedProxy slow(ProxyScript { ProxyMode::Answer, 150ms });
    writeSettings(3, 5, page.hostPort(), lookup.hostPort());
    setSetting(u"SETTING/Protocols"_s, u"http"_s);
    QByteArray rows;
    for (int i = 0; i < 9; ++i)
        rows += line(slow);
    const QString list = writeFile(u"list.txt"_s, rows);
    QFile settings(settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray before = settings.readAll();
    settings.close();

    // --strict: the one proxy listed nine times is nine rows, each checked.
    const CliResult result = run({ u"check"_s, list, u"--strict"_s });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.outLines().size(), 10);
    EXPECT_LE(slow.maxActive(), 3);
    EXPECT_EQ(slow.connectionCount(), 9) << "the stored protocols: a forward GET per row";
    const int lookedUp = lookup.requests().size();
    EXPECT_GE(lookedUp, 1);

    LookupService other(shenzhen);
    const CliResult overridden = run({ u"check"_s, list, u"--strict"_s, u"-j"_s, u"9"_s, u"-t"_s,
        u"2"_s, u"--lookup-host"_s, other.hostPort(), u"--test-server"_s, page.hostPort(),
        u"--protocols"_s, u"http,https"_s });
    ASSERT_EQ(overridden.exitCode, 0);
    EXPECT_GE(other.requests().size(), 1);
    EXPECT_EQ(lookup.requests().size(), lookedUp) << "the flag, not the settings, named it";
    EXPECT_EQ(slow.connectionCount(), 9 + 2 * 9) << "a GET and a CONNECT per row";
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), before);
}

TEST_F(CliProcessTest, AServerFromTheSettingsThatIsNoHostIsNamedAndNothingIsChecked)
{
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const QString unusable = page.hostPort() + u"/../x?y#"_s;
    writeSettings(10, 3, unusable, lookup.hostPort());
    const CliResult result = run({ u"check"_s, list });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(unusable)) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(answering.connectionCount(), 0);
    // The command line's own option takes the place of the stored value.
    EXPECT_EQ(run({ u"check"_s, list, u"--test-server"_s, page.hostPort() }).exitCode, 0);
}

TEST_F(CliProcessTest, AnUnusableLocationDatabaseIsNamedOnStandardError)
{
    QFile settings(settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(
        u"[SERVER]\nTestServer=%1\nHttpsTestServer=%2\nLookupHost=\nLocationDatabase=%3\n"_s
            .arg(page.hostPort(), tls.hostPort(), path(u"missing.ipdb"_s))
            .toUtf8());
    settings.close();
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const CliResult result = run({ u"check"_s, list });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err.startsWith(u"korvel-cli: "_s)) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(u"missing.ipdb"_s)) << result.err.toStdString();
    EXPECT_EQ(lookup.requests().size(), 0);
    ASSERT_EQ(result.outLines().size(), 2);
    EXPECT_TRUE(isDelay(result.outLines()[1].section(u'\t', 5, 5)));
}

TEST_F(CliProcessTest, TheLocationDatabaseFlagTakesLocationsFromThatFile)
{
    IpdbWriter writer;
    QStringList values(writer.fields().size());
    values[writer.fields().indexOf(u"country_name"_s)] = u"本机地址"_s;
    values[writer.fields().indexOf(u"city_name"_s)] = u"回环"_s;
    writer.add(u"127.0.0.0/8"_s, values);
    const QString database = path(u"loopback.ipdb"_s);
    ASSERT_TRUE(korvel::test::writeFile(database, writer.build().bytes));

    // The settings name a lookup service; the flag wins for this run.
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const CliResult result = run({ u"check"_s, list, u"--location-db"_s, database });
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.outLines().size(), 2);
    const QStringList cells = result.outLines()[1].split(u'\t');
    ASSERT_EQ(cells.size(), 8);
    EXPECT_EQ(cells[2], u"本机地址"_s);
    EXPECT_EQ(cells[4], u"回环"_s);
    EXPECT_TRUE(isDelay(cells[5]));
    EXPECT_EQ(lookup.requests().size(), 0);
}

TEST_F(CliProcessTest, TheThreadsFlagSetsTheWorkersForThisRun)
{
    // The proxy holds its replies until six requests are in progress at once.
    ScriptedProxy held(ProxyScript { ProxyMode::Answer, 0ms, 6 });
    writeSettings(2, 10, page.hostPort(), lookup.hostPort());
    QByteArray rows;
    for (int i = 0; i < 6; ++i)
        rows += line(held);
    const CliResult result = run({ u"check"_s, writeFile(u"list.txt"_s, rows), u"--strict"_s,
        u"-j"_s, u"6"_s, u"--protocols"_s, u"http"_s });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(held.maxActive(), 6);
    EXPECT_EQ(result.out.count(u" ms\t"_s), 6);
}

TEST_F(CliProcessTest, TheProtocolsFlagChoosesWhatEachProxyIsTriedFor)
{
    ScriptedSocksProxy socks;
    ASSERT_TRUE(socks.ok());
    const QString list
        = writeFile(u"list.txt"_s, line(answering) + socks.hostPort().toUtf8() + '\n');
    struct Case {
        QString protocols;
        QStringList working;
        std::set<int> socksVersions;
        int answeringConnections;
    };
    const Case cases[] = {
        { u"http"_s, { answering.portText() }, {}, 1 },
        { u"socks5"_s, { socks.portText() }, { 5 }, 1 },
        { u"socks4,socks5"_s, { socks.portText() }, { 4, 5 }, 2 },
        { u"HTTP, socks4"_s, { answering.portText(), socks.portText() }, { 4 }, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocols.toStdString());
        const int answeringBefore = answering.connectionCount();
        const size_t socksBefore = socks.requests().size();
        const CliResult result = run({ u"check"_s, list, u"--protocols"_s, c.protocols,
            u"--working-only"_s, u"-t"_s, u"2"_s });
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        QStringList working;
        for (const QString &row : result.outLines().mid(1))
            working << row.section(u'\t', 1, 1);
        EXPECT_EQ(working, c.working) << result.out.toStdString();
        EXPECT_EQ(answering.connectionCount() - answeringBefore, c.answeringConnections);
        // The first byte of an HTTP request is no SOCKS version.
        std::set<int> versions;
        const std::vector<SocksRequest> seen = socks.requests();
        for (size_t i = socksBefore; i < seen.size(); ++i) {
            if (seen[i].version == 4 || seen[i].version == 5)
                versions.insert(seen[i].version);
        }
        EXPECT_EQ(versions, c.socksVersions);
    }
}

TEST_F(CliProcessTest, TheTestUrlFlagAndTheStoredOneNameThePageAskedFor)
{
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const QString stored = u"http://%1/stored.html"_s.arg(page.hostPort());
    const QString flagged = u"http://%1/other.html?x=1"_s.arg(page.hostPort());
    const QString korvex = u"http://%1/Korvex.html"_s.arg(page.hostPort());
    struct Case {
        QString storedUrl;
        QStringList options;
        QString asked;
    };
    const Case cases[] = {
        { {}, {}, korvex },
        { {}, { u"--test-url"_s, flagged }, flagged },
        { stored, {}, stored },
        { stored, { u"--test-url"_s, flagged }, flagged },
        // A test server given here takes the place of every stored page.
        { stored, { u"--test-server"_s, page.hostPort() }, korvex },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.storedUrl + u' ' + c.options.join(u' ')).toStdString());
        setSetting(u"SERVER/TestUrl"_s, c.storedUrl);
        const int before = answering.requests().size();
        const CliResult result
            = run(QStringList { u"check"_s, list, u"--protocols"_s, u"http"_s } + c.options);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const std::vector<SeenRequest> seen = answering.requests().all();
        ASSERT_EQ(int(seen.size()), before + 1);
        EXPECT_EQ(seen.back().target(), c.asked.toStdString());
    }
}

// Through a real tinyproxy, which tunnels to any port it is asked for: every server it is asked
// for here is on this machine.
TEST_F(CliProcessTest, TheHttpsTestServerAndCaFileFlagsTakeThePlaceOfTheStoredOnes)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
    const QString list
        = writeFile(u"list.txt"_s, "127.0.0.1:" + tinyproxy.portText().toUtf8() + '\n');
    setSetting(u"SERVER/HttpsTestServer"_s, u"127.0.0.1:%1"_s.arg(refusedPort()));
    struct Case {
        QString storedCaFile;
        QStringList options;
        int exitCode;
        bool works;
        int handshakes;
    };
    const QStringList toTls { u"--https-test-server"_s, tls.hostPort() };
    const QStringList trusted { u"--ca-file"_s, TlsPageServer::caFile() };
    const QString missing = path(u"missing.pem"_s);
    const Case cases[] = {
        // The stored server refuses the tunnel.
        { {}, {}, 0, false, 0 },
        // The system's certificates do not vouch for the test server's.
        { {}, toTls, 0, false, 1 },
        { {}, toTls + trusted, 0, true, 1 },
        { missing, toTls, 1, false, 0 },
        { missing, toTls + trusted, 0, true, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.storedCaFile + u' ' + c.options.join(u' ')).toStdString());
        setSetting(u"SERVER/CaFile"_s, c.storedCaFile);
        const int handshakes = tls.connectionCount();
        const int pages = tls.requests().size();
        const CliResult result = run(
            QStringList { u"check"_s, list, u"--protocols"_s, u"https"_s, u"--working-only"_s }
            + c.options);
        ASSERT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(result.err.contains(missing)) << result.err.toStdString();
            continue;
        }
        EXPECT_EQ(result.outLines().size(), c.works ? 2 : 1) << result.out.toStdString();
        EXPECT_EQ(tls.connectionCount() - handshakes, c.handshakes);
        EXPECT_EQ(tls.requests().size() - pages, c.works ? 1 : 0);
    }
    EXPECT_EQ(tls.requests().all().back().target(), "/Korvex.html");
}

// korvel-cli judge serves the judge that korvel-cli check --judge asks through each proxy.
TEST_F(CliProcessTest, AJudgeOfKorvelCliTellsAnotherRunTheAnonymityAndTheExit)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy withVia(true);
    ASSERT_TRUE(withVia.available());
    const std::unique_ptr<QProcess> judge = start({ u"judge"_s, u"--listen"_s, u"127.0.0.1:0"_s });
    const int port = judgePortOf(*judge);
    ASSERT_NE(port, 0) << judge->readAllStandardError().toStdString();

    const QString list = writeFile(u"list.txt"_s,
        "127.0.0.1:" + withVia.portText().toUtf8()
            + "\n127.0.0.1:" + QByteArray::number(refusedPort()) + '\n');
    const CliResult result = run({ u"check"_s, list, u"--protocols"_s, u"http"_s, u"--judge"_s,
        u"http://127.0.0.1:%1/"_s.arg(port), u"--format"_s, u"json"_s });
    judge->terminate();
    ASSERT_TRUE(judge->waitForFinished(10000));
    EXPECT_EQ(judge->exitCode(), 0);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject working = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(working.value(u"status"_s).toString(), u"works"_s);
    EXPECT_EQ(working.value(u"anonymity"_s).toString(), u"anonymous"_s);
    EXPECT_EQ(working.value(u"exit_ip"_s).toString(), u"127.0.0.1"_s);
    // A dead proxy costs the judge nothing and has no findings.
    const QJsonObject dead = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_TRUE(
        dead.value(u"anonymity"_s).isNull() || dead.value(u"anonymity"_s).toString().isEmpty());
    // The baseline and the one proxy's request, each logged on the judge's standard error.
    const QStringList logged
        = QString::fromUtf8(judge->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(logged.size(), 2) << logged.join(u'\n').toStdString();
}

// What passes through is asked of the working proxy alone: the dead one costs the judge nothing.
TEST_F(CliProcessTest, PassesListWhatAWorkingProxyPassedThroughToTheJudge)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.available());
    const std::unique_ptr<QProcess> judge = start({ u"judge"_s, u"--listen"_s, u"127.0.0.1:0"_s });
    const int port = judgePortOf(*judge);
    ASSERT_NE(port, 0) << judge->readAllStandardError().toStdString();

    const QString list = writeFile(u"list.txt"_s,
        "127.0.0.1:" + proxy.portText().toUtf8()
            + "\n127.0.0.1:" + QByteArray::number(refusedPort()) + '\n');
    const CliResult result = run({ u"check"_s, list, u"--protocols"_s, u"http"_s, u"--judge"_s,
        u"http://127.0.0.1:%1/"_s.arg(port), u"--passes"_s, u"--format"_s, u"json"_s });
    judge->terminate();
    ASSERT_TRUE(judge->waitForFinished(10000));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject working = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(working.value(u"passes"_s).toArray(),
        QJsonArray({ u"query"_s, u"body"_s, u"cookie"_s, u"referer"_s, u"user_agent"_s }));
    EXPECT_EQ(working.value(u"passes_stripped"_s).toArray(), QJsonArray());
    EXPECT_EQ(working.value(u"passes_rewritten"_s).toArray(), QJsonArray());
    const QJsonObject dead = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    for (const QString &field : { u"passes"_s, u"passes_stripped"_s, u"passes_rewritten"_s })
        EXPECT_TRUE(dead.value(field).isNull()) << field.toStdString();
    // The baseline, then the judge's request and the GET and the POST of the working proxy.
    const QStringList logged
        = QString::fromUtf8(judge->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(logged.size(), 4) << logged.join(u'\n').toStdString();
    EXPECT_EQ(logged.filter(u" POST /"_s).size(), 1) << logged.join(u'\n').toStdString();
}

TEST_F(CliProcessTest, ChecksInFlightAreLoweredToWhatTheOpenFileLimitHolds)
{
    constexpr int kRows = 150;
    constexpr int kLimit = 300;
    // A time-out far beyond the proxy's 300 ms: under a sanitizer the TLS set-up of the HTTPS
    // probes is slow enough to time a check out, and only a check refused a descriptor may fail.
    writeSettings(10, 15, page.hostPort(), lookup.hostPort());
    struct Case {
        QString protocols;
        int probes;
    };
    for (const Case &c : { Case { u"http"_s, 1 }, Case { u"http,https,socks4,socks5"_s, 4 } }) {
        SCOPED_TRACE(c.protocols.toStdString());
        ScriptedProxy slow(ProxyScript { ProxyMode::Answer, 300ms });
        QByteArray rows;
        for (int i = 0; i < kRows; ++i)
            rows += line(slow);
        const QString list = writeFile(u"list.txt"_s, rows);
        // The settings name a lookup service: a connection for each probe and one for the
        // lookup.
        const int fitting = (kLimit - 64) / (c.probes + 1);
        const std::unique_ptr<QProcess> process = start(
            { u"check"_s, list, u"--strict"_s, u"-j"_s, u"10000"_s, u"--protocols"_s, c.protocols },
            [] {
                const rlimit limit { kLimit, kLimit };
                setrlimit(RLIMIT_NOFILE, &limit);
            });
        const CliResult result = finishCli(*process);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.err.count(u'\n'), 1) << result.err.toStdString();
        for (const int number : { 10000, kLimit, fitting })
            EXPECT_TRUE(result.err.contains(QRegularExpression(u"\\b%1\\b"_s.arg(number))))
                << result.err.toStdString();
        QStringList failed = result.outLines();
        failed.removeIf([](const QString &row) { return row.contains(u" ms\t"_s); });
        EXPECT_EQ(result.out.count(u" ms\t"_s), kRows)
            << "no check failed for want of a descriptor: " << failed.join(u'\n').toStdString();
        EXPECT_EQ(slow.connectionCount(), kRows * c.probes);
        // With a connection per check the server sees the checks in flight; an unanswered
        // greeting's close reaches it a moment after its check has ended.
        if (c.probes == 1) {
            EXPECT_LE(slow.maxActive(), fitting);
        }
    }
}

TEST_F(CliProcessTest, TheTimeOutFlagBoundsEachCheckForThisRun)
{
    writeSettings(10, 30, page.hostPort(), lookup.hostPort());
    const QString list = writeFile(u"list.txt"_s, line(silent) + line(silent));
    QElapsedTimer clock;
    clock.start();
    const CliResult result = run({ u"check"_s, list, u"--strict"_s, u"-t"_s, u"1"_s });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_LT(clock.elapsed(), 20000) << "the settings' 30 s would have applied";
    EXPECT_EQ(result.out.count(u"响应超时"_s), 2);
}

TEST_F(CliProcessTest, AStreamWritesEachResultOnceKnownInTheOrderChecksFinish)
{
    // The silent proxy is first in the list; its check ends only at the time-out.
    const QString list = writeFile(u"list.txt"_s, line(silent) + line(answering));
    const std::unique_ptr<QProcess> process
        = start({ u"check"_s, list, u"--stream"_s, u"--format"_s, u"json"_s, u"-t"_s, u"10"_s });
    const QString first = firstLine(*process, 30s);
    EXPECT_EQ(process->state(), QProcess::Running) << "the silent proxy's check is still on";
    EXPECT_EQ(QJsonDocument::fromJson(first.toUtf8()).object().value(u"port"_s).toString(),
        answering.portText())
        << first.toStdString();
    const CliResult result = finishCli(*process);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    ASSERT_EQ(result.outLines().size(), 1) << result.out.toStdString();
    const QJsonObject last = QJsonDocument::fromJson(result.outLines()[0].toUtf8()).object();
    EXPECT_EQ(last.value(u"port"_s).toString(), silent.portText());
    EXPECT_EQ(last.value(u"delay"_s).toString(), u"响应超时"_s);
}

TEST_F(CliProcessTest, AStreamWritesItsFormatAndLeavesOutDroppedRows)
{
    const QString list = writeFile(u"list.txt"_s, refusedLine() + line(answering));
    struct Case {
        QStringList options;
        QString header;
        bool dropped;
    };
    const Case cases[] = {
        { { u"--stream"_s }, u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols"_s,
            false },
        { { u"--stream"_s, u"--format"_s, u"csv"_s, u"--drop-timeouts"_s }, kCsvHeader, true },
        { { u"--stream"_s, u"--format"_s, u"json"_s }, {}, false },
        { { u"--stream"_s, u"--format"_s, u"json"_s, u"--drop-timeouts"_s }, {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        const CliResult result = run(QStringList { u"check"_s, list } + c.options);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        QStringList rows = result.outLines();
        if (!c.header.isEmpty()) {
            ASSERT_FALSE(rows.isEmpty());
            EXPECT_EQ(rows.takeFirst(), c.header);
        }
        ASSERT_EQ(rows.size(), c.dropped ? 1 : 2) << result.out.toStdString();
        EXPECT_EQ(rows.filter(answering.portText()).size(), 1);
        EXPECT_EQ(rows.filter(u"响应超时"_s).size(), c.dropped ? 0 : 1);
    }
}

// A refused proxy (no reply), one that works and one that answers 502 (a reply, and a delay,
// from a proxy that does not work), by each filter, in a whole output and in a stream.
TEST_F(CliProcessTest, FiltersLeaveOutTheSameRowsWithAndWithoutAStream)
{
    ScriptedProxy badGateway(ProxyScript { ProxyMode::Status502 });
    const QString refused = QString::number(refusedPort());
    const QString list = writeFile(
        u"list.txt"_s, "127.0.0.1:" + refused.toUtf8() + '\n' + line(answering) + line(badGateway));
    struct Case {
        QStringList filters;
        QStringList ports;
    };
    const Case cases[] = {
        { {}, { refused, answering.portText(), badGateway.portText() } },
        { { u"--drop-timeouts"_s }, { answering.portText(), badGateway.portText() } },
        { { u"--working-only"_s }, { answering.portText() } },
        { { u"--working-only"_s, u"--drop-timeouts"_s }, { answering.portText() } },
    };
    for (const Case &c : cases) {
        for (const bool stream : { false, true }) {
            const QStringList options
                = c.filters + (stream ? QStringList { u"--stream"_s } : QStringList {});
            SCOPED_TRACE(options.join(u' ').toStdString());
            const CliResult result = run(QStringList { u"check"_s, list } + options);
            ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
            QStringList ports;
            for (const QString &row : result.outLines().mid(1))
                ports << row.section(u'\t', 1, 1);
            // A stream writes in the order the checks finish.
            if (stream) {
                ports.sort();
                QStringList expected = c.ports;
                expected.sort();
                EXPECT_EQ(ports, expected) << result.out.toStdString();
            } else {
                EXPECT_EQ(ports, c.ports) << result.out.toStdString();
            }
        }
    }
}

TEST_F(CliProcessTest, WorkingOnlyLeavesOutTheRowsAnInterruptedRunDidNotCheck)
{
    QByteArray rows = line(answering);
    for (int i = 0; i < 20; ++i)
        rows += line(silent);
    const QString list = writeFile(u"list.txt"_s, rows);
    const std::unique_ptr<QProcess> process = start({ u"check"_s, list, u"--working-only"_s,
        u"-j"_s, u"2"_s, u"-t"_s, u"3"_s, u"--protocols"_s, u"http"_s });
    ASSERT_TRUE(silent.waitForActive(1, 30s));
    interrupt(*process);
    const CliResult result = finishCli(*process, 30s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 130) << result.err.toStdString();
    ASSERT_EQ(result.outLines().size(), 2) << result.out.toStdString();
    EXPECT_EQ(result.outLines()[1].section(u'\t', 1, 1), answering.portText());
}

TEST_F(CliProcessTest, AStreamWhoseReaderGoesAwayEndsTheRunWithStatusOne)
{
    // The slow proxy's row comes at a later tick, after the reader has gone; the silent
    // proxies would hold the run for their 30 s time-out.
    ScriptedProxy slow(ProxyScript { ProxyMode::Answer, 1500ms });
    QByteArray rows = line(answering) + line(slow);
    for (int i = 0; i < 3; ++i)
        rows += line(silent);
    const QString list = writeFile(u"list.txt"_s, rows);
    QProcess head;
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment(dir.path()));
    cli.setStandardOutputProcess(&head);
    head.start(u"head"_s, { u"-n"_s, u"1"_s });
    cli.start(korvelCliPath(),
        { u"check"_s, list, u"--stream"_s, u"--format"_s, u"json"_s, u"-t"_s, u"30"_s });
    ASSERT_TRUE(head.waitForStarted(10000));
    ASSERT_TRUE(cli.waitForStarted(10000));
    const CliResult shown = finishCli(head);
    const CliResult result = finishCli(cli, 25s);
    ASSERT_TRUE(result.finished) << "the run went on after its reader had gone";
    EXPECT_EQ(result.exitCode, 1) << "a crash or a signal gives -1";
    EXPECT_TRUE(result.err.contains(u"cannot write standard output"_s)) << result.err.toStdString();
    ASSERT_EQ(shown.outLines().size(), 1) << shown.out.toStdString();
    EXPECT_TRUE(shown.outLines()[0].contains(answering.portText()));
}

TEST_F(CliProcessTest, FilesThatCannotBeReadOrWrittenGiveStatusOneAndTheirName)
{
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const QString damaged = writeFile(u"damaged.kv"_s, QByteArray::fromHex("02000000FFFEFF08"));
    const QString folder = path(u"folder.kv"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        QStringList arguments;
        QString named;
        // In English, whatever the locale.
        QString cause;
    };
    const Case cases[] = {
        { { u"check"_s, path(u"missing.txt"_s) }, u"missing.txt"_s,
            u": the file does not exist\n"_s },
        { { u"check"_s, list, damaged }, u"damaged.kv"_s,
            u": the file is damaged: it declares 2 rows, more than it can hold\n"_s },
        { { u"check"_s, list, u"-o"_s, path(u"no/such/folder/out.kv"_s) }, u"out.kv"_s,
            u": the folder does not exist\n"_s },
        { { u"check"_s, list, u"-o"_s, folder }, u"folder.kv"_s,
            u": this is a folder, not a file\n"_s },
        // No file can be made there, not even by root: the run must not start.
        { { u"check"_s, list, u"-o"_s, u"/proc/korvel-out.kv"_s }, u"korvel-out.kv"_s, {} },
        // Most files that are no archive declare a count of 2^31 rows or more.
        { { u"convert"_s, writeFile(u"garbage.kv"_s, "PK\x03\x04 not an archive"),
              path(u"out.txt"_s) },
            u"garbage.kv"_s, u"more than it can hold\n"_s },
        { { u"convert"_s, path(u"missing.kv"_s), path(u"out.txt"_s) }, u"missing.kv"_s,
            u": the file does not exist\n"_s },
        { { u"convert"_s, list, path(u"no/such/out.kv"_s) }, u"out.kv"_s,
            u": the folder does not exist\n"_s },
    };
    for (const QString &locale : { u"C.UTF-8"_s, u"zh_CN.UTF-8"_s }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.arguments.join(u' ').toStdString() + ' ' + locale.toStdString());
            const std::unique_ptr<QProcess> process = start(
                c.arguments, [locale] { ::setenv("LC_ALL", locale.toLatin1().constData(), 1); });
            const CliResult result = finishCli(*process);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(result.err.startsWith(u"korvel-cli: "_s));
            EXPECT_TRUE(result.err.contains(c.named)) << result.err.toStdString();
            EXPECT_TRUE(result.err.endsWith(c.cause)) << result.err.toStdString();
        }
    }
    EXPECT_EQ(answering.connectionCount(), 0) << "nothing is checked when a file fails first";
}

// The notices of a run (a judge that does not answer, a location database that cannot be used),
// a download's failure and a pool's errors come in English whatever the locale, while the rows
// keep their file texts.
TEST_F(CliProcessTest, RunNoticesAndPoolErrorsAreEnglishInEveryLocale)
{
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const QString notPool = writeFile(u"not-a-pool.sqlite"_s, "just text\n");
    const auto hasChinese = [](const QString &text) {
        return std::any_of(text.begin(), text.end(),
            [](QChar c) { return c.unicode() >= 0x3000 && c.unicode() <= 0x9fff; });
    };
    for (const QString &locale : { u"C"_s, u"zh_CN.UTF-8"_s }) {
        SCOPED_TRACE(locale.toStdString());
        const auto setLocale = [locale] { ::setenv("LC_ALL", locale.toLatin1().constData(), 1); };
        std::unique_ptr<QProcess> process
            = start({ u"check"_s, list, u"--test-server"_s, page.hostPort(), u"--judge"_s,
                        u"http://127.0.0.1:%1/"_s.arg(test::refusedPort()), u"--location-db"_s,
                        path(u"missing.ipdb"_s), u"--format"_s, u"tsv"_s },
                setLocale);
        const CliResult checked = finishCli(*process);
        EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
        EXPECT_TRUE(checked.err.contains(u"The judge did not answer"_s))
            << checked.err.toStdString();
        EXPECT_TRUE(checked.err.contains(u"Cannot use the location database"_s))
            << checked.err.toStdString();
        EXPECT_FALSE(hasChinese(checked.err)) << checked.err.toStdString();
        process = start(
            { u"check"_s, u"http://127.0.0.1:%1/list.txt"_s.arg(test::refusedPort()) }, setLocale);
        const CliResult fetched = finishCli(*process);
        EXPECT_EQ(fetched.exitCode, 1);
        EXPECT_TRUE(fetched.err.endsWith(u": Cannot connect to the server: connection refused\n"_s))
            << fetched.err.toStdString();
        EXPECT_FALSE(hasChinese(fetched.err)) << fetched.err.toStdString();
        process = start({ u"pool"_s, notPool }, setLocale);
        const CliResult pooled = finishCli(*process);
        EXPECT_EQ(pooled.exitCode, 1);
        EXPECT_TRUE(pooled.err.contains(u"not a pool"_s)) << pooled.err.toStdString();
        EXPECT_FALSE(hasChinese(pooled.err)) << pooled.err.toStdString();
    }
}

TEST_F(CliProcessTest, AStandardOutputThatRefusesTheRowsGivesStatusOne)
{
    if (!QFileInfo::exists(u"/dev/full"_s))
        GTEST_SKIP() << "no /dev/full";
    const QString list = writeFile(u"list.txt"_s, line(answering));
    QProcess process;
    process.setProcessEnvironment(cliEnvironment(dir.path()));
    process.setStandardOutputFile(u"/dev/full"_s);
    process.start(korvelCliPath(), { u"check"_s, list });
    ASSERT_TRUE(process.waitForStarted(10000));
    const CliResult result = finishCli(process);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(u"cannot write standard output"_s)) << result.err.toStdString();
}

TEST_F(CliProcessTest, BadUsageGivesStatusTwoAndHelpGivesZero)
{
    const CliResult bad = run({ u"check"_s, u"list.txt"_s, u"--threads"_s, u"many"_s });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err,
        u"korvel-cli: THREADS must be a number from 1 to 10000\nsee korvel-cli check --help\n"_s);
    EXPECT_TRUE(bad.out.isEmpty());

    const CliResult help = run({ u"--help"_s });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(u"convert INPUT OUTPUT"_s));
    const CliResult version = run({ u"--version"_s });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(u"korvel-cli "_s));
}

// No display is given: a window that opened would fail to start, or wait for the display.
TEST_F(CliProcessTest, TheWindowProgramAnswersHelpAndVersionOnStandardOutput)
{
    for (const QString &asked : { u"--help"_s, u"--version"_s }) {
        SCOPED_TRACE(asked.toStdString());
        CliRun window = cli({ asked });
        window.program = QStringLiteral(KORVEL_PATH);
        window.inChild = [] {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
        };
        window.timeout = 20s;
        const CliResult result = runCli(window);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        if (asked == u"--help")
            EXPECT_TRUE(result.out.startsWith(u"Usage: korvel [FILE...]\n"_s));
        else
            EXPECT_EQ(result.out, u"korvel %1\n"_s.arg(QStringLiteral(KORVEL_VERSION_TEXT)));
    }
}

TEST_F(CliProcessTest, ConvertsBetweenTheFormats)
{
    ProxyList tested;
    appendCells(tested,
        { { u"10.0.0.1"_s, u"80"_s, u"中国"_s, u"广东省"_s, u"深圳市"_s, u"12 ms"_s },
            { u"10.0.0.2"_s, u"8080"_s, u""_s, u""_s, u""_s, u"响应超时"_s } });
    ASSERT_TRUE(saveListFile(path(u"in.kv"_s), ListFormat::Archive, tested).ok);

    ASSERT_EQ(run({ u"convert"_s, path(u"in.kv"_s), path(u"copy.kv"_s) }).exitCode, 0);
    ProxyList copy;
    ASSERT_TRUE(loadListFile(path(u"copy.kv"_s), ListFormat::Archive, copy).ok);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_EQ(cellTexts(*copy.record(0)), cellTexts(*tested.record(0)));
    EXPECT_EQ(cellTexts(*copy.record(1)), cellTexts(*tested.record(1)));

    ASSERT_EQ(run({ u"convert"_s, path(u"in.kv"_s), path(u"list.txt"_s) }).exitCode, 0);
    QFile text(path(u"list.txt"_s));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), "10.0.0.1:80\r\n10.0.0.2:8080\r\n");

    ASSERT_EQ(run({ u"convert"_s, u"-"_s, path(u"piped.kv"_s) }, "10.0.0.3:3128\n").exitCode, 0);
    ProxyList piped;
    ASSERT_TRUE(loadListFile(path(u"piped.kv"_s), ListFormat::Archive, piped).ok);
    ASSERT_EQ(piped.count(), 1);
    EXPECT_EQ(archiveCell(piped[0], CellPort), u"3128"_s);
}

// CSV files and JSON lines carry schemes and logins; an archive cannot, and says so on
// standard error, without the password.
TEST_F(CliProcessTest, ConvertsLoginsThroughCsvAndJsonLinesAndWarnsOfAnArchive)
{
    const QByteArray lines = "socks5://alice:hunter2@10.0.0.1:1080\r\n10.0.0.2:80:bob:pw\r\n";
    const QString text = writeFile(u"in.txt"_s, lines);
    for (const auto &[from, to] : { std::pair { text, path(u"a.csv"_s) },
             { path(u"a.csv"_s), path(u"a.jsonl"_s) }, { path(u"a.jsonl"_s), path(u"b.txt"_s) } }) {
        const CliResult converted = run({ u"convert"_s, from, to });
        ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
        EXPECT_TRUE(converted.err.isEmpty()) << converted.err.toStdString();
    }
    QFile back(path(u"b.txt"_s));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), lines);

    const CliResult archived = run({ u"convert"_s, path(u"a.jsonl"_s), path(u"a.kv"_s) });
    EXPECT_EQ(archived.exitCode, 0);
    EXPECT_TRUE(archived.err.contains(u"warning"_s)) << archived.err.toStdString();
    EXPECT_TRUE(archived.err.contains(u"a.kv"_s)) << archived.err.toStdString();
    EXPECT_FALSE(archived.err.contains(u"hunter2"_s));
    ProxyList six;
    ASSERT_TRUE(loadListFile(path(u"a.kv"_s), ListFormat::Archive, six).ok);
    EXPECT_EQ(six.count(), 2);

    const QString plain = writeFile(u"plain.txt"_s, "10.0.0.3:3128\n");
    const CliResult quiet = run({ u"convert"_s, plain, path(u"plain.kv"_s) });
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << "nothing to lose: " << quiet.err.toStdString();
}

TEST_F(CliProcessTest, OnATerminalShowsAnAlignedTableAndALiveProgressLine)
{
    if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    ProxyList hostile;
    // With a proxy beside it: an input that names none is refused.
    appendCells(hostile,
        { { u"127.0.0.1\x1b]0;owned\x07"_s, u"80"_s, {}, {}, {}, {} },
            { u"127.0.0.1"_s, QString::number(refusedPort()), {}, {}, {}, {} } });
    ASSERT_TRUE(saveListFile(path(u"hostile.kv"_s), ListFormat::Archive, hostile).ok);
    // A proxy that answers with 502 has a delay, but it does not count as working.
    ScriptedProxy badGateway(ProxyScript { ProxyMode::Status502 });
    const QString list
        = writeFile(u"list.txt"_s, line(answering) + refusedLine() + line(badGateway));
    // --strict: the hostile address names no proxy, and is shown only as it stands.
    const CliResult result
        = runOnTerminal({ u"check"_s, list, path(u"hostile.kv"_s), u"--strict"_s });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(u"\r100%  5/5  working 1"_s)) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(u"IP地址"_s));
    EXPECT_TRUE(result.out.contains(
        QRegularExpression(u"\n127\\.0\\.0\\.1 +\\d+ .*  响应超时  +refused\r"_s)))
        << result.out.toStdString();
    EXPECT_FALSE(result.out.contains(u"\x1b]0;"_s)) << "cells cannot drive the terminal";
    EXPECT_TRUE(result.out.contains(u"127.0.0.1\ufffd]0;owned\ufffd"_s));
    EXPECT_TRUE(result.out.contains(
        QRegularExpression(u"\nchecked 5 of 5: 1 working, 4 failed in 0:\\d\\d\r\n"_s)))
        << result.out.toStdString();
}

TEST_F(CliProcessTest, OnATerminalAStreamWritesTsv)
{
    if (QStandardPaths::findExecutable(u"script"_s).isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    const QString list = writeFile(u"list.txt"_s, line(answering));
    const CliResult result = runOnTerminal({ u"check"_s, list, u"--stream"_s });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_TRUE(result.out.startsWith(
        u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols\r\n"_s))
        << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(u"127.0.0.1\t%1\t中国"_s.arg(answering.portText())));
    EXPECT_FALSE(result.out.contains(u"IP地址"_s));
    EXPECT_TRUE(result.out.contains(u"checked 1 of 1: 1 working, 0 failed"_s));
}

// Many rows on a proxy that never answers: the workers all hold an entry when Ctrl+C comes. Each
// check is tried for HTTP only, so that kThreads connections are kThreads checks held.
class InterruptTest : public CliProcessTest {
protected:
    static constexpr int kRows = 40;
    static constexpr int kThreads = 4;

    std::unique_ptr<QProcess> startHeldRun(int timeoutSeconds, const QStringList &options = {})
    {
        // --strict: the one silent proxy listed again and again is a row each time.
        QByteArray rows;
        for (int i = 0; i < kRows; ++i)
            rows += line(silent);
        const QString list = writeFile(u"list.txt"_s, rows);
        auto process = start(
            QStringList { u"check"_s, list, u"--strict"_s, u"-j"_s, QString::number(kThreads),
                u"-t"_s, QString::number(timeoutSeconds), u"--protocols"_s, u"http"_s }
            + options);
        EXPECT_TRUE(silent.waitForActive(kThreads, 30s));
        return process;
    }

    // Collects standard error until it holds the text.
    static bool waitForError(QProcess &process, QByteArray &err, QByteArrayView text)
    {
        QElapsedTimer clock;
        clock.start();
        process.setReadChannel(QProcess::StandardError);
        while (!err.contains(text) && clock.elapsed() < 30000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        return err.contains(text);
    }
};

TEST_F(InterruptTest, FirstCtrlCLetsTheHeldChecksFinishAndWritesTheResults)
{
    const std::unique_ptr<QProcess> process = startHeldRun(5);
    interrupt(*process);
    const CliResult result = finishCli(*process, 30s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_TRUE(result.err.contains(u"stopping"_s));
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), kRows + 1) << "every row is written, checked or not";
    EXPECT_EQ(result.out.count(u"\t响应超时"_s), kThreads) << "only the held entries finished";
}

TEST_F(InterruptTest, AStreamInterruptedWritesOnlyTheRowsChecked)
{
    const std::unique_ptr<QProcess> process = startHeldRun(5, { u"--stream"_s });
    interrupt(*process);
    const CliResult result = finishCli(*process, 30s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 130);
    const QStringList lines = result.outLines();
    ASSERT_EQ(lines.size(), kThreads + 1) << "the header and the held entries, nothing unchecked";
    EXPECT_EQ(result.out.count(u"\t响应超时\ttimeout\t\n"_s), kThreads);
}

TEST_F(InterruptTest, SecondCtrlCAbortsAtOnce)
{
    const std::unique_ptr<QProcess> process = startHeldRun(30);
    QElapsedTimer clock;
    clock.start();
    interrupt(*process);
    QByteArray err;
    ASSERT_TRUE(waitForError(*process, err, "stopping"));
    interrupt(*process);
    const CliResult result = finishCli(*process, 60s);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_LT(clock.elapsed(), 20000) << "the held checks were not waited for";
    EXPECT_EQ(result.outLines().size(), kRows + 1);
}

} // namespace
