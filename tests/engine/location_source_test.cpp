#include "engine/location_source.h"
#include "engine/test_run.h"
#include "ipdb_writer.h"
#include "local_servers.h"
#include "wait_for.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A database that knows 127.0.0.0/8, in the writer's default field order.
QString writeLoopbackDatabase(const QTemporaryDir &dir)
{
    IpdbWriter writer;
    QStringList values(writer.fields().size());
    const auto set = [&](const QString &field, const QString &value) {
        values[writer.fields().indexOf(field)] = value;
    };
    set(u"country_name"_s, u"本机地址"_s);
    set(u"region_name"_s, u"回环"_s);
    set(u"city_name"_s, u"本机"_s);
    set(u"isp_domain"_s, u"内部"_s);
    writer.add(u"127.0.0.0/8"_s, values);
    const QString path = dir.filePath(u"test.ipdb"_s);
    EXPECT_TRUE(writeFile(path, writer.build().bytes));
    return path;
}

RowResult locate(const LocationChoice &choice, const QString &address)
{
    RowResult result;
    AbortSignal abort;
    choice.source(address, result, abort);
    return result;
}

TEST(LocationSource, EmptyLookupHostUsesTheDatabase)
{
    QTemporaryDir dir;
    RunConfig config;
    config.locationDatabase = writeLoopbackDatabase(dir);
    const LocationChoice choice = chooseLocationSource(config);
    ASSERT_TRUE(choice.database);
    EXPECT_TRUE(choice.notice.isEmpty());

    for (const QString &address : { u"127.0.0.1"_s, u"localhost"_s }) {
        const RowResult found = locate(choice, address);
        EXPECT_EQ(found.country, u"本机地址"_s) << address.toStdString();
        EXPECT_EQ(found.province, u"回环"_s);
        EXPECT_EQ(found.city, u"本机"_s);
        EXPECT_EQ(found.isp, u"内部"_s);
    }
    for (const QString &address : { u"10.1.2.3"_s, QString(), u"no such host!"_s })
        EXPECT_TRUE(locate(choice, address).country.isEmpty()) << address.toStdString();
}

TEST(LocationSource, AMissingDatabaseGivesANoticeAndEmptyFields)
{
    RunConfig config;
    config.locationDatabase = u"/nonexistent/qqwry.ipdb"_s;
    const LocationChoice choice = chooseLocationSource(config);
    EXPECT_FALSE(choice.database);
    EXPECT_TRUE(choice.notice.contains(config.locationDatabase));
    EXPECT_TRUE(locate(choice, u"127.0.0.1"_s).country.isEmpty());
}

TEST(LocationSource, ALookupHostSelectsTheService)
{
    LookupService lookup(
        [](const std::string &) { return LookupReply { R"({"country":"service"})" }; });
    RunConfig config;
    config.lookupHost = lookup.hostPort();
    config.locationDatabase = u"/nonexistent/qqwry.ipdb"_s;
    const LocationChoice choice = chooseLocationSource(config);
    EXPECT_TRUE(choice.notice.isEmpty());
    EXPECT_EQ(locate(choice, u"127.0.0.1"_s).country, u"service"_s);
}

TEST(LocationSource, ARunFillsLocationsFromTheDatabaseForLiteralsAndNames)
{
    QTemporaryDir dir;
    TestPageServer page;
    ScriptedProxy proxy({ ProxyMode::Answer });
    ProxyTable table;
    for (const QString &address : { u"127.0.0.1"_s, u"localhost"_s, u"127.0.0.1"_s }) {
        const int row = table.appendRow(address);
        table.setCell(row, ColPort, proxy.portText());
    }
    TestRun run(table);
    QSignalSpy notices(&run, &TestRun::locationNotice);
    ASSERT_TRUE(
        run.start(RunConfig { 2, 2s, page.hostPort(), QString(), writeLoopbackDatabase(dir) }));
    ASSERT_TRUE(waitFor([&run] { return !run.isTesting(); }, 5s));
    EXPECT_TRUE(notices.isEmpty());
    for (int row = 0; row < table.count(); ++row) {
        EXPECT_EQ(table.cell(row, ColCountry), u"本机地址"_s) << row;
        EXPECT_EQ(table.cell(row, ColCity), u"本机"_s) << row;
        EXPECT_TRUE(table.cell(row, ColDelay).endsWith(u" ms"_s)) << row;
    }
}

TEST(LocationSource, ARunWithoutADatabaseSaysSoAndStillRuns)
{
    TestPageServer page;
    ProxyTable table;
    table.appendRow(u"127.0.0.1"_s);
    table.setCell(0, ColPort, QString::number(refusedPort()));
    TestRun run(table);
    QSignalSpy notices(&run, &TestRun::locationNotice);
    RunConfig config { 2, 2s, page.hostPort(), QString(), u"/nonexistent/qqwry.ipdb"_s };
    ASSERT_TRUE(run.start(config));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_TRUE(notices.first().at(0).toString().contains(u"/nonexistent/qqwry.ipdb"_s));
    EXPECT_TRUE(waitFor([&run] { return !run.isTesting(); }, 5s));
    EXPECT_EQ(table.cell(0, ColDelay), timeoutText());
    EXPECT_TRUE(table.cell(0, ColCountry).isEmpty());
    EXPECT_EQ(notices.count(), 1);
}

} // namespace
