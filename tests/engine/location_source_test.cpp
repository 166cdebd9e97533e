#include "engine/check_run.h"
#include "engine/location_source.h"
#include "http_run_config.h"
#include "ipdb_writer.h"
#include "list_run.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "local_servers.h"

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
    // One empty string per field, so that a field not set below keeps its place. A name passed to
    // set must be one of the writer's fields, because indexOf gives -1 for others.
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

// An unparsable address, a choice without a lookup and an address the database does not hold all
// give nullopt, so the tests first assert that a database was chosen.
std::optional<Location> locate(const LocationChoice &choice, const QString &address)
{
    const std::optional<IpAddress> ip = parseIpLiteral(address);
    if (!ip || !choice.source.lookup)
        return std::nullopt;
    return choice.source.lookup(*ip);
}

TEST(LocationSource, EmptyLookupHostUsesTheDatabase)
{
    QTemporaryDir dir;
    RunConfig config;
    config.locationDatabase = writeLoopbackDatabase(dir);
    const LocationChoice choice = chooseLocationSource(config);
    ASSERT_TRUE(choice.database);
    EXPECT_EQ(choice.error.fault, LocationFault::None);
    EXPECT_FALSE(choice.source.serviceHost);

    const std::optional<Location> found = locate(choice, u"127.0.0.1"_s);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Location { u"本机地址"_s, u"回环"_s, u"本机"_s, u"内部"_s }));
    EXPECT_FALSE(locate(choice, u"10.1.2.3"_s));
}

TEST(LocationSource, AMissingDatabaseGivesANoticeAndNoSource)
{
    RunConfig config;
    config.locationDatabase = u"/nonexistent/qqwry.ipdb"_s;
    const LocationChoice choice = chooseLocationSource(config);
    EXPECT_FALSE(choice.database);
    EXPECT_EQ(choice.error.fault, LocationFault::FileMissing);
    EXPECT_EQ(choice.error.path, config.locationDatabase);
    EXPECT_FALSE(choice.source);
}

TEST(LocationSource, ALookupHostSelectsTheService)
{
    RunConfig config;
    config.lookupHost = u"127.0.0.1:8080"_s;
    config.locationDatabase = u"/nonexistent/qqwry.ipdb"_s;
    const LocationChoice choice = chooseLocationSource(config);
    EXPECT_EQ(choice.error.fault, LocationFault::None);
    EXPECT_FALSE(choice.database);
    ASSERT_TRUE(choice.source.serviceHost);
    EXPECT_EQ(choice.source.serviceHost(u"1.2.3.4"_s), config.lookupHost);
}

TEST(LocationSource, ARunFillsLocationsFromTheDatabaseForLiteralsAndNames)
{
    QTemporaryDir dir;
    TestPageServer page;
    ScriptedProxy proxy({ ProxyMode::Answer });
    const QString refused = QString::number(refusedPort());
    ProxyList table;
    struct Row {
        QString address, port;
        bool located, answers;
    };
    // A name is resolved without connecting anywhere, so a refusing port still has a place.
    const Row rows[] = {
        { u"127.0.0.1"_s, proxy.portText(), true, true },
        { u"localhost"_s, proxy.portText(), true, true },
        { u"localhost"_s, refused, true, false },
        { u"127.0.0.1"_s, refused, true, false },
        { u"no-such-host.invalid"_s, proxy.portText(), false, false },
        { u"no such host!"_s, proxy.portText(), false, false },
    };
    for (const Row &row : rows)
        table.appendProxy(row.address, row.port);
    const ListRun run = runList(table,
        httpRunConfig(2, 2s, page.hostPort(), QString(), writeLoopbackDatabase(dir)), {}, 5s);
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(run.notices.empty());
    for (int r = 0; r < table.count(); ++r) {
        const Row &row = rows[r];
        EXPECT_EQ(archiveCell(table[r], CellCountry), row.located ? u"本机地址"_s : QString()) << r;
        EXPECT_EQ(archiveCell(table[r], CellCity), row.located ? u"本机"_s : QString()) << r;
        EXPECT_EQ(table.record(r)->result().location.isp, row.located ? u"内部"_s : QString()) << r;
        EXPECT_EQ(archiveCell(table[r], CellDelay).endsWith(u" ms"_s), row.answers) << r;
    }
    EXPECT_EQ(proxy.connectionCount(), 2) << "resolving a name opens no connection";
}

TEST(LocationSource, ARunWithoutADatabaseSaysSoAndStillRuns)
{
    TestPageServer page;
    ProxyList table;
    table.appendProxy(u"127.0.0.1"_s, QString::number(refusedPort()));
    // The notice comes at the start, before the row is checked, and only once.
    QStringList delaysAtNotice;
    RunSetup setup;
    setup.notice
        = [&](const RunNotice &) { delaysAtNotice.append(archiveCell(table[0], CellDelay)); };
    const RunConfig config
        = httpRunConfig(2, 2s, page.hostPort(), QString(), u"/nonexistent/qqwry.ipdb"_s);
    const ListRun run = runList(table, config, setup, 5s);
    EXPECT_TRUE(run.ended());
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices.front().code, NoticeCode::LocationUnusable);
    EXPECT_EQ(run.notices.front().location.path, u"/nonexistent/qqwry.ipdb"_s);
    EXPECT_EQ(delaysAtNotice, QStringList { QString() });
    EXPECT_EQ(archiveCell(table[0], CellDelay), timeoutText());
    EXPECT_TRUE(archiveCell(table[0], CellCountry).isEmpty());
}

} // namespace
