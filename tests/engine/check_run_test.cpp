#include "engine/check_run.h"
#include "http_run_config.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "local_servers.h"
#include "wait_for.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The lookup service answers with the (still encoded) address as the city, so that every row
// can be checked to hold its own result.
LookupReply cityIsTheAddress(const std::string &ip)
{
    return LookupReply { R"({"country":"\u4e2d\u56fd","province":"P","city":")" + ip
        + R"(","isp":"I"})" };
}

// Accepts digits followed by " ms", as in "23 ms"; an empty cell does not match.
bool isDelay(const QString &text)
{
    static const QRegularExpression pattern(u"^\\d+ ms$"_s);
    return pattern.match(text).hasMatch();
}

class CheckRunTest : public ::testing::Test {
protected:
    CheckRunTest()
        : lookup(cityIsTheAddress), progress(&run, &CheckRun::progressChanged),
          testing(&run, &CheckRun::testingChanged)
    {
        QObject::connect(&run, &CheckRun::resultsReady,
            [this](const ResultBatch &results) { table.setResults(results); });
    }

    RunConfig config(int threads, std::chrono::milliseconds timeout = 3s) const
    {
        return httpRunConfig(threads, timeout, page.hostPort(), lookup.hostPort(), {});
    }

    void addRow(const QString &address, const QString &port) { table.appendProxy(address, port); }
    void addRows(const LocalServer &proxy, int count)
    {
        // Addresses repeat once the proxy's own are used up: with 2 addresses, 5 rows get numbers
        // 0, 1, 0, 1, 0. Tests that need distinct addresses must give the proxy enough of them.
        for (int i = 0; i < count; ++i)
            addRow(proxy.address(i % proxy.addressCount()), proxy.portText());
    }

    // Waits for the final tick of the run in progress.
    void waitForEnd(std::chrono::milliseconds limit = 60s)
    {
        ASSERT_TRUE(waitFor([this] { return !run.isTesting(); }, limit));
        ASSERT_FALSE(testing.isEmpty());
        EXPECT_FALSE(testing.last().at(0).toBool());
    }
    bool start(const RunConfig &runConfig) { return run.start(checkEntriesOf(table), runConfig); }
    void runToEnd(const RunConfig &runConfig, std::chrono::milliseconds limit = 60s)
    {
        ASSERT_TRUE(start(runConfig));
        waitForEnd(limit);
    }
    // The share done at the last tick, -1 before the first.
    int lastProgress() const { return progress.isEmpty() ? -1 : progress.last().at(0).toInt(); }
    int rowsWithResults() const
    {
        int count = 0;
        for (int row = 0; row < table.count(); ++row)
            count += archiveCell(table[row], CellDelay).isEmpty() ? 0 : 1;
        return count;
    }

    TestPageServer page;
    LookupService lookup;
    ProxyList table;
    CheckRun run;
    QSignalSpy progress;
    QSignalSpy testing;
};

TEST_F(CheckRunTest, StartWithAnEmptyTableDoesNothing)
{
    EXPECT_FALSE(start(config(4)));
    // Turns the event loop for a moment, so that a signal queued by mistake would reach the spies
    // before they are read.
    QTest::qWait(50);
    EXPECT_FALSE(run.isTesting());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(testing.isEmpty());
}

TEST_F(CheckRunTest, OneRowEndsWithTestComplete)
{
    ScriptedProxy proxy({ ProxyMode::Answer, 20ms });
    addRows(proxy, 1);
    runToEnd(config(10));
    EXPECT_EQ(lastProgress(), 100);
    ASSERT_EQ(table.count(), 1);
    EXPECT_EQ(archiveCell(table[0], CellCountry), u"中国"_s);
    EXPECT_EQ(archiveCell(table[0], CellProvince), u"P"_s);
    EXPECT_EQ(archiveCell(table[0], CellCity), u"127.0.0.1"_s);
    EXPECT_TRUE(isDelay(archiveCell(table[0], CellDelay)))
        << archiveCell(table[0], CellDelay).toStdString();
    // One entry per row: no lookup or probe for a row that does not exist.
    EXPECT_EQ(lookup.ips(), std::vector<std::string> { "127.0.0.1" });
    EXPECT_EQ(proxy.requests().size(), 1);
    // The run can be started again once it is over.
    runToEnd(config(10));
    EXPECT_EQ(proxy.requests().size(), 2);
}

TEST_F(CheckRunTest, TheThreadCountBoundsTheProbesInFlight)
{
    for (const int threads : { 1, 6, 200 }) {
        ScriptedProxy proxy({ ProxyMode::Answer, 30ms, threads });
        table.clear();
        addRows(proxy, 2 * threads + 3);
        runToEnd(config(threads, 30s));
        EXPECT_EQ(proxy.maxActive(), threads);
        EXPECT_EQ(proxy.requests().size(), table.count());
        EXPECT_EQ(rowsWithResults(), table.count());
        EXPECT_EQ(lastProgress(), 100);
    }
}

TEST_F(CheckRunTest, AMixedRunFillsEveryRowWithItsOwnResult)
{
    // Every row has an address of its own, so its city tells whose result it holds.
    ScriptedProxy fast({ ProxyMode::Answer, 5ms }, 120, 0);
    ScriptedProxy auth({ ProxyMode::Status407, 5ms }, 40, 120);
    ScriptedProxy gateway({ ProxyMode::Status502, 5ms }, 40, 160);
    ScriptedProxy silent({ ProxyMode::Silent }, 30, 200);
    ScriptedProxy broken({ ProxyMode::CloseMidHeaders }, 20, 230);
    const QString refused = QString::number(refusedPort());

    struct Row {
        QString address, port;
        bool reachable;
    };
    std::vector<Row> rows;
    for (const LocalServer *proxy :
        std::initializer_list<const LocalServer *> { &fast, &auth, &gateway }) {
        for (int i = 0; i < proxy->addressCount(); ++i)
            rows.push_back({ proxy->address(i), proxy->portText(), true });
    }
    for (const LocalServer *proxy :
        std::initializer_list<const LocalServer *> { &silent, &broken }) {
        for (int i = 0; i < proxy->addressCount(); ++i)
            rows.push_back({ proxy->address(i), proxy->portText(), false });
    }
    for (int i = 250; i < 270; ++i)
        rows.push_back({ loopbackAddress(i), refused, false });
    for (int i = 0; i < 10; ++i)
        rows.push_back({ u"bad host %1"_s.arg(i), fast.portText(), false });
    std::shuffle(rows.begin(), rows.end(), std::mt19937(20261222));
    for (const Row &row : rows)
        addRow(row.address, row.port);

    runToEnd(config(40, 800ms));
    EXPECT_EQ(lastProgress(), 100);
    ASSERT_EQ(table.count(), int(rows.size()));
    for (int r = 0; r < table.count(); ++r) {
        const QString address = archiveCell(table[r], CellAddress);
        EXPECT_EQ(address, rows[size_t(r)].address);
        EXPECT_EQ(
            archiveCell(table[r], CellCity), QString::fromLatin1(QUrl::toPercentEncoding(address)))
            << r;
        EXPECT_EQ(archiveCell(table[r], CellCountry), u"中国"_s) << r;
        const QString delay = archiveCell(table[r], CellDelay);
        if (rows[size_t(r)].reachable)
            EXPECT_TRUE(isDelay(delay)) << r << ' ' << delay.toStdString();
        else
            EXPECT_EQ(delay, timeoutText()) << r << ' ' << address.toStdString();
    }
    EXPECT_EQ(int(lookup.ips().size()), table.count());
}

TEST_F(CheckRunTest, StopEarlyLetsOnlyTheEntriesHeldFinish)
{
    constexpr int threads = 10;
    ScriptedProxy proxy({ ProxyMode::Answer, 100ms });
    addRows(proxy, 1000);
    std::atomic<int> taken { 0 };
    LocationSource counting;
    counting.lookup = [&taken](const IpAddress &) {
        taken.fetch_add(1);
        return Location { {}, {}, u"C"_s, {} };
    };
    run.setLocationSource(counting);
    ASSERT_TRUE(start(config(threads)));
    ASSERT_TRUE(waitFor([&] { return taken.load() >= 3 * threads; }, 30s));
    run.stop();
    const int takenAtStop = taken.load();
    waitForEnd();
    const int total = taken.load();
    EXPECT_LE(total - takenAtStop, threads);
    EXPECT_EQ(rowsWithResults(), total);
    EXPECT_EQ(proxy.requests().size(), total);
    EXPECT_EQ(lastProgress(), total / 10);
    EXPECT_LT(total, 1000);

    // What the stopped run left is not carried into the next one.
    while (table.count() > 3)
        table.deleteRow(table.count() - 1);
    runToEnd(config(threads));
    EXPECT_EQ(taken.load(), total + 3);
    EXPECT_EQ(lastProgress(), 100);
}

TEST_F(CheckRunTest, StopBeforeAnyEntryIsTakenChecksNothing)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    addRows(proxy, 50);
    ASSERT_TRUE(start(config(10)));
    run.stop();
    waitForEnd();
    EXPECT_EQ(lastProgress(), 0);
    EXPECT_EQ(rowsWithResults(), 0);
    EXPECT_EQ(proxy.connectionCount(), 0);
    EXPECT_EQ(lookup.requests().size(), 0);
}

TEST_F(CheckRunTest, RowsChangedDuringARunKeepTheirOwnResults)
{
    ScriptedProxy slow({ ProxyMode::Answer, 150ms }, 40, 0);
    const QString refused = QString::number(refusedPort());
    std::map<QString, bool> reachable;
    for (int i = 0; i < 80; ++i) {
        const bool answers = i % 2 == 0;
        const QString address = answers ? slow.address(i / 2) : loopbackAddress(100 + i);
        addRow(address, answers ? slow.portText() : refused);
        reachable[address] = answers;
    }
    int inserted = 0;
    QObject::connect(&run, &CheckRun::progressChanged, &run, [&] {
        table.insertProxy(0, u"inserted %1"_s.arg(inserted++));
        table.appendProxy(u"inserted %1"_s.arg(inserted++));
        table.clearTimeouts();
    });
    runToEnd(config(2));
    EXPECT_GT(inserted, 4);

    int checked = 0;
    for (int r = 0; r < table.count(); ++r) {
        const QString address = archiveCell(table[r], CellAddress);
        if (address.startsWith(u"inserted"_s)) {
            EXPECT_TRUE(archiveCell(table[r], CellCity).isEmpty()) << r;
            EXPECT_TRUE(archiveCell(table[r], CellDelay).isEmpty()) << r;
            continue;
        }
        ++checked;
        EXPECT_EQ(archiveCell(table[r], CellCity), address) << r;
        if (reachable.at(address))
            EXPECT_TRUE(isDelay(archiveCell(table[r], CellDelay))) << r;
        else
            EXPECT_EQ(archiveCell(table[r], CellDelay), timeoutText()) << r;
    }
    // Every answering row is still there; timeouts finished before the last clear are gone.
    EXPECT_GE(checked, 40);
    EXPECT_EQ(lookup.requests().size(), 80);
}

TEST_F(CheckRunTest, AbortEndsTheTransfersInFlightAndJoinsEveryThread)
{
    ScriptedProxy silent({ ProxyMode::Silent });
    addRows(silent, 40);
    ASSERT_TRUE(start(config(20, 30s)));
    // Aborting only once 20 probes are open makes sure there are transfers to cut short. Their
    // time-out is 30 s, so an end within 2 s cannot come from it.
    ASSERT_TRUE(waitFor([&] { return silent.maxActive() >= 20; }, 20s));
    const auto start = Clock::now();
    run.abort();
    const auto latency
        = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("[ measure  ] run abort with 20 transfers in flight: %lld ms\n",
        static_cast<long long>(latency));
    EXPECT_LT(latency, 2000);
    // No event loop turns after abort, so the run must be over, and its last signal sent, by the
    // time the call returns.
    EXPECT_FALSE(run.isTesting());
    ASSERT_FALSE(testing.isEmpty());
    EXPECT_FALSE(testing.last().at(0).toBool());
    // A probe cut short says nothing about its proxy.
    EXPECT_EQ(rowsWithResults(), 0);
}

TEST_F(CheckRunTest, DestroyingARunInProgressJoinsItsThreads)
{
    ScriptedProxy silent({ ProxyMode::Silent });
    addRows(silent, 10);
    auto doomed = std::make_unique<CheckRun>();
    QObject::connect(doomed.get(), &CheckRun::resultsReady,
        [this](const ResultBatch &results) { table.setResults(results); });
    ASSERT_TRUE(doomed->start(checkEntriesOf(table), config(5, 30s)));
    ASSERT_TRUE(waitFor([&] { return silent.maxActive() >= 5; }, 20s));
    const auto start = Clock::now();
    doomed.reset();
    EXPECT_LT(Clock::now() - start, 2s);
    QTest::qWait(20);
    EXPECT_EQ(rowsWithResults(), 0);
}

} // namespace

namespace {

TEST_F(CheckRunTest, EachDistinctAddressIsLookedUpOncePerRun)
{
    ScriptedProxy shared({ ProxyMode::Answer, 20ms }, 1, 0);
    ScriptedProxy other({ ProxyMode::Answer, 20ms }, 1, 1);
    for (int i = 0; i < 12; ++i)
        addRows(shared, 1);
    addRows(other, 1);
    runToEnd(config(6));
    std::vector<std::string> asked = lookup.ips();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
        (std::vector<std::string> {
            shared.address(0).toStdString(), other.address(0).toStdString() }));
    EXPECT_EQ(shared.requests().size(), 12) << "every row is still probed";
    for (int row = 0; row < table.count(); ++row) {
        EXPECT_EQ(archiveCell(table[row], CellCity), archiveCell(table[row], CellAddress)) << row;
        EXPECT_TRUE(isDelay(archiveCell(table[row], CellDelay))) << row;
    }
}

TEST_F(CheckRunTest, AnAddressSeenAgainWaitsOnlyForTheLookupNotForTheFirstProbe)
{
    ScriptedProxy silent({ ProxyMode::Silent }, 1, 0);
    ScriptedProxy answering({ ProxyMode::Answer, 20ms }, 1, 0);
    addRow(silent.address(0), silent.portText());
    addRow(answering.address(0), answering.portText());
    ASSERT_TRUE(start(config(2, 4s)));
    ASSERT_TRUE(waitFor([this] { return !archiveCell(table[1], CellDelay).isEmpty(); }, 20s));
    EXPECT_TRUE(archiveCell(table[0], CellDelay).isEmpty())
        << "the silent proxy is still being probed";
    EXPECT_EQ(archiveCell(table[1], CellCity), answering.address(0));
    EXPECT_TRUE(isDelay(archiveCell(table[1], CellDelay)));
    waitForEnd();
    EXPECT_EQ(lookup.ips().size(), 1);
}

TEST_F(CheckRunTest, TheLookupRunsWhileTheProbeIsUnderWay)
{
    ScriptedProxy proxy({ ProxyMode::Answer, 20ms });
    std::atomic<bool> probedDuringLookup { false };
    LookupService slowLookup([&proxy, &probedDuringLookup](const std::string &ip) {
        // Bounded: a lookup made before the probe waits here in vain for two seconds.
        const auto deadline = Clock::now() + 2s;
        while (proxy.requests().size() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        probedDuringLookup = proxy.requests().size() > 0;
        return cityIsTheAddress(ip);
    });
    addRows(proxy, 1);
    runToEnd(httpRunConfig(1, 5s, page.hostPort(), slowLookup.hostPort(), {}));
    EXPECT_TRUE(probedDuringLookup.load());
    EXPECT_EQ(archiveCell(table[0], CellCity), u"127.0.0.1"_s);
    EXPECT_TRUE(isDelay(archiveCell(table[0], CellDelay)));
}

} // namespace

namespace {

TEST_F(CheckRunTest, OneLoopReusesItsConnectionToTheLookupService)
{
    LookupService keepAlive([](const std::string &ip) {
        LookupReply reply = cityIsTheAddress(ip);
        reply.keepAlive = true;
        return reply;
    });
    const QString refused = QString::number(refusedPort());
    for (int i = 0; i < 20; ++i)
        addRow(loopbackAddress(10 + i), refused);
    runToEnd(httpRunConfig(1, 3s, page.hostPort(), keepAlive.hostPort(), {}));
    EXPECT_EQ(keepAlive.requests().size(), 20);
    EXPECT_EQ(keepAlive.connectionCount(), 1) << "every check after the first asks on the same "
                                                 "connection";
    for (int row = 0; row < table.count(); ++row)
        EXPECT_EQ(archiveCell(table[row], CellCity), archiveCell(table[row], CellAddress)) << row;
}

} // namespace

namespace {

// A value from the settings file goes into every request's URL: none that could change what is
// asked for, or of whom, starts a run.
TEST_F(CheckRunTest, AServerThatIsNotHostAndPortStartsNoRunAndSaysWhy)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    addRows(proxy, 3);
    QSignalSpy notices(&run, &CheckRun::notice);
    const QString page80 = page.hostPort();
    const std::pair<QString, QString> servers[] = {
        { u"evil/../x?y#"_s, lookup.hostPort() },
        { u"user:pw@"_s + page80, lookup.hostPort() },
        { page80 + u"\r\nX-Injected: 1"_s, lookup.hostPort() },
        { page80, lookup.hostPort() + u"/../x?y#"_s },
        { page80, u"127.000.000.001"_s },
    };
    for (const auto &[testServer, lookupHost] : servers) {
        SCOPED_TRACE(testServer.toStdString() + " / " + lookupHost.toStdString());
        notices.clear();
        EXPECT_FALSE(start(httpRunConfig(4, 3s, testServer, lookupHost, {})));
        ASSERT_EQ(notices.count(), 1);
        const auto notice = notices.first().at(0).value<RunNotice>();
        EXPECT_EQ(notice.code,
            testServer == page80 ? NoticeCode::BadLookupHost : NoticeCode::BadTestServer);
        EXPECT_EQ(notice.detail, testServer == page80 ? lookupHost : testServer);
    }
    QTest::qWait(50);
    EXPECT_TRUE(testing.isEmpty());
    EXPECT_EQ(proxy.connectionCount(), 0);
    EXPECT_EQ(lookup.requests().size(), 0);
    EXPECT_EQ(page.requests().size(), 0);
}

} // namespace

// A row that names no proxy sends nothing, so it must cost the run nothing either: a loop does
// not wait for a transfer that was never started before it takes the next rows.
TEST_F(CheckRunTest, RowsThatNameNoProxyCostTheRunNothing)
{
    for (int i = 0; i < 1000; ++i)
        addRow(u"300.1.1.%1"_s.arg(i % 250), u"80"_s);
    run.setLocationSource(
        LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } });
    RunConfig offline = config(10);
    offline.lookupHost.clear();
    const auto begun = std::chrono::steady_clock::now();
    runToEnd(offline, 60s);
    // A second a turn of sixteen rows, as before, would be a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_EQ(rowsWithResults(), 1000);
    EXPECT_EQ(table.record(999)->result().status, CheckStatus::Invalid);
}

// A gateway that takes a login per session gets one line per user at one address and port: the
// checks of different users are not held back for each other, only two passwords of one user
// are. The proxy answers no one until all twenty are in progress at once.
TEST_F(CheckRunTest, DifferentUsersAtOneProxyAreCheckedSideBySide)
{
    constexpr int kUsers = 20;
    ScriptedProxy gateway({ ProxyMode::Answer, 0ms, kUsers });
    std::vector<ProxyRecord> records;
    for (int i = 0; i < kUsers; ++i) {
        ProxyRecord record(gateway.address(0), gateway.portText());
        ProxyDeclaration declared;
        declared.form = LineForm::LoginFirst;
        declared.login = ProxyLogin { u"user-session-%1"_s.arg(i), u"pw"_s };
        record.setDeclaration(std::move(declared));
        records.push_back(std::move(record));
    }
    table.appendRecords(std::move(records));
    RunConfig runConfig = config(kUsers, 5s);
    runConfig.protocols = { Protocol::Http };
    runToEnd(runConfig);
    for (int row = 0; row < kUsers; ++row)
        EXPECT_EQ(statusCode(table.record(row)->result().status), statusCode(CheckStatus::Works))
            << row;
}
