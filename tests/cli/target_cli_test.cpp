// korvel-cli with target sites, against squid and the target site on loopback: the targets of
// the command line, of a targets file and of the settings, the timings and the speed in JSON
// lines, --working-only --for, and a watch's pool listed by the targets its checks reached.

#include "local_servers.h"
#include "proxy_daemons.h"
#include "target_site.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;

    std::vector<QJsonObject> rows() const
    {
        std::vector<QJsonObject> objects;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        return objects;
    }
};

class TargetCliTest : public ::testing::Test {
protected:
    TargetCliTest() : site({ "127.0.0.2", 64 * 1024, 4 * 1024 * 1024, 1 })
    {
        writeSettings({});
        list = write(u"list.txt"_s,
            u"127.0.0.1:%1\n127.0.0.1:%2\n127.0.0.1:%3\n"_s
                .arg(plain.portText(), exitingFromTwo.portText())
                .arg(refusedPort())
                .toUtf8());
    }

    void writeSettings(const QByteArray &extra) const
    {
        QDir().mkpath(dir.filePath(u"config/Halvane"_s));
        write(u"config/Halvane/Korvel.conf"_s,
            "[SETTING]\nThreadNumber=10\nTimeOut=5\nProtocols=http\n[SERVER]\nTestUrl=http://"
                + page.hostPort().toUtf8() + "/Korvex.html\nLocationDatabase=" + "/nonexistent\n"
                + extra);
    }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }

    CliRun run(QStringList arguments) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            env.remove(QString::fromLatin1(name));
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"HOME"_s, dir.path());
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KORVEL_CLI_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()) };
    }

    bool daemonsUp() const { return plain.ok() && exitingFromTwo.ok(); }

    QTemporaryDir dir;
    TestPageServer page;
    TargetSite site;
    Squid plain;
    Squid exitingFromTwo { 0, {}, squidExitingFrom(u"127.0.0.2"_s) };
    QString list;
};

#define SKIP_WITHOUT_SQUID()                                                                       \
    if (!plain.installed())                                                                        \
        GTEST_SKIP() << plain.error().toStdString();                                               \
    ASSERT_TRUE(daemonsUp()) << plain.error().toStdString() << exitingFromTwo.error().toStdString()

TEST_F(TargetCliTest, JsonLinesCarryEachTargetTheTimingsAndTheSpeed)
{
    SKIP_WITHOUT_SQUID();
    const QString file = write(u"targets.json"_s,
        R"([{"name": "order", "url": ")" + site.url(target_paths::kOrder).toUtf8()
            + R"(", "regex": "order #\\d+"}])");
    const CliRun checked = run({ u"check"_s, list, u"--format"_s, u"json"_s, u"--target"_s,
        u"shop=%1,match=%2"_s.arg(
            site.url(target_paths::kShop), QString::fromLatin1(TargetSite::kShopText)),
        u"--targets-file"_s, file, u"--speed"_s, site.url(target_paths::kSpeed) });
    ASSERT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    const std::vector<QJsonObject> rows = checked.rows();
    ASSERT_EQ(rows.size(), 3u);

    const QJsonObject shop = rows[0].value(u"targets"_s).toObject().value(u"shop"_s).toObject();
    EXPECT_EQ(shop.value(u"verdict"_s).toString(), u"reached"_s);
    EXPECT_EQ(shop.value(u"http_status"_s).toInt(), 200);
    EXPECT_TRUE(shop.value(u"reason"_s).isNull());
    EXPECT_TRUE(shop.value(u"total_ms"_s).isDouble());
    EXPECT_LE(shop.value(u"first_byte_ms"_s).toInt(), shop.value(u"total_ms"_s).toInt());
    const QJsonObject order = rows[0].value(u"targets"_s).toObject().value(u"order"_s).toObject();
    EXPECT_EQ(order.value(u"verdict"_s).toString(), u"reached"_s);
    for (const char *timer : { "connect_ms", "first_byte_ms", "total_ms", "speed_bps" })
        EXPECT_TRUE(rows[0].value(QLatin1StringView(timer)).isDouble()) << timer;

    const QJsonObject refused = rows[1].value(u"targets"_s).toObject().value(u"shop"_s).toObject();
    EXPECT_EQ(refused.value(u"verdict"_s).toString(), u"blocked"_s);
    EXPECT_EQ(refused.value(u"http_status"_s).toInt(), 403);
    EXPECT_EQ(refused.value(u"reason"_s).toString(), u"status"_s);

    EXPECT_EQ(rows[2].value(u"targets"_s).toObject(), QJsonObject {});
    EXPECT_TRUE(rows[2].value(u"speed_bps"_s).isNull());
}

TEST_F(TargetCliTest, WorkingOnlyForATargetKeepsTheProxiesThatReachedIt)
{
    SKIP_WITHOUT_SQUID();
    // The settings' targets, when the command line names none.
    writeSettings("[TARGETS]\nshop=\"" + site.url(target_paths::kShop).toUtf8() + "\"\n");
    const CliRun all = run({ u"check"_s, list, u"--format"_s, u"txt"_s, u"--working-only"_s });
    EXPECT_EQ(all.out,
        u"127.0.0.1:%1\n127.0.0.1:%2\n"_s.arg(plain.portText(), exitingFromTwo.portText()));
    const CliRun forShop = run(
        { u"check"_s, list, u"--format"_s, u"txt"_s, u"--working-only"_s, u"--for"_s, u"shop"_s });
    EXPECT_EQ(forShop.exitCode, 0) << forShop.err.toStdString();
    EXPECT_EQ(forShop.out, u"127.0.0.1:%1\n"_s.arg(plain.portText()));
    const CliRun streamed = run({ u"check"_s, list, u"--format"_s, u"txt"_s, u"--stream"_s,
        u"--working-only"_s, u"--for"_s, u"shop"_s });
    EXPECT_EQ(streamed.out, forShop.out);
}

// A watch asks the targets of its command line; the pool keeps them with each check, lists the
// proxies whose last check reached one, and keeps them through a copy.
TEST_F(TargetCliTest, AWatchedPoolListsTheProxiesThatReachedATarget)
{
    SKIP_WITHOUT_SQUID();
    const QString pool = dir.filePath(u"pool.sqlite"_s);
    QProcess watch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    env.insert(u"HOME"_s, dir.path());
    watch.setProcessEnvironment(env);
    watch.start(QStringLiteral(KORVEL_CLI_PATH),
        { u"watch"_s, list, u"--pool"_s, pool, u"--every"_s, u"1h"_s, u"--target"_s,
            u"shop=%1"_s.arg(site.url(target_paths::kShop)) });
    ASSERT_TRUE(watch.waitForStarted());
    // The round is over once every proxy of the list has its check.
    const auto checked = [&] {
        const std::vector<QJsonObject> rows
            = run({ u"pool"_s, pool, u"--format"_s, u"json"_s }).rows();
        return rows.size() == 3
            && std::all_of(rows.begin(), rows.end(),
                [](const QJsonObject &row) { return row.value(u"checks"_s).toInt() == 1; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!checked() && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(200);
    watch.terminate();
    EXPECT_TRUE(watch.waitForFinished(30000));
    ASSERT_TRUE(checked()) << watch.readAllStandardError().toStdString();

    const CliRun forShop = run({ u"pool"_s, pool, u"--for"_s, u"shop"_s });
    EXPECT_EQ(forShop.exitCode, 0) << forShop.err.toStdString();
    EXPECT_EQ(forShop.out, u"127.0.0.1:%1\r\n"_s.arg(plain.portText()));
    EXPECT_EQ(run({ u"pool"_s, pool, u"--for"_s, u"elsewhere"_s }).out, QString());

    const CliRun listed = run({ u"pool"_s, pool, u"--format"_s, u"json"_s });
    std::map<QString, QString> verdicts;
    for (const QJsonObject &row : listed.rows())
        verdicts[row.value(u"port"_s).toString()] = row.value(u"targets"_s)
                                                        .toObject()
                                                        .value(u"shop"_s)
                                                        .toObject()
                                                        .value(u"verdict"_s)
                                                        .toString();
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts.extract(plain.portText()).mapped(), u"reached"_s);
    EXPECT_EQ(verdicts.extract(exitingFromTwo.portText()).mapped(), u"blocked"_s);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts.begin()->second, QString()) << "the refused port is asked for none";

    const QString copy = dir.filePath(u"copy.sqlite"_s);
    ASSERT_EQ(run({ u"pool-copy"_s, pool, copy }).exitCode, 0);
    for (const QString &format : { u"json"_s, u"csv"_s })
        EXPECT_EQ(run({ u"pool"_s, copy, u"--format"_s, format }).out,
            run({ u"pool"_s, pool, u"--format"_s, format }).out);
    EXPECT_EQ(run({ u"pool"_s, copy, u"--for"_s, u"shop"_s }).out, forShop.out);
}

TEST_F(TargetCliTest, ABadTargetIsAUsageErrorThatSaysWhy)
{
    struct Case {
        QStringList arguments;
        QString says;
    };
    const QString missing = dir.filePath(u"missing.json"_s);
    const QString notJson = write(u"bad.json"_s, "{\"name\": 1}");
    for (const Case &c :
        { Case { { u"--target"_s, u"shop"_s }, u"NAME"_s },
            Case { { u"--target"_s, u"a=ftp://x/"_s }, u"not an http or https URL"_s },
            Case { { u"--target"_s, u"a=http://x/,regex=("_s }, u"regular expression"_s },
            Case { { u"--target"_s, u"a=http://x/"_s, u"--target"_s, u"a=http://y/"_s },
                u"two targets"_s },
            Case { { u"--targets-file"_s, missing }, u"cannot read"_s },
            Case { { u"--targets-file"_s, notJson }, u"JSON list"_s },
            Case { { u"--speed"_s, u"ftp://x/"_s }, u"not an http or https URL"_s },
            Case { { u"--target"_s, u"a=http://x/,speed"_s, u"--target"_s, u"b=http://y/,speed"_s },
                u"at most one speed page"_s },
            Case { { u"--speed"_s, u"http://x/"_s, u"--target"_s, u"a=http://y/,speed"_s },
                u"at most one speed page"_s },
            Case { { u"--for"_s, u"shop"_s }, u"--working-only"_s } }) {
        const CliRun refused = run(QStringList { u"check"_s, list } + c.arguments);
        EXPECT_EQ(refused.exitCode, 2) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(refused.err.contains(c.says)) << refused.err.toStdString();
        EXPECT_TRUE(refused.out.isEmpty());
    }
}

} // namespace
