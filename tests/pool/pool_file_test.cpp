/*
 * Checks how a pool file is made, migrated or refused, and what PoolFile then reports: counts,
 * sources, uptime, median delay, due order and filtered lists. The file is the state that the
 * steps of a test share: RawDatabase writes or inspects it with plain SQL beneath PoolFile, and
 * contentsOf takes its bytes for comparison. Tests that build a history add the proxies first,
 * read their ids back through entries() and hand these to recordChecks(). Times are passed in as
 * numbers and not read from a clock, so spans and back-offs can be tested to the millisecond.
 */
#include "pool_test_support.h"

#include <QFile>

#include <map>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;

// The first schema as a version-1 build wrote it, kept here as such a file would hold it.
constexpr const char *kVersion1Schema = R"sql(
CREATE TABLE place (id INTEGER PRIMARY KEY, country TEXT NOT NULL, province TEXT NOT NULL,
  city TEXT NOT NULL, isp TEXT NOT NULL, UNIQUE (country, province, city, isp));
CREATE TABLE proxy (id INTEGER PRIMARY KEY, address TEXT NOT NULL, port TEXT NOT NULL,
  scheme TEXT NOT NULL DEFAULT '', user TEXT NOT NULL DEFAULT '',
  password TEXT NOT NULL DEFAULT '', form INTEGER NOT NULL DEFAULT 0,
  bracketed INTEGER NOT NULL DEFAULT 0, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,
  last_checked INTEGER NOT NULL DEFAULT 0, checks INTEGER NOT NULL DEFAULT 0,
  failures INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 0, delay_ms INTEGER,
  response_ms INTEGER, protocols INTEGER NOT NULL DEFAULT 0, http_ms INTEGER, https_ms INTEGER,
  socks4_ms INTEGER, socks5_ms INTEGER, http_status INTEGER NOT NULL DEFAULT 0,
  anonymity INTEGER NOT NULL DEFAULT 0, exit_ip TEXT NOT NULL DEFAULT '',
  place INTEGER REFERENCES place (id), exit_place INTEGER REFERENCES place (id),
  UNIQUE (address, port, scheme, user, password));
CREATE INDEX proxy_by_last_checked ON proxy (last_checked);
CREATE TABLE check_log (id INTEGER PRIMARY KEY,
  proxy INTEGER NOT NULL REFERENCES proxy (id) ON DELETE CASCADE, at INTEGER NOT NULL,
  status INTEGER NOT NULL, delay_ms INTEGER, response_ms INTEGER, protocols INTEGER NOT NULL,
  http_ms INTEGER, https_ms INTEGER, socks4_ms INTEGER, socks5_ms INTEGER,
  http_status INTEGER NOT NULL, anonymity INTEGER NOT NULL, exit_ip TEXT NOT NULL,
  place INTEGER REFERENCES place (id), exit_place INTEGER REFERENCES place (id));
CREATE INDEX check_figures ON check_log (proxy, at, status, delay_ms);
CREATE INDEX check_by_time ON check_log (at);
CREATE TABLE source (id INTEGER PRIMARY KEY, location TEXT NOT NULL UNIQUE,
  last_fetched INTEGER NOT NULL DEFAULT 0);
CREATE TABLE listing (source INTEGER NOT NULL REFERENCES source (id) ON DELETE CASCADE,
  proxy INTEGER NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  PRIMARY KEY (source, proxy)) WITHOUT ROWID;
PRAGMA application_id = 1263687244;
PRAGMA user_version = 1;
)sql";

// An empty array stands both for an empty file and for one that cannot be opened. Callers compare
// two readings of the same path, taken before and after the step under test.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keyed by address alone, though a proxy is told apart by port and login too: of several entries
// with one address, emplace keeps the first, so the order of the list decides which one a test
// sees.
std::map<QString, PoolEntry> byAddress(std::vector<PoolEntry> entries)
{
    std::map<QString, PoolEntry> found;
    // The key is copied from the entry before the entry is moved: the map's pair builds its first
    // member, then its second.
    for (PoolEntry &entry : entries)
        found.emplace(entry.record.address, std::move(entry));
    return found;
}

// Keeps the order of the entries, so a comparison with a list of names checks the ranking as well
// as the selection.
QStringList addressesOf(const std::vector<PoolEntry> &entries)
{
    QStringList addresses;
    for (const PoolEntry &entry : entries)
        addresses << entry.record.address;
    return addresses;
}

using SchemaTest = PoolFixture;

TEST_F(SchemaTest, NewFileIsTheCurrentVersionInWalModeAndOpensAgain)
{
    // The returned pool is a temporary and is closed at the end of this statement, before the raw
    // connection opens. WAL mode is stored in the file itself, so the second connection can still
    // read it.
    ASSERT_TRUE(openPool());
    {
        RawDatabase raw(path());
        EXPECT_EQ(raw.number("PRAGMA user_version"), PoolFile::kSchemaVersion);
        EXPECT_EQ(raw.value("PRAGMA journal_mode"), u"wal"_s);
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), u"ok"_s);
    }
    EXPECT_TRUE(openPool());
}

TEST_F(SchemaTest, VersionOneFileIsMigratedWithItsProxiesAndChecks)
{
    {
        RawDatabase raw(path());
        // The schema script sets application_id and user_version itself, so the file passes for a
        // version-1 pool when openPool() meets it. The block closes this connection before the
        // migration starts.
        raw.execute(kVersion1Schema);
        raw.execute("INSERT INTO place VALUES (1, '中国', '广东', '深圳', '电信');"
                    "INSERT INTO proxy (id, address, port, scheme, user, password, form, "
                    "first_seen, last_seen, last_checked, checks, failures, status, delay_ms, "
                    "protocols, place) VALUES "
                    "(1, '10.0.0.1', '8080', '', '', '', 0, 100, 200, 0, 0, 0, 0, NULL, 0, NULL),"
                    "(2, '10.0.0.2', '1080', 'socks5', 'me', 'secret', 1, 100, 300, 1000000, "
                    "3, 2, 7, NULL, 0, 1),"
                    "(3, '10.0.0.3', '3128', '', '', '', 0, 100, 300, 2000000, 1, 0, 2, 150, "
                    "1, 1);"
                    "INSERT INTO check_log (proxy, at, status, delay_ms, protocols, http_status, "
                    "anonymity, exit_ip, place) VALUES "
                    "(2, 1000000, 7, NULL, 0, 0, 0, '', 1), (3, 2000000, 2, 150, 1, 0, 0, '', 1);");
    }
    // A base of one minute, capped at 64 times that. The rests expected below are multiples of
    // this base.
    const BackOff backOff { std::chrono::minutes(1), 64 };
    const std::unique_ptr<PoolFile> pool = openPool(backOff);
    ASSERT_TRUE(pool);
    {
        RawDatabase raw(path());
        EXPECT_EQ(raw.number("PRAGMA user_version"), PoolFile::kSchemaVersion);
        EXPECT_EQ(raw.number("SELECT count(*) FROM check_log"), 2);
    }
    std::map<QString, PoolEntry> found = byAddress(pool->entries({}, 2'000'000));
    ASSERT_EQ(found.size(), 3u);
    const PoolEntry &failing = found.at(u"10.0.0.2"_s);
    // The log holds a single row for this proxy, yet 3 checks and 2 failures are expected: both
    // counts have to come from the proxy's own row, and a migration that recounted the log would
    // lose them.
    EXPECT_EQ(failing.consecutiveFailures, 2);
    EXPECT_EQ(failing.checks, 3);
    EXPECT_EQ(failing.record.declaration().scheme, u"socks5"_s);
    // The parentheses are needed: the preprocessor does not treat braces as grouping, so the comma
    // inside them would otherwise split the macro's argument in two. The QStringList values below
    // are wrapped for the same reason.
    EXPECT_EQ(failing.record.declaration().login, (ProxyLogin { u"me"_s, u"secret"_s }));
    EXPECT_EQ(failing.record.result().status, CheckStatus::Timeout);
    const PoolEntry &working = found.at(u"10.0.0.3"_s);
    EXPECT_EQ(working.record.result().location.city, u"深圳"_s);
    // Its one logged check lies exactly at the time asked about, 2,000,000, and still counts: 1 of
    // 1 works, and the median of one delay is that delay.
    EXPECT_EQ(working.medianDelayMs, 150);
    EXPECT_EQ(working.uptimeHour, 1.0);

    // The back-off of the old checks carries over: two failures wait 4 × base after the last.
    const auto dueAt = [&](qint64 now) { return addressesOf(pool->dueForCheck(now, 10)); };
    EXPECT_EQ(dueAt(1'000'000 + 4 * kMinute - 1), (QStringList { u"10.0.0.1"_s }));
    EXPECT_EQ(
        dueAt(2'000'000 + kMinute), (QStringList { u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3"_s }));

    // The migrated file keeps target sites with its checks from now on.
    EXPECT_TRUE(working.record.result().targets.empty());
    // One target is reached and one fails, so that the filter below has a name it must match and a
    // name it must not match although the check did record it.
    CheckResult reached = resultOf(CheckStatus::Works, 90);
    reached.targets = { { u"shop"_s, TargetVerdict::Reached, TargetReason::None, 200, 40, 80 },
        { u"wiki"_s, TargetVerdict::Failed, TargetReason::Timeout, 0, std::nullopt,
            std::nullopt } };
    // The entry in the map is a snapshot and does not follow this call, so the lines below ask the
    // pool again.
    ASSERT_TRUE(pool->recordChecks({ { working.id, reached } }, 2'100'000));
    PoolQuery shop;
    shop.reached = u"shop"_s;
    const std::vector<PoolEntry> reaching = pool->entries(shop, 2'100'000);
    ASSERT_EQ(reaching.size(), 1u);
    EXPECT_EQ(reaching[0].record.result().targets, reached.targets);
    // A target counts as reached by its verdict, not by being present in the result.
    shop.reached = u"wiki"_s;
    EXPECT_TRUE(pool->entries(shop, 2'100'000).empty());
    RawDatabase raw(path());
    // The two migrated log rows keep NULL in the new column; only the check recorded just now
    // fills it.
    EXPECT_EQ(raw.number("SELECT count(*) FROM check_log WHERE targets IS NOT NULL"), 1);
}

// A reader changes nothing: a file of the version before the target sites is listed and copied
// out as it is, with none.
TEST_F(SchemaTest, AReaderListsAVersionTwoFileAsItIs)
{
    {
        RawDatabase raw(path());
        raw.execute(kVersion1Schema);
        // Turns the version-1 tables into version 2: next_check is added and the index on
        // last_checked gives way to one on both columns. The version number has to be set after
        // the schema script, which ends by setting it to 1.
        raw.execute("ALTER TABLE proxy ADD COLUMN next_check INTEGER NOT NULL DEFAULT 0;"
                    "DROP INDEX proxy_by_last_checked;"
                    "CREATE INDEX proxy_due ON proxy (last_checked, next_check);"
                    "PRAGMA user_version = 2;");
        raw.execute("INSERT INTO proxy (id, address, port, first_seen, last_seen, last_checked, "
                    "checks, status, delay_ms, protocols) VALUES "
                    "(1, '10.0.0.1', '8080', 100, 200, 1000000, 1, 2, 70, 1);"
                    "INSERT INTO check_log (proxy, at, status, delay_ms, protocols, http_status, "
                    "anonymity, exit_ip) VALUES (1, 1000000, 2, 70, 1, 0, 0, '');");
    }
    // Read once the raw connection is closed, so the bytes include all it wrote. The second
    // reading likewise waits until the reader is gone.
    const QByteArray before = contentsOf(path());
    {
        PoolError error;
        const std::unique_ptr<PoolFile> reader
            = PoolFile::open(path(), &error, {}, PoolAccess::ReadOnly);
        ASSERT_TRUE(reader) << described(error);
        const std::vector<PoolEntry> listed = reader->entries({}, 2'000'000);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].record.result().delayMs, 70);
        PoolQuery shop;
        shop.reached = u"shop"_s;
        // The tables built above have no targets column, so the filter must cope with its absence
        // and match nothing.
        EXPECT_TRUE(reader->entries(shop, 2'000'000).empty());
        // The dump has to read the old columns too: an empty optional would mean that it failed,
        // which is not the same as a dump without checks.
        const std::optional<PoolDump> dumped = reader->dump();
        ASSERT_TRUE(dumped) << described(reader->lastError());
        EXPECT_EQ(dumped->checks.size(), 1u);
    }
    EXPECT_EQ(contentsOf(path()), before);
}

// One file that must not be opened as a pool: make writes it at the given path, and reason is the
// code that open() has to report for it.
struct Refusal {
    const char *name;
    std::function<void(const QString &path)> make;
    PoolErrorCode reason;
};

class RefusalTest : public PoolFixture, public ::testing::WithParamInterface<Refusal> { };

// The pool is opened with the right to write, so a migration or a switch of journal mode would
// show in the bytes. Equal contents mean that the refusal came before any change to the file.
TEST_P(RefusalTest, FileIsRefusedWithItsReasonAndLeftAsItWas)
{
    GetParam().make(path());
    const QByteArray before = contentsOf(path());
    PoolError error;
    EXPECT_FALSE(PoolFile::open(path(), &error));
    EXPECT_EQ(error.code, GetParam().reason) << described(error);
    EXPECT_EQ(contentsOf(path()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalTest,
    ::testing::Values(Refusal { "Newer",
                          [](const QString &path) {
                              RawDatabase raw(path);
                              raw.execute(kVersion1Schema);
                              // The tables are still those of version 1, so the number alone must
                              // cause the refusal. It has to stay above PoolFile::kSchemaVersion:
                              // once the schema reaches 4, this case needs a higher one.
                              raw.execute("PRAGMA user_version = 4");
                          },
                          PoolErrorCode::NewerFormat },
        Refusal { "NotSqlite",
            [](const QString &path) {
                QFile file(path);
                // A failed ASSERT returns from this lambda only, and the test body would carry on
                // after make().
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // A line of a proxy list followed by filler, 8205 bytes in all: enough for a
                // database header, but without the signature that SQLite expects at the start.
                file.write(QByteArray(8192, 'x').prepend("1.2.3.4:8080\n"));
            },
            PoolErrorCode::NotSqlite },
        Refusal { "OtherDatabase",
            [](const QString &path) {
                RawDatabase raw(path);
                // A sound SQLite database whose application_id stays at its default of 0. Its
                // table is what sets it apart from a new, empty file that could still become a
                // pool.
                raw.execute("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')");
            },
            PoolErrorCode::NotAPool }),
    [](const auto &info) { return std::string(info.param.name); });

using AddTest = PoolFixture;

TEST_F(AddTest, CountsNewAndKnownProxiesAndNotesTheirSources)
{
    const std::unique_ptr<PoolFile> pool = openPool();
    ASSERT_TRUE(pool);
    // The third row repeats the first within one call and counts as known: 2 added, 1 known.
    const auto added
        = pool->addProxies({ proxy(u"10.0.0.1"_s), proxy(u"10.0.0.2"_s), proxy(u"10.0.0.1"_s) },
            u"a.txt"_s, kNow - kDay);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->added, 2);
    EXPECT_EQ(added->known, 1);
    const auto again = pool->addProxies(
        { proxy(u"10.0.0.2"_s), proxy(u"10.0.0.3"_s), proxy(u"10.0.0.2"_s, u"3128"_s) },
        u"https://lists.example/b.txt"_s, kNow);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added, 2);
    EXPECT_EQ(again->known, 1);

    std::map<QString, PoolEntry> found = byAddress(pool->entries({}, kNow));
    EXPECT_EQ(found.at(u"10.0.0.1"_s).lastSeenMs, kNow - kDay);
    // Two entries have this address; the map holds the one listed first, which is the one added a
    // day earlier. Its first sighting stays while its last one moves on.
    EXPECT_EQ(found.at(u"10.0.0.2"_s).firstSeenMs, kNow - kDay);
    EXPECT_EQ(found.at(u"10.0.0.2"_s).lastSeenMs, kNow);
    EXPECT_EQ(found.at(u"10.0.0.3"_s).firstSeenMs, kNow);
    // Zero stands for a proxy that was never checked.
    EXPECT_EQ(found.at(u"10.0.0.3"_s).lastCheckedMs, 0);

    const std::vector<PoolFile::Source> sources = pool->sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].location, u"a.txt"_s);
    EXPECT_EQ(sources[0].lastFetchedMs, kNow - kDay);
    EXPECT_EQ(sources[1].lastFetchedMs, kNow);
    // The repeated row is linked to its source once, so three rows give two proxies.
    EXPECT_EQ(pool->proxiesOf(u"a.txt"_s).size(), 2u);
    const std::vector<qint64> second = pool->proxiesOf(u"https://lists.example/b.txt"_s);
    EXPECT_EQ(second.size(), 3u);
    EXPECT_TRUE(std::count(second.begin(), second.end(), found.at(u"10.0.0.2"_s).id));

    // A later fetch of the first source moves its time on.
    ASSERT_TRUE(pool->addProxies({}, u"a.txt"_s, kNow + kHour));
    // A fetch that brings no proxies still counts as a fetch, and the source keeps its place in
    // the list.
    EXPECT_EQ(pool->sources()[0].lastFetchedMs, kNow + kHour);
}

ProxyRecord declared(const QString &address, const QString &port, ProxyDeclaration declaration)
{
    ProxyRecord record(address, port);
    record.setDeclaration(std::move(declaration));
    return record;
}

TEST_F(AddTest, LoginsAndLineFormsAreKeptAndALoginMakesAProxyOfItsOwn)
{
    // All five rows are separate proxies: the first two differ only in the password, and the last
    // shares their address and port but has neither scheme nor login. The first password contains
    // the characters that delimit a login in a URL, so it shows whether the parts are stored
    // unaltered.
    const std::vector<ProxyRecord> rows {
        declared(u"10.0.0.1"_s, u"1080"_s,
            { LineForm::Url, false, u"socks5h"_s, ProxyLogin { u"user"_s, u"p:w@d%"_s } }),
        declared(u"10.0.0.1"_s, u"1080"_s,
            { LineForm::Url, false, u"socks5h"_s, ProxyLogin { u"user"_s, u"other"_s } }),
        declared(u"10.0.0.2"_s, u"8080"_s,
            { LineForm::LoginLast, false, {}, ProxyLogin { u"用户"_s, u"密码"_s } }),
        declared(u"::1"_s, u"3128"_s, { LineForm::Plain, true, {}, std::nullopt }),
        proxy(u"10.0.0.1"_s, u"1080"_s),
    };
    {
        const std::unique_ptr<PoolFile> pool = openPool();
        ASSERT_TRUE(pool);
        const auto counts = pool->addProxies(rows, u"list"_s, kNow);
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->added, 5);
    }
    // Opened anew after the first pool was closed, so the rows compared below come from the file
    // and not from memory.
    const std::unique_ptr<PoolFile> pool = openPool();
    ASSERT_TRUE(pool);
    std::vector<PoolEntry> entries = pool->entries({}, kNow);
    ASSERT_EQ(entries.size(), rows.size());
    // Proxies that were never checked are listed in the order they were added, which lets row i be
    // compared with entry i.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].record.address, rows[i].address);
        EXPECT_EQ(entries[i].record.port, rows[i].port);
        EXPECT_EQ(entries[i].record.declaration(), rows[i].declaration());
    }
}

// A check made age milliseconds before kNow. Histories list the oldest first, since they are
// recorded in that order.
struct HistoryCheck {
    qint64 age;
    CheckStatus status;
    std::optional<int> delayMs;
};

// An empty uptime means that the span holds no check at all, while 0.0 means that it holds checks
// and none worked. The median is empty when no working check from the last week remains.
struct FiguresCase {
    const char *name;
    std::vector<HistoryCheck> history;
    std::optional<double> hour, day, week;
    std::optional<int> median;
};

class FiguresTest : public PoolFixture, public ::testing::WithParamInterface<FiguresCase> { };

TEST_P(FiguresTest, UptimePerSpanAndMedianDelayComeFromTheHistory)
{
    const FiguresCase &c = GetParam();
    const std::unique_ptr<PoolFile> pool = openPool();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->addProxies({ proxy(u"10.0.0.1"_s) }, u"list"_s, kNow - 30 * kDay));
    const qint64 id = pool->entries({}, kNow).at(0).id;
    int failures = 0;
    for (const HistoryCheck &check : c.history) {
        ASSERT_TRUE(pool->recordChecks(
            { { id, resultOf(check.status, check.delayMs) } }, kNow - check.age));
        // Works out the expected series beside the pool: a check that works sets it to 0, any
        // other status adds one.
        failures = check.status == CheckStatus::Works ? 0 : failures + 1;
    }
    const PoolEntry entry = pool->entries({}, kNow).at(0);
    EXPECT_EQ(entry.uptimeHour, c.hour);
    EXPECT_EQ(entry.uptimeDay, c.day);
    EXPECT_EQ(entry.uptimeWeek, c.week);
    EXPECT_EQ(entry.medianDelayMs, c.median);
    // Counts the whole history, including checks too old for any of the spans.
    EXPECT_EQ(entry.checks, int(c.history.size()));
    EXPECT_EQ(entry.consecutiveFailures, failures);
    EXPECT_EQ(entry.firstSeenMs, kNow - 30 * kDay);
    EXPECT_EQ(entry.lastCheckedMs, c.history.empty() ? 0 : kNow - c.history.back().age);
}

constexpr CheckStatus W = CheckStatus::Works;
constexpr CheckStatus F = CheckStatus::Timeout;

// In SpansDiffer the hour holds two checks that work, the day 2 of 4 and the week 4 of 6; the
// working delays 50, 60, 90 and 110 have the median (60 + 90) / 2 = 75. The last case has 3 of 5
// working, so 0.6, and the median of 100, 200 and 300 is 200; with the failures' 5 and 1 it would
// be 100. A check exactly one hour old is outside the hour but inside the day.
INSTANTIATE_TEST_SUITE_P(Histories, FiguresTest,
    ::testing::Values(FiguresCase { "NeverChecked", {}, {}, {}, {}, {} },
        FiguresCase { "AllRecentWork",
            { { 30 * kMinute, W, 100 }, { 10 * kMinute, W, 300 }, { kMinute, W, 200 } }, 1.0, 1.0,
            1.0, 200 },
        FiguresCase { "SpansDiffer",
            { { 3 * kDay, W, 50 }, { 2 * kDay, W, 60 }, { 5 * kHour, F, {} }, { 2 * kHour, F, {} },
                { 30 * kMinute, W, 90 }, { 10 * kMinute, W, 110 } },
            1.0, 0.5, 4.0 / 6, 75 },
        FiguresCase { "OlderThanAWeekCountsForNothing",
            { { 8 * kDay, W, 10 }, { 2 * kHour, F, {} } }, {}, 0.0, 0.0, {} },
        FiguresCase { "AnHourOldIsOutsideTheHour", { { kHour, W, 10 } }, {}, 1.0, 1.0, 10 },
        FiguresCase { "FailedChecksDelaysAreNotInTheMedian",
            { { 50 * kMinute, W, 300 }, { 40 * kMinute, CheckStatus::HttpError, 5 },
                { 30 * kMinute, W, 100 }, { 20 * kMinute, W, 200 },
                { 10 * kMinute, CheckStatus::ContentMismatch, 1 } },
            0.6, 0.6, 0.6, 200 }),
    [](const auto &info) { return std::string(info.param.name); });

using DueTest = PoolFixture;

TEST_F(DueTest, NeverCheckedFirstThenTheLongestUncheckedWhoseBackOffHasPassed)
{
    // With a base of 10 minutes, a proxy that works rests 10 minutes, one failure makes it 20,
    // three make it 80, and the cap is 640.
    const std::unique_ptr<PoolFile> pool = openPool({ std::chrono::minutes(10), 64 });
    ASSERT_TRUE(pool);
    const QStringList names { u"works"_s, u"failed-once"_s, u"failed-3"_s, u"never-1"_s,
        u"failed-10"_s, u"never-2"_s, u"worked-earlier"_s };
    std::vector<ProxyRecord> rows;
    for (const QString &name : names)
        rows.push_back(proxy(name));
    ASSERT_TRUE(pool->addProxies(rows, u"list"_s, kNow - kDay));
    std::map<QString, qint64> id;
    for (const PoolEntry &entry : pool->entries({}, kNow))
        id[entry.record.address] = entry.id;

    const qint64 t0 = kNow;
    // at() throws on a name that was not added, where operator[] would quietly insert id 0.
    const auto record = [&](const QString &name, CheckStatus status, qint64 at) {
        ASSERT_TRUE(pool->recordChecks({ { id.at(name), resultOf(status, 100) } }, at));
    };
    record(u"worked-earlier"_s, W, t0 - 30 * kMinute);
    // Ten failures a minute apart, from t0 - 9 minutes up to t0, oldest first. This series and the
    // next both end at t0, so the rests of all but worked-earlier count from the same moment.
    for (int k = 10; k > 0; --k)
        record(u"failed-10"_s, F, t0 - (k - 1) * kMinute);
    for (int k = 3; k > 0; --k)
        record(u"failed-3"_s, F, t0 - (k - 1) * kMinute);
    record(u"works"_s, W, t0);
    record(u"failed-once"_s, F, t0);

    const auto dueAt
        = [&](qint64 now, int limit = 100) { return addressesOf(pool->dueForCheck(now, limit)); };
    // The limit cuts the list after it is ordered: of the two proxies never checked, the one added
    // first is left.
    EXPECT_EQ(dueAt(t0, 1), (QStringList { u"never-1"_s }));
    // worked-earlier has been due since t0 - 20 minutes and works since t0 + 10; failed-once has
    // to wait until t0 + 20.
    EXPECT_EQ(dueAt(t0 + 15 * kMinute),
        (QStringList { u"never-1"_s, u"never-2"_s, u"worked-earlier"_s, u"works"_s }));
    // Checked at the same time, the one that worked rests less and is due first.
    EXPECT_EQ(dueAt(t0 + 25 * kMinute).mid(2),
        (QStringList { u"worked-earlier"_s, u"works"_s, u"failed-once"_s }));
    // The five are the two never checked, worked-earlier, works and failed-once. failed-3 joins
    // them at exactly 80 minutes, so the end of a rest is inclusive.
    EXPECT_EQ(dueAt(t0 + 80 * kMinute - 1).size(), 5);
    EXPECT_EQ(dueAt(t0 + 80 * kMinute).size(), 6);
    // Ten failures wait 2^10 × base, capped at 64 × base.
    EXPECT_FALSE(dueAt(t0 + 640 * kMinute - 1).contains(u"failed-10"_s));
    EXPECT_TRUE(dueAt(t0 + 640 * kMinute).contains(u"failed-10"_s));

    // A success ends the series: the next rest is the base period again.
    record(u"failed-3"_s, W, t0 + 100 * kMinute);
    const auto entries = byAddress(pool->entries({}, t0 + 100 * kMinute));
    EXPECT_EQ(entries.at(u"failed-3"_s).consecutiveFailures, 0);
    EXPECT_EQ(entries.at(u"failed-10"_s).consecutiveFailures, 10);
    // The rest is counted from the new check: 100 + 10 minutes, not the 80 that three failures had
    // earned.
    EXPECT_FALSE(dueAt(t0 + 110 * kMinute - 1).contains(u"failed-3"_s));
    EXPECT_TRUE(dueAt(t0 + 110 * kMinute).contains(u"failed-3"_s));
}

struct QueryCase {
    const char *name;
    PoolQuery query;
    QStringList expected;
};

class QueryTest : public PoolFixture, public ::testing::WithParamInterface<QueryCase> { };

TEST_P(QueryTest, FiltersOnTheLastResultAndTheDaysUptimeBestFirst)
{
    const std::unique_ptr<PoolFile> pool = openPool();
    ASSERT_TRUE(pool);
    // Added in an order that differs from every expected list of several names, so a query that
    // merely returned the order of adding would not pass.
    const QStringList names { u"never"_s, u"half"_s, u"dead"_s, u"slower"_s, u"best"_s };
    std::vector<ProxyRecord> rows;
    for (const QString &name : names)
        rows.push_back(proxy(name));
    ASSERT_TRUE(pool->addProxies(rows, u"list"_s, kNow - kDay));
    std::map<QString, qint64> id;
    for (const PoolEntry &entry : pool->entries({}, kNow))
        id[entry.record.address] = entry.id;
    const auto works = [](ProtocolSet protocols, Anonymity anonymity, int delay) {
        CheckResult result = resultOf(W, delay);
        result.protocols = protocols;
        result.anonymity = anonymity;
        return result;
    };
    // Together with the second batch this gives the day's uptimes: half 1 of 2, dead 0 of 1, best
    // 2 of 2 and slower 1 of 1, while never has none.
    ASSERT_TRUE(pool->recordChecks(
        { { id[u"half"_s], resultOf(F) }, { id[u"dead"_s], resultOf(CheckStatus::Refused) },
            { id[u"best"_s], works({ Protocol::Http }, Anonymity::Elite, 90) } },
        kNow - 2 * kHour));
    // These become the last results that the filters look at. half has the shortest delay, 50, but
    // is listed after slower because its uptime is lower; best and slower tie at 1.0, and the
    // faster one leads.
    ASSERT_TRUE(pool->recordChecks(
        { { id[u"half"_s], works({ Protocol::Http }, Anonymity::Transparent, 50) },
            { id[u"slower"_s], works({ Protocol::Https }, Anonymity::Anonymous, 200) },
            { id[u"best"_s], works({ Protocol::Http, Protocol::Socks5 }, Anonymity::Elite, 110) } },
        kNow - kHour / 2));

    EXPECT_EQ(addressesOf(pool->entries(GetParam().query, kNow)), GetParam().expected);
}

// The queries are filled by position: least uptime, protocol, anonymity, working only, and a last
// field left empty. The least uptime is inclusive, as half passes 0.5 with exactly 0.5. A bound of
// 0.0 still differs from no bound: it keeps dead, which has a failed check, and drops never, which
// has no uptime to compare.
INSTANTIATE_TEST_SUITE_P(Queries, QueryTest,
    ::testing::Values(QueryCase { "Everything", {},
                          { u"best"_s, u"slower"_s, u"half"_s, u"dead"_s, u"never"_s } },
        QueryCase {
            "WorkingOnly", { {}, {}, {}, true, {} }, { u"best"_s, u"slower"_s, u"half"_s } },
        QueryCase { "Socks5", { {}, Protocol::Socks5, {}, false, {} }, { u"best"_s } },
        QueryCase { "Http", { {}, Protocol::Http, {}, false, {} }, { u"best"_s, u"half"_s } },
        QueryCase { "Elite", { {}, {}, Anonymity::Elite, false, {} }, { u"best"_s } },
        QueryCase { "Uptime90", { 0.9, {}, {}, false, {} }, { u"best"_s, u"slower"_s } },
        QueryCase { "UptimeZeroNeedsChecks", { 0.0, {}, {}, false, {} },
            { u"best"_s, u"slower"_s, u"half"_s, u"dead"_s } },
        QueryCase { "UptimeAndProtocol", { 0.5, Protocol::Http, {}, false, {} },
            { u"best"_s, u"half"_s } }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace korvel::test
