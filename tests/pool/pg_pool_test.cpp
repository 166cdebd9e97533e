/*
 * Runs PgPool against a real PostgreSQL server, with PoolFile beside it where both stores should
 * agree. Each test gets a cluster and an empty database of its own; most open pools on it, add
 * proxies, take the due ones, record results and read back listings, figures or errors. Proxy ids
 * are expected to count from 1 in the order added, and several tests name them directly, so the
 * order of the rows matters. Times are mostly passed in as numbers, which lets hours and leases go
 * by without waiting; the test of concurrent leases uses the clock instead.
 */
#include "pg_cluster.h"
#include "pool/pg_pool.h"
#include "pool/pool_file.h"
#include "pool_test_support.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;

// A cluster of the test's own with a new database in it; skipped where PostgreSQL is missing.
class PgPoolTest : public ::testing::Test {
protected:
    // The skip returns from here at once, and the test body does not run, so tests may use
    // m_cluster without a null check.
    void SetUp() override
    {
        QString why;
        m_cluster = PgCluster::start(&why);
        if (!m_cluster)
            GTEST_SKIP() << why.toStdString();
        m_database = m_cluster->createDatabase();
    }
    QString uri() const { return m_cluster->uri(m_database); }
    // Every call makes a separate store, so two with one vantage stand for two checkers working
    // side by side. A failure is reported here but still returns null, which is why callers assert
    // on the result before using it.
    std::unique_ptr<PgPool> open(const QString &vantage = u"here"_s,
        PoolAccess access = PoolAccess::ReadWrite,
        std::chrono::milliseconds lease = std::chrono::minutes(5))
    {
        PgPool::Options options;
        options.vantage = vantage;
        options.access = access;
        options.lease = lease;
        PoolError error;
        std::unique_ptr<PgPool> pool = PgPool::open(uri(), &error, options);
        EXPECT_TRUE(pool) << described(error);
        return pool;
    }
    // Goes to the database on a connection of its own, so it shows what is stored there and not
    // what a pool object believes.
    QString sql(const QString &statement) const { return m_cluster->sql(m_database, statement); }

    std::unique_ptr<PgCluster> m_cluster;
    // uri() and sql() follow this name. A test that assigns a new database to it redirects later
    // calls, while pools opened earlier stay on the old one.
    QString m_database;
};

ProxyRecord withLogin(const QString &address, const QString &user, const QString &password)
{
    ProxyRecord record(address, u"3128"_s);
    ProxyDeclaration declared;
    declared.scheme = u"http"_s;
    declared.login = ProxyLogin { user, password };
    record.setDeclaration(declared);
    return record;
}

// The caller passes whatever its store called due, so two stores that back off differently would
// also record different histories, and the listings would show it.
std::vector<std::pair<qint64, CheckResult>> resultsFor(
    const std::vector<PoolEntry> &due, qint64 round)
{
    std::vector<std::pair<qint64, CheckResult>> results;
    for (const PoolEntry &entry : due) {
        // A mix that the figures and the back-off tell apart: the first always works, the
        // second never, the others in turns; one reports where it is.
        const qint64 n = entry.id;
        // Proxy 4 times out in round 0, as 4 + 0 is even, and works in round 1 with a delay of 100
        // + 40 + 1 = 141. Proxy 3 does the reverse. The delay differs by proxy and by round, so a
        // median taken over the wrong checks gives another number.
        CheckResult result = resultOf(
            n == 2 || (n > 2 && (n + round) % 2 == 0) ? CheckStatus::Timeout : CheckStatus::Works,
            int(100 + 10 * n + round));
        // The location is set on every result of this proxy, including those where it times out.
        if (n == 3)
            result.location = { u"中国"_s, u"广东"_s, u"深圳"_s, u"电信"_s };
        results.emplace_back(entry.id, result);
    }
    return results;
}

// What a listing shows of an entry, field by field.
QString shown(const PoolEntry &e)
{
    // A dash marks a figure that is absent, so that it cannot pass for a figure of 0.
    const auto number = [](const auto &value) { return value ? QString::number(*value) : u"-"_s; };
    const CheckResult &r = e.record.result();
    const ProxyLogin login = e.record.declaration().login.value_or(ProxyLogin {});
    // Each arg() call fills the lowest placeholders still open, so the calls have to stay in the
    // order of %1 to %18.
    return u"%1 %2:%3 %4 %5:%6 seen %7-%8 checked %9 n%10 f%11 up %12/%13/%14 med %15 "
           u"status %16 delay %17 at %18"_s.arg(e.id)
               .arg(e.record.address, e.record.port, e.record.declaration().scheme, login.user,
                   login.password)
               .arg(e.firstSeenMs)
               .arg(e.lastSeenMs)
               .arg(e.lastCheckedMs)
               .arg(e.checks)
               .arg(e.consecutiveFailures)
               .arg(number(e.uptimeHour), number(e.uptimeDay), number(e.uptimeWeek),
                   number(e.medianDelayMs))
               .arg(int(r.status))
               .arg(number(r.delayMs), r.location.city);
}

// The same history written through both stores reads back the same, query by query.
TEST_F(PgPoolTest, TheSameHistoryReadsTheSameAsFromTheSqliteFile)
{
    QTemporaryDir dir;
    PoolError error;
    const std::unique_ptr<PoolFile> file = PoolFile::open(dir.filePath(u"pool.sqlite"_s), &error);
    ASSERT_TRUE(file) << described(error);
    const std::unique_ptr<PgPool> server = open();
    ASSERT_TRUE(server);
    const std::vector<ProxyRecord> first { proxy(u"10.0.0.1"_s), proxy(u"10.0.0.2"_s),
        withLogin(u"10.0.0.3"_s, u"reader"_s, u"pa:ss"_s), proxy(u"10.0.0.1"_s) };
    const std::vector<ProxyRecord> second { proxy(u"10.0.0.2"_s), proxy(u"10.0.0.4"_s, u"1080"_s),
        proxy(u"10.0.0.5"_s) };
    // Both stores go through the same steps with the same times, and neither sees the other's
    // data.
    for (PoolStore *store : std::initializer_list<PoolStore *> { file.get(), server.get() }) {
        const auto a = store->addProxies(first, u"/lists/a.txt"_s, kNow - 3 * kHour);
        const auto b
            = store->addProxies(second, u"https://lists.example/b.txt"_s, kNow - 2 * kHour);
        ASSERT_TRUE(a && b) << described(store->lastError());
        EXPECT_EQ(a->added, 3);
        EXPECT_EQ(a->known, 1);
        EXPECT_EQ(b->added, 2);
        EXPECT_EQ(b->known, 1);
        for (int round = 0; round < 4; ++round) {
            // The rounds fall 120, 95, 70 and 45 minutes before kNow, so the history lies inside
            // the last two hours.
            const qint64 at = kNow - 2 * kHour + round * 25 * kMinute;
            const std::vector<PoolEntry> due = store->dueForCheck(at, 100);
            ASSERT_TRUE(store->recordChecks(resultsFor(due, round), at))
                << described(store->lastError());
        }
    }
    const std::vector<PoolQuery> queries { {},
        { std::nullopt, std::nullopt, std::nullopt, true, {} },
        { 0.5, std::nullopt, std::nullopt, false, {} },
        { std::nullopt, Protocol::Http, std::nullopt, false, {} } };
    for (const PoolQuery &query : queries) {
        QStringList fromFile, fromServer;
        for (const PoolEntry &entry : file->entries(query, kNow))
            fromFile.append(shown(entry));
        for (const PoolEntry &entry : server->entries(query, kNow))
            fromServer.append(shown(entry));
        // The lists are compared in order, so a different sorting fails as well as a different
        // field.
        EXPECT_EQ(fromServer, fromFile);
        // Without this, a query that matched nothing in both stores would pass as agreement.
        EXPECT_FALSE(fromFile.isEmpty());
    }
    const auto due = [](PoolStore &store) {
        QStringList ids;
        // A day later, the ids must match in order too, because a limited request would otherwise
        // pick different proxies from each store.
        for (const PoolEntry &entry : store.dueForCheck(kNow + kDay, 100))
            ids.append(QString::number(entry.id));
        return ids;
    };
    EXPECT_EQ(due(*server), due(*file));
    for (const QString &source : { u"/lists/a.txt"_s, u"https://lists.example/b.txt"_s })
        EXPECT_EQ(server->proxiesOf(source), file->proxiesOf(source));
    // The size is asserted first because the next line indexes the second source, whose fetch time
    // must be the one given when its list was added.
    ASSERT_EQ(server->sources().size(), 2u);
    EXPECT_EQ(server->sources()[1].lastFetchedMs, kNow - 2 * kHour);
}

TargetResult targetOf(const QString &name, TargetVerdict verdict, int status, int totalMs)
{
    TargetResult target;
    target.name = name;
    target.verdict = verdict;
    // A verdict other than Reached gets Status as its reason, which fits the blocked shop answer
    // with its 403.
    target.reason = verdict == TargetVerdict::Reached ? TargetReason::None : TargetReason::Status;
    target.httpStatus = status;
    target.firstByteMs = totalMs / 2;
    target.totalMs = totalMs;
    return target;
}

// Three proxies checked with two target sites, from two vantages: the first reaches the shop
// from the east only, the second from both, the third fails and is asked for none.
std::vector<std::pair<qint64, CheckResult>> targetChecks(bool east)
{
    // Ids 1, 2 and 3 are fixed here, so the caller must have added exactly these proxies first to
    // a new pool. The shop answers 200 to the first proxy from the east and 403 from elsewhere;
    // that one difference is what separates the vantages in the listings.
    CheckResult first = resultOf(CheckStatus::Works, 80);
    first.targets = { targetOf(u"news"_s, TargetVerdict::Reached, 200, 90),
        targetOf(u"shop"_s, east ? TargetVerdict::Reached : TargetVerdict::Blocked,
            east ? 200 : 403, 120) };
    CheckResult second = resultOf(CheckStatus::Works, 60);
    second.targets = { targetOf(u"shop"_s, TargetVerdict::Reached, 200, 70) };
    return { { 1, first }, { 2, second }, { 3, resultOf(CheckStatus::Timeout) } };
}

QStringList addressesReaching(PoolStore &store, const QString &vantage, const QString &target)
{
    PoolQuery query;
    query.reached = target;
    QStringList addresses;
    // The time lies after the checks the callers record. Callers pass an empty vantage to ask
    // about the last result from anywhere.
    for (const PoolEntry &entry : store.entriesFrom(vantage, query, kNow + kHour))
        addresses.append(entry.record.address);
    // Sorted so that callers can compare addresses without depending on the order of the listing.
    addresses.sort();
    return addresses;
}

// Both stores keep each check's target sites and the last ones of each proxy, list by them
// (a server per vantage too), and a copy both ways keeps every one.
TEST_F(PgPoolTest, TargetResultsAreKeptListedAndCopied)
{
    QTemporaryDir dir;
    PoolError error;
    const std::unique_ptr<PoolFile> file = PoolFile::open(dir.filePath(u"pool.sqlite"_s), &error);
    ASSERT_TRUE(file) << described(error);
    const std::unique_ptr<PgPool> east = open(u"east"_s);
    const std::unique_ptr<PgPool> west = open(u"west"_s);
    ASSERT_TRUE(east && west);
    const std::vector<ProxyRecord> rows { proxy(u"10.4.0.1"_s), proxy(u"10.4.0.2"_s),
        proxy(u"10.4.0.3"_s) };
    ASSERT_TRUE(file->addProxies(rows, u"/l"_s, kNow));
    ASSERT_TRUE(east->addProxies(rows, u"/l"_s, kNow));
    ASSERT_EQ(east->dueForCheck(kNow, 10).size(), 3u);
    // The east has just taken all three, yet the west gets them as well, since a lease holds
    // within one vantage.
    ASSERT_EQ(west->dueForCheck(kNow, 10).size(), 3u);
    // The file takes both rounds itself, while the server gets the earlier one from the west and
    // the later one from the east. Both stores therefore end on the same last results and can be
    // held to the same expectations below.
    ASSERT_TRUE(file->recordChecks(targetChecks(false), kNow));
    ASSERT_TRUE(file->recordChecks(targetChecks(true), kNow + kMinute));
    ASSERT_TRUE(west->recordChecks(targetChecks(false), kNow));
    ASSERT_TRUE(east->recordChecks(targetChecks(true), kNow + kMinute));

    const CheckResult lastOfFirst = targetChecks(true)[0].second;
    for (PoolStore *store : std::initializer_list<PoolStore *> { file.get(), east.get() }) {
        const std::vector<PoolEntry> all = store->entries({}, kNow + kHour);
        ASSERT_EQ(all.size(), 3u);
        // The entry is looked up by id, as the order of the listing is not what is tested here.
        const auto first = std::find_if(
            all.begin(), all.end(), [](const PoolEntry &entry) { return entry.id == 1; });
        ASSERT_NE(first, all.end());
        EXPECT_EQ(first->record.result().targets, lastOfFirst.targets);
        EXPECT_EQ(addressesReaching(*store, {}, u"shop"_s),
            (QStringList { u"10.4.0.1"_s, u"10.4.0.2"_s }));
        EXPECT_EQ(addressesReaching(*store, {}, u"news"_s), (QStringList { u"10.4.0.1"_s }));
        // No check had a target of this name, so the filter must return nothing instead of
        // ignoring a name it does not know.
        EXPECT_EQ(addressesReaching(*store, {}, u"mail"_s), QStringList());
    }
    // The west's own last result has the shop blocked for the first proxy, even though the overall
    // last result, which came from the east, has it reached.
    EXPECT_EQ(addressesReaching(*east, u"west"_s, u"shop"_s), (QStringList { u"10.4.0.2"_s }));
    EXPECT_EQ(addressesReaching(*east, u"east"_s, u"shop"_s),
        (QStringList { u"10.4.0.1"_s, u"10.4.0.2"_s }));

    // The file's pool into a new database, and back into a new file.
    const std::optional<PoolDump> fromFile = file->dump();
    ASSERT_TRUE(fromFile);
    // open() below now reaches the new database, so the dump is loaded into a pool with nothing in
    // it.
    m_database = m_cluster->createDatabase();
    const std::unique_ptr<PgPool> copied = open();
    ASSERT_TRUE(copied && copied->load(*fromFile)) << described(copied->lastError());
    const std::optional<PoolDump> fromServer = copied->dump();
    ASSERT_TRUE(fromServer);
    // The second leg goes into a fresh file, and its dump is compared with the first file's, so a
    // loss in either direction shows.
    const std::unique_ptr<PoolFile> back = PoolFile::open(dir.filePath(u"back.sqlite"_s), &error);
    ASSERT_TRUE(back && back->load(*fromServer)) << described(back->lastError());
    const std::optional<PoolDump> again = back->dump();
    ASSERT_TRUE(again);
    // Three proxies in two rounds make six checks. The count is asserted before the loop so that a
    // shortened dump cannot pass by being compared over fewer rows.
    ASSERT_EQ(again->checks.size(), 6u);
    for (size_t i = 0; i < again->checks.size(); ++i)
        EXPECT_EQ(again->checks[i].result.targets, fromFile->checks[i].result.targets) << i;
    ASSERT_EQ(again->proxies.size(), 3u);
    for (size_t i = 0; i < again->proxies.size(); ++i)
        EXPECT_EQ(
            again->proxies[i].entry.record.result(), fromFile->proxies[i].entry.record.result())
            << i;
    EXPECT_EQ(
        addressesReaching(*back, {}, u"shop"_s), (QStringList { u"10.4.0.1"_s, u"10.4.0.2"_s }));
}

// A pool of the version before the target sites: a reader lists it as it is, leaving it so; a
// writer migrates it in place, its proxies and checks kept, and then keeps targets.
TEST_F(PgPoolTest, APoolWithoutTargetsIsReadAsItIsAndMigratedByAWriter)
{
    {
        // The block closes this pool before the SQL below changes its tables.
        const std::unique_ptr<PgPool> made = open();
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->addProxies({ proxy(u"10.5.0.1"_s) }, u"/l"_s, kNow));
        ASSERT_TRUE(made->recordChecks({ { 1, resultOf(CheckStatus::Works, 50) } }, kNow));
    }
    // Dropping the three columns and setting the version back to 1 gives the older layout with
    // real rows in it. The last statement returns no rows, so an empty string means that all of
    // them went through.
    ASSERT_EQ(
        sql(u"ALTER TABLE proxy DROP COLUMN targets; "
            u"ALTER TABLE proxy_vantage DROP COLUMN targets; "
            u"ALTER TABLE check_log DROP COLUMN targets; UPDATE korvel_pool SET version = 1"_s),
        QString());
    {
        const std::unique_ptr<PgPool> reader = open(u"here"_s, PoolAccess::ReadOnly);
        ASSERT_TRUE(reader);
        const std::vector<PoolEntry> listed = reader->entries({}, kNow);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].record.result().delayMs, 50);
        // Asking for a target in a pool without the column gives an empty list and not an error.
        EXPECT_EQ(addressesReaching(*reader, {}, u"shop"_s), QStringList());
        const std::optional<PoolDump> dumped = reader->dump();
        ASSERT_TRUE(dumped);
        EXPECT_EQ(dumped->checks.size(), 1u);
    }
    // The reader has come and gone, and the version must still be 1; it may only rise once a
    // writer opens the pool below.
    EXPECT_EQ(sql(u"SELECT version FROM korvel_pool"_s), u"1"_s);
    const std::unique_ptr<PgPool> writer = open();
    ASSERT_TRUE(writer);
    EXPECT_EQ(sql(u"SELECT version FROM korvel_pool"_s), QString::number(PgPool::kSchemaVersion));
    // The check recorded before the migration is still there, with null for the targets it never
    // had.
    EXPECT_EQ(sql(u"SELECT count(*) FROM check_log WHERE targets IS NULL"_s), u"1"_s);
    CheckResult reached = resultOf(CheckStatus::Works, 40);
    reached.targets = { targetOf(u"shop"_s, TargetVerdict::Reached, 200, 30) };
    // A day later the proxy is due again, so the migrated pool is shown to hand out work before it
    // stores a result with targets.
    ASSERT_EQ(writer->dueForCheck(kNow + kDay, 10).size(), 1u);
    ASSERT_TRUE(writer->recordChecks({ { 1, reached } }, kNow + kMinute));
    EXPECT_EQ(addressesReaching(*writer, u"here"_s, u"shop"_s), (QStringList { u"10.5.0.1"_s }));
}

// A database that is not a pool, or a pool of a newer build, is refused and left as it was.
TEST_F(PgPoolTest, WhatIsNotAPoolOfThisBuildIsRefusedAndLeftUntouched)
{
    // The reason is the error that opening must give, and the probe is SQL whose answer shows that
    // the refused attempt left the database alone.
    struct Case {
        const char *name;
        QString setUp; // after a pool was made, when makePool
        bool makePool;
        PoolAccess access;
        PoolErrorCode reason;
        QString probe; // still gives expected afterwards
        QString expected;
    };
    // The first and third probes count tables that a pool would have created, so 0 means that none
    // was made. The other two read back the very change that the set-up made, which a migration or
    // repair would have undone.
    const Case cases[] = {
        { "another program's tables", u"CREATE TABLE customers (id integer)"_s, false,
            PoolAccess::ReadWrite, PoolErrorCode::ForeignTables,
            u"SELECT count(*) FROM pg_tables WHERE tablename = 'korvel_pool'"_s, u"0"_s },
        { "a newer schema", u"UPDATE korvel_pool SET version = 7"_s, true, PoolAccess::ReadWrite,
            PoolErrorCode::NewerFormat, u"SELECT version FROM korvel_pool"_s, u"7"_s },
        { "a reader on an empty database", QString(), false, PoolAccess::ReadOnly,
            PoolErrorCode::EmptyDatabase,
            u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"_s, u"0"_s },
        { "a schema that lost a column", u"ALTER TABLE proxy DROP COLUMN exit_ip"_s, true,
            PoolAccess::ReadOnly, PoolErrorCode::ServerDamaged,
            u"SELECT count(*) FROM information_schema.columns WHERE column_name = 'exit_ip' "
            u"AND table_name = 'proxy'"_s,
            u"0"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A database for each case keeps one set-up from affecting the next.
        m_database = m_cluster->createDatabase();
        if (c.makePool) {
            // The pool is a temporary and closes within this statement, before the set-up SQL
            // alters its tables.
            ASSERT_TRUE(open());
        }
        if (!c.setUp.isEmpty()) {
            ASSERT_EQ(sql(c.setUp), QString());
        }
        PgPool::Options options;
        options.access = c.access;
        PoolError error;
        EXPECT_FALSE(PgPool::open(uri(), &error, options));
        EXPECT_EQ(error.code, c.reason) << described(error);
        if (c.reason == PoolErrorCode::NewerFormat) {
            // The error has to carry the version found in the table, the 7 written by the set-up.
            EXPECT_EQ(error.version, 7);
        }
        // Of these four cases, the flag is expected just for the database that holds another
        // program's tables.
        EXPECT_EQ(error.untouched, c.reason == PoolErrorCode::ForeignTables);
        EXPECT_EQ(sql(c.probe), c.expected);
    }
}

// Two checkers of one vantage share the due proxies; one that dies loses only its lease, and
// a checker from elsewhere checks them all for its own figures.
TEST_F(PgPoolTest, LeasesSplitTheDueProxiesAndExpire)
{
    const auto lease = std::chrono::minutes(2);
    // Two pools share the east vantage and so compete for the same leases; the west has its own.
    const std::unique_ptr<PgPool> a = open(u"east"_s, PoolAccess::ReadWrite, lease);
    const std::unique_ptr<PgPool> b = open(u"east"_s, PoolAccess::ReadWrite, lease);
    const std::unique_ptr<PgPool> west = open(u"west"_s, PoolAccess::ReadWrite, lease);
    ASSERT_TRUE(a && b && west);
    std::vector<ProxyRecord> rows;
    for (int i = 1; i <= 10; ++i)
        rows.push_back(proxy(u"10.1.0.%1"_s.arg(i)));
    ASSERT_TRUE(a->addProxies(rows, u"/list"_s, kNow));
    const auto ids = [](const std::vector<PoolEntry> &entries) {
        std::set<qint64> all;
        for (const PoolEntry &entry : entries)
            all.insert(entry.id);
        return all;
    };
    // The limit leaves 6 of the 10 proxies unleased, and b must get exactly those although it asks
    // for up to 100.
    const std::set<qint64> first = ids(a->dueForCheck(kNow, 4));
    const std::set<qint64> rest = ids(b->dueForCheck(kNow, 100));
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(rest.size(), 6u);
    std::vector<qint64> both;
    std::set_intersection(
        first.begin(), first.end(), rest.begin(), rest.end(), std::back_inserter(both));
    EXPECT_TRUE(both.empty());
    // After one of the two minutes, a is not given its own four again, nor the six that b holds.
    EXPECT_TRUE(a->dueForCheck(kNow + kMinute, 100).empty());
    EXPECT_EQ(ids(west->dueForCheck(kNow, 100)).size(), 10u);

    // b checks its share; a never comes back: its proxies go to b once the lease is over.
    std::vector<std::pair<qint64, CheckResult>> results;
    for (qint64 id : rest)
        results.emplace_back(id, resultOf(CheckStatus::Works, 50));
    ASSERT_TRUE(b->recordChecks(results, kNow + kMinute));
    // The six were checked just now and the other four are still leased to a until minute 2, so
    // nothing is left.
    EXPECT_TRUE(b->dueForCheck(kNow + kMinute, 100).empty());
    // At minute 3 the lease of a has run out, and its four proxies pass to b. The six that b
    // checked at minute 1 are not yet due again.
    EXPECT_EQ(ids(b->dueForCheck(kNow + 3 * kMinute, 100)), first);

    // A checker still at work renews its leases: they stay its own past the first expiry.
    ASSERT_TRUE(west->addProxies({ proxy(u"10.1.1.1"_s) }, u"/list"_s, kNow));
    // At minute 4, b holds the four proxies until minute 5, so the one that a gets is the newcomer
    // with id 11. Its lease would end at minute 6.
    ASSERT_EQ(a->dueForCheck(kNow + 4 * kMinute, 100).size(), 1u);
    // Renewed at minute 5, the two-minute lease now ends at minute 7.
    a->renewLeases(kNow + 5 * kMinute);
    // One second after the first expiry the proxy must still be withheld, and one second after the
    // renewed expiry it must be handed out. Other proxies may be in the answer too, so just id 11
    // is looked for.
    EXPECT_FALSE(ids(b->dueForCheck(kNow + 6 * kMinute + kSecond, 100)).contains(11));
    EXPECT_TRUE(ids(b->dueForCheck(kNow + 7 * kMinute + kSecond, 100)).contains(11));
}

// A listener hears the writes that turn a proxy working or not, or change what it works over,
// by the vantage's last result or the overall one; a check that changes neither is not heard.
TEST_F(PgPoolTest, WritesThatChangeTheWorkingSetAreHeard)
{
    const std::unique_ptr<PgPool> east = open(u"east"_s);
    const std::unique_ptr<PgPool> west = open(u"west"_s);
    ASSERT_TRUE(east && west);
    ASSERT_TRUE(east->addProxies({ proxy(u"10.1.0.1"_s) }, u"/list"_s, kNow));
    const std::vector<PoolEntry> due = east->dueForCheck(kNow, 10);
    ASSERT_EQ(due.size(), 1u);
    ASSERT_TRUE(west->dueForCheck(kNow, 10).size() == 1u);
    const std::unique_ptr<PoolChanges> changes = east->changes();
    // The listener has to be connected before the first write, or that change could go by unheard.
    ASSERT_TRUE(changes->wait(std::chrono::seconds(10))) << "the first wait connects";
    CheckResult overSocks = resultOf(CheckStatus::Works, 40);
    overSocks.protocols = { Protocol::Http, Protocol::Socks5 };
    struct Case {
        PgPool *writer;
        CheckResult result;
        bool heard;
        const char *what;
    };
    // The rows form one sequence, as each result is judged against those recorded before it. A
    // delay of 70 after 50 changes nothing, and Refused after Timeout is still not working. In the
    // last row the west has had no result before, and the overall one was a failure, so its
    // success changes both.
    const Case cases[] = {
        { east.get(), resultOf(CheckStatus::Refused), false, "never checked, then failed" },
        { east.get(), resultOf(CheckStatus::Works, 50), true, "turned working" },
        { east.get(), resultOf(CheckStatus::Works, 70), false, "works as before" },
        { east.get(), overSocks, true, "works over one more protocol" },
        { east.get(), resultOf(CheckStatus::Timeout), true, "stopped working" },
        { east.get(), resultOf(CheckStatus::Refused), false, "fails in another way" },
        { west.get(), resultOf(CheckStatus::Works, 60), true, "works from another vantage" },
    };
    // The time moves on a minute with every write, so that each result is later than the one
    // before.
    qint64 at = kNow;
    for (const Case &c : cases) {
        ASSERT_TRUE(c.writer->recordChecks({ { due[0].id, c.result } }, at += kMinute))
            << described(c.writer->lastError());
        // A wait for an expected change returns once it is heard, so 10 seconds is just an upper
        // limit. Silence has to be waited out in full, which is why it gets 300 milliseconds.
        EXPECT_EQ(
            changes->wait(c.heard ? std::chrono::seconds(10) : std::chrono::milliseconds(300)),
            c.heard)
            << c.what;
    }
    // A restart drops the listening connection: it is made again, and says a change may have
    // been missed; what changes afterwards is heard.
    ASSERT_TRUE(m_cluster->restart());
    // Up to 20 waits of half a second give the listener about 10 seconds to connect again and
    // report.
    bool again = false;
    for (int i = 0; i < 20 && !again; ++i)
        again = changes->wait(std::chrono::milliseconds(500));
    EXPECT_TRUE(again);
    // The first write may meet the connection the server dropped; the next makes it again.
    const auto write = [&](const CheckResult &result) {
        // at is captured by reference, so a second attempt also gets a later time than the first.
        return east->recordChecks({ { due[0].id, result } }, at += kMinute);
    };
    // The second write runs only if the first one failed. The east's last result is Refused
    // already, but the overall one is the west's success, so this write still turns the proxy from
    // working to not working and must be heard.
    ASSERT_TRUE(write(resultOf(CheckStatus::Refused)) || write(resultOf(CheckStatus::Refused)))
        << described(east->lastError());
    EXPECT_TRUE(changes->wait(std::chrono::seconds(10)));
}

// Each vantage has its own figures and last result; the overall ones take every check.
TEST_F(PgPoolTest, FiguresArePerVantageAndOverall)
{
    const std::unique_ptr<PgPool> east = open(u"east"_s);
    const std::unique_ptr<PgPool> west = open(u"west"_s);
    ASSERT_TRUE(east && west);
    ASSERT_TRUE(east->addProxies({ proxy(u"10.2.0.1"_s), proxy(u"10.2.0.2"_s) }, u"/l"_s, kNow));
    for (int round = 0; round < 3; ++round) {
        // The rounds lie at 0, 1 and 2 hours after kNow, far enough apart that both proxies are
        // due again each time, even the one failing from the west.
        const qint64 at = kNow + round * kHour;
        std::vector<std::pair<qint64, CheckResult>> fromEast, fromWest;
        for (const PoolEntry &entry : east->dueForCheck(at, 10))
            fromEast.emplace_back(entry.id, resultOf(CheckStatus::Works, 100));
        // The first proxy is blocked from the west.
        for (const PoolEntry &entry : west->dueForCheck(at, 10))
            fromWest.emplace_back(entry.id,
                entry.id == 1 ? resultOf(CheckStatus::Refused) : resultOf(CheckStatus::Works, 300));
        ASSERT_EQ(fromEast.size(), 2u);
        ASSERT_EQ(fromWest.size(), 2u);
        ASSERT_TRUE(east->recordChecks(fromEast, at));
        // One millisecond later than the east, so the order of the two checks in the overall
        // history is settled.
        ASSERT_TRUE(west->recordChecks(fromWest, at + 1));
    }
    const qint64 now = kNow + 3 * kHour;
    // A missing figure gives -1 and a missing entry -2, neither of which can be mistaken for a
    // real uptime between 0 and 1.
    const auto uptimeOf = [&](const std::vector<PoolEntry> &entries, qint64 id) {
        for (const PoolEntry &entry : entries) {
            if (entry.id == id)
                return entry.uptimeDay.value_or(-1);
        }
        return -2.0;
    };
    // The first proxy worked in 3 of 3 checks from the east and 0 of 3 from the west, which makes
    // 3 of 6, or 0.5, overall.
    EXPECT_EQ(uptimeOf(east->entriesFrom(u"east"_s, {}, now), 1), 1.0);
    EXPECT_EQ(uptimeOf(east->entriesFrom(u"west"_s, {}, now), 1), 0.0);
    EXPECT_EQ(uptimeOf(east->entries({}, now), 1), 0.5);
    PoolQuery working;
    working.workingOnly = true;
    EXPECT_EQ(east->entriesFrom(u"east"_s, working, now).size(), 2u);
    const std::vector<PoolEntry> fromWest = east->entriesFrom(u"west"_s, working, now);
    ASSERT_EQ(fromWest.size(), 1u);
    EXPECT_EQ(fromWest[0].id, 2);
    // The west measured 300 each time. If the east's checks at 100 were mixed in, the median would
    // be lower.
    EXPECT_EQ(fromWest[0].medianDelayMs, 300);
    EXPECT_EQ(east->vantages(), (QStringList { u"east"_s, u"west"_s }));
    // The west's failures back it off there only.
    EXPECT_TRUE(east->dueForCheck(now + 11 * kMinute, 10).size() == 2u);
    // The first proxy last failed from the west about 71 minutes before this and is still held
    // back after three failures in a row, so just the second is due. For the east, with three
    // successes, both are.
    EXPECT_EQ(west->dueForCheck(now + 11 * kMinute, 10).size(), 1u);
}

// Quotes, semicolons and backslashes in what the lists give are data, never SQL.
TEST_F(PgPoolTest, TextsFromTheListsAreStoredAsTheyAre)
{
    const std::unique_ptr<PgPool> pool = open();
    ASSERT_TRUE(pool);
    // Put into a statement as it stands, the quote would end the string and the rest would run as
    // SQL.
    const QString hostile = u"1.2.3.4'); DROP TABLE proxy; --"_s;
    // Besides quotes and a backslash, it holds braces and a comma, which have a meaning in
    // PostgreSQL's array literals, and $1, which is how a parameter is written.
    const QString password = u"\"\\{},'$1"_s;
    const QString source = u"/lists/it's \"here\"; DELETE FROM source"_s;
    ASSERT_TRUE(pool->addProxies(
        { proxy(hostile), withLogin(u"5.6.7.8"_s, u"o'neil"_s, password) }, source, kNow));
    const std::vector<PoolEntry> all = pool->entries({}, kNow);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].record.address, hostile);
    EXPECT_EQ(all[1].record.declaration().login->user, u"o'neil"_s);
    EXPECT_EQ(all[1].record.declaration().login->password, password);
    ASSERT_EQ(pool->sources().size(), 1u);
    EXPECT_EQ(pool->sources()[0].location, source);
    // This count comes over a separate connection and shows that the table still exists with both
    // rows.
    EXPECT_EQ(sql(u"SELECT count(*) FROM proxy"_s), u"2"_s);
}

// A server that is not there is said so; one that restarts is reconnected to, with what was
// written before it intact.
TEST_F(PgPoolTest, AServerGoneIsSaidAndOneRestartedIsReconnectedTo)
{
    const std::unique_ptr<PgPool> pool = open();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->addProxies({ proxy(u"10.3.0.1"_s) }, u"/l"_s, kNow));
    ASSERT_TRUE(m_cluster->restart());
    // The call that meets the dropped connection may fail; the next one reconnects.
    if (!pool->addProxies({ proxy(u"10.3.0.2"_s) }, u"/l"_s, kNow)) {
        // Whether this call fails depends on when the lost connection is noticed, so both outcomes
        // are accepted. If it does fail, the problem must be named as an unreachable server.
        EXPECT_EQ(pool->lastProblem(), PoolProblem::Unreachable);
    }
    ASSERT_TRUE(pool->addProxies({ proxy(u"10.3.0.3"_s) }, u"/l"_s, kNow))
        << described(pool->lastError());
    // The first and third proxies must be there. The second is there only if its write got
    // through, hence at least 2 and not an exact count.
    EXPECT_GE(pool->entries({}, kNow).size(), 2u);

    ASSERT_TRUE(m_cluster->stop());
    // With the server stopped there is nothing to reconnect to, so this write has to fail, unlike
    // the ones after the restart.
    EXPECT_FALSE(pool->addProxies({ proxy(u"10.3.0.4"_s) }, u"/l"_s, kNow));
    EXPECT_EQ(pool->lastProblem(), PoolProblem::Unreachable);
    PoolError error;
    // Opening a new pool has to report the missing server as well, through its own error argument.
    EXPECT_FALSE(PgPool::open(uri(), &error, {}));
    EXPECT_EQ(error.code, PoolErrorCode::ServerUnreachable) << described(error);
    // libpq's several lines ("... failed: ...", "Is the server running ...?") come as one.
    EXPECT_FALSE(error.detail.isEmpty());
    EXPECT_FALSE(error.detail.contains(u'\n')) << described(error);
}

} // namespace
} // namespace korvel::test

namespace korvel::test {
namespace {

// One checker reads the sources (every proxy known, its last sighting updated) while another
// writes results for the same proxies, in the opposite order: both go through, every time.
TEST_F(PgPoolTest, ASourceReadBesideResultsBeingWrittenGoesThrough)
{
    constexpr int kProxies = 4000;
    const std::unique_ptr<PgPool> reader = open(u"farm"_s);
    const std::unique_ptr<PgPool> checker = open(u"farm"_s);
    ASSERT_TRUE(reader && checker);
    std::vector<ProxyRecord> rows;
    for (int i = 0; i < kProxies; ++i)
        rows.push_back(proxy(u"10.6.%1.%2"_s.arg(i / 200).arg(i % 200)));
    ASSERT_TRUE(reader->addProxies(rows, u"/l"_s, kNow));
    // Turned round after the first insertion, so the ids follow one order and the later reads of
    // the source go through the rows in the other.
    std::reverse(rows.begin(), rows.end());
    // The counters are atomic because the thread below and the test body share them.
    std::atomic<bool> writing = true;
    std::atomic<int> readFailures = 0;
    std::atomic<int> reads = 0;
    // The thread works on reader alone and the body on checker alone, so it is the database that
    // the two meet in. Failures are counted and not asserted until the join, because leaving the
    // test with the thread still running would end the whole program.
    std::thread sources([&] {
        for (qint64 at = kNow; writing; at += kSecond, ++reads) {
            if (!reader->addProxies(rows, u"/l"_s, at))
                ++readFailures;
        }
    });
    int writeFailures = 0;
    PoolError why;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        // Each round lies a day after the last, which makes all 4000 proxies due again.
        std::vector<PoolEntry> due = checker->dueForCheck(kNow + round * kDay, kProxies);
        std::reverse(due.begin(), due.end());
        // Batches of 250 make 16 writes a round and 80 in all, which gives the source reads many
        // chances to overlap with one.
        for (size_t first = 0; first < due.size(); first += 250) {
            std::vector<std::pair<qint64, CheckResult>> results;
            for (size_t i = first; i < std::min(due.size(), first + 250); ++i)
                results.emplace_back(due[i].id, resultOf(CheckStatus::Works, 30));
            if (!checker->recordChecks(results, kNow + round * kDay + kMinute)) {
                ++writeFailures;
                // Copied right away, since later calls on the same pool may replace its last
                // error.
                why = checker->lastError();
            }
        }
    }
    // The thread loops until it sees this, so the join would not return without it.
    writing = false;
    sources.join();
    EXPECT_EQ(writeFailures, 0) << described(why);
    EXPECT_EQ(readFailures, 0) << described(reader->lastError());
    // If the thread had not finished a single read, the absence of failures would prove nothing.
    EXPECT_GT(reads, 0);
    // 5 rounds of 4000 make 20000 rows, so a batch lost without an error would show here.
    EXPECT_EQ(sql(u"SELECT count(*) FROM check_log"_s), QString::number(kRounds * kProxies));
}

// Checkers that lease and record at once, on threads of their own: no proxy is handed out
// twice in a round.
TEST_F(PgPoolTest, ConcurrentLeasesNeverOverlap)
{
    constexpr int kProxies = 150;
    {
        // This pool only fills the database and is closed before the checkers open theirs.
        const std::unique_ptr<PgPool> pool = open(u"farm"_s);
        ASSERT_TRUE(pool);
        std::vector<ProxyRecord> rows;
        for (int i = 0; i < kProxies; ++i)
            rows.push_back(proxy(u"10.4.%1.%2"_s.arg(i / 200).arg(i % 200)));
        ASSERT_TRUE(pool->addProxies(rows, u"/l"_s, kNow));
    }
    // One vantage for all four makes them rivals for the same leases, and a pool for each thread
    // means that none is shared between threads.
    std::vector<std::unique_ptr<PgPool>> checkers;
    for (int i = 0; i < 4; ++i)
        checkers.push_back(open(u"farm"_s));
    // Sized before the threads start, so each one appends to its own inner vector and no lock is
    // needed.
    std::vector<std::vector<qint64>> taken(checkers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < checkers.size(); ++i) {
        // i is captured by value; by reference, it would change under the thread as the loop goes
        // on.
        threads.emplace_back([&, i] {
            for (;;) {
                const std::vector<PoolEntry> due
                    = checkers[i]->dueForCheck(QDateTime::currentMSecsSinceEpoch(), 16);
                // An empty answer means that the remaining proxies are leased to others or were
                // just checked, so this thread has nothing more to do.
                if (due.empty())
                    return;
                std::vector<std::pair<qint64, CheckResult>> results;
                for (const PoolEntry &entry : due) {
                    taken[i].push_back(entry.id);
                    results.emplace_back(entry.id, resultOf(CheckStatus::Works, 10));
                }
                // Holding the leases for a moment makes the other threads ask while these proxies
                // are out and not yet recorded.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                checkers[i]->recordChecks(results, QDateTime::currentMSecsSinceEpoch());
            }
        });
    }
    // taken is read only after the joins, when no thread can still be writing to it.
    for (std::thread &thread : threads)
        thread.join();
    std::map<qint64, int> times;
    for (const auto &ids : taken)
        for (qint64 id : ids)
            ++times[id];
    // The size shows that no proxy was left out, and the loop below that none was handed out
    // twice. With 16 at most per request, the 150 proxies take at least 10 requests.
    EXPECT_EQ(times.size(), size_t(kProxies));
    for (const auto &[id, count] : times)
        EXPECT_EQ(count, 1) << "proxy " << id;
}

} // namespace
} // namespace korvel::test

namespace korvel::test {
namespace {

// A statement that waits past the server's time-out fails with that reason, and the connection
// goes on once the wait is over.
TEST_F(PgPoolTest, AStatementTimeOutIsSaidAndThePoolGoesOn)
{
    {
        // The schema and the proxy are put in place over a connection without the short time-out,
        // and this pool closes before the lock is taken.
        const std::unique_ptr<PgPool> pool = open();
        ASSERT_TRUE(pool);
        ASSERT_TRUE(pool->addProxies({ proxy(u"10.5.0.1"_s) }, u"/l"_s, kNow));
    }
    PgPool::Options options;
    options.vantage = u"here"_s;
    PoolError error;
    // The added parameter decodes to -c statement_timeout=300, which the server reads as
    // milliseconds. The URI already has parameters, so this one is joined with an ampersand.
    const std::unique_ptr<PgPool> pool
        = PgPool::open(uri() + u"&options=-c%20statement_timeout%3D300"_s, &error, options);
    ASSERT_TRUE(pool) << described(error);
    // Another program holds the table the round leases from.
    PGconn *holder = PQconnectdb(uri().toUtf8().constData());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    // The lock lasts as long as its transaction; without BEGIN there would be none to hold it.
    PQclear(PQexec(holder, "BEGIN"));
    // This mode conflicts with every other table lock, so even a plain read of the table has to
    // wait.
    PQclear(PQexec(holder, "LOCK TABLE proxy_vantage IN ACCESS EXCLUSIVE MODE"));
    // An empty list alone could also mean that nothing is due, so the error code below is what
    // tells the two apart.
    EXPECT_TRUE(pool->dueForCheck(kNow, 10).empty());
    EXPECT_EQ(pool->lastError().code, PoolErrorCode::StatementTimeout)
        << described(pool->lastError());
    PQclear(PQexec(holder, "COMMIT"));
    PQfinish(holder);
    // The same kNow is used again: the call that timed out must not have left a lease behind, nor
    // a transaction that blocks the connection.
    EXPECT_EQ(pool->dueForCheck(kNow, 10).size(), 1u) << described(pool->lastError());
    // A call that succeeds has to clear the earlier error, or callers could not tell an empty
    // answer from a failure.
    EXPECT_FALSE(pool->lastError().failed());
}

} // namespace
} // namespace korvel::test
