// A run to its end: the batches it hands out, and how a control ends it early.
#include "engine/run_to_end.h"
#include "http_run_config.h"
#include "local_servers.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <set>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class RunToEndTest : public ::testing::Test {
protected:
    RunToEndTest()
    {
        // No lookups: the results are the probes' alone.
        setup.locationSource
            = LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } };
    }

    std::vector<CheckEntry> entries(const LocalServer &proxy, int count, RowId firstId = 1) const
    {
        std::vector<CheckEntry> list;
        for (int i = 0; i < count; ++i)
            list.push_back({ firstId + RowId(i), proxy.address(i % proxy.addressCount()),
                proxy.portText(), ProxyKind::Any, {} });
        return list;
    }
    RunConfig config(int threads) const { return httpRunConfig(threads, 3s, page.hostPort()); }

    TestPageServer page;
    RunSetup setup;
    RunControl control;
};

// Every entry's result comes once, under the id it was given (not its place in the list).
TEST_F(RunToEndTest, EveryEntryComesBackOnceUnderItsOwnId)
{
    ScriptedProxy proxy({ ProxyMode::Answer, 10ms });
    std::multiset<RowId> seen;
    int batches = 0;
    const RunEnd end = runToEnd(
        entries(proxy, 30, 1000), config(8),
        [&](const ResultBatch &results, const RunCounts &counts) {
            ++batches;
            for (const RowResult &result : results) {
                seen.insert(result.id);
                EXPECT_EQ(result.result.status, CheckStatus::Works) << result.id;
            }
            EXPECT_EQ(counts.finished, int(seen.size()));
        },
        setup);
    EXPECT_TRUE(end.started);
    EXPECT_GE(batches, 1);
    EXPECT_EQ(end.counts.entries, 30);
    EXPECT_EQ(end.counts.finished, 30);
    EXPECT_EQ(end.counts.working, 30);
    ASSERT_EQ(seen.size(), 30u);
    EXPECT_EQ(*seen.begin(), 1000u);
    EXPECT_EQ(*seen.rbegin(), 1029u);
    EXPECT_EQ(std::set<RowId>(seen.begin(), seen.end()).size(), 30u);
}

TEST_F(RunToEndTest, NoEntriesEndAtOnceAndARefusedSettingSaysWhy)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    int batches = 0;
    const auto count = [&batches](const ResultBatch &, const RunCounts &) { ++batches; };
    EXPECT_TRUE(runToEnd({}, config(4), count, setup).started);
    EXPECT_EQ(batches, 0);

    std::vector<NoticeCode> notices;
    setup.notice = [&notices](const RunNotice &notice) { notices.push_back(notice.code); };
    RunConfig refused = config(4);
    refused.httpsTestServer = u"127.0.0.1/x"_s;
    const RunEnd end = runToEnd(entries(proxy, 3), refused, count, setup);
    EXPECT_FALSE(end.started);
    EXPECT_EQ(notices, std::vector<NoticeCode> { NoticeCode::BadHttpsTestServer });
    EXPECT_EQ(batches, 0);
    EXPECT_EQ(proxy.connectionCount(), 0);
}

// A stop asked for before the run takes no entry; an abort from the batch handler ends the
// checks in flight; neither outlives its run, so the control serves the next one.
TEST_F(RunToEndTest, AControlEndsOneRunAndThenServesTheNext)
{
    ScriptedProxy silent({ ProxyMode::Silent });
    ScriptedProxy answering({ ProxyMode::Answer, 10ms });
    setup.control = &control;
    int finished = 0;
    const auto count
        = [&finished](const ResultBatch &, const RunCounts &counts) { finished = counts.finished; };

    control.stop();
    EXPECT_TRUE(runToEnd(entries(answering, 20), config(4), count, setup).started);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(answering.connectionCount(), 0);

    // Silent proxies would hold the run for its 30-second time-out.
    setup.tickInterval = 50ms;
    RunConfig slow = config(10);
    slow.timeout = 30s;
    const auto start = std::chrono::steady_clock::now();
    const RunEnd aborted = runToEnd(
        entries(silent, 10), slow,
        [&](const ResultBatch &, const RunCounts &) {
            if (silent.connectionCount() == 10)
                control.abort();
        },
        setup);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(aborted.counts.finished, 0) << "a probe cut short says nothing of its proxy";

    const RunEnd next = runToEnd(entries(answering, 20), config(4), count, setup);
    EXPECT_EQ(next.counts.finished, 20);
    EXPECT_EQ(next.counts.working, 20);
}

// A fed run asks for more while its checks are under way, takes every entry given once, and
// ends when the feed answers none; a stop ends it however much the feed would give.
TEST_F(RunToEndTest, AFedRunTakesMoreWhileItChecksAndEndsWhenTheFeedDoes)
{
    ScriptedProxy proxy({ ProxyMode::Answer, 200ms });
    setup.tickInterval = 50ms;
    std::multiset<RowId> seen;
    const BatchHandler collect = [&seen](const ResultBatch &results, const RunCounts &) {
        for (const RowResult &result : results)
            seen.insert(result.id);
    };
    int fed = 0;
    std::vector<size_t> seenWhenAsked;
    setup.feed = [&] {
        seenWhenAsked.push_back(seen.size());
        return fed < 3 ? entries(proxy, 8, RowId(100 * ++fed)) : std::vector<CheckEntry> {};
    };
    const RunEnd end = runToEnd(entries(proxy, 8, 1), config(4), collect, setup);
    EXPECT_EQ(end.counts.entries, 32);
    EXPECT_EQ(end.counts.finished, 32);
    EXPECT_EQ(end.counts.working, 32);
    EXPECT_EQ(std::set<RowId>(seen.begin(), seen.end()).size(), 32u);
    EXPECT_EQ(seen.size(), 32u);
    EXPECT_EQ(seen.count(301), 1u);
    // Each ask came before the entries given so far were all checked.
    ASSERT_EQ(seenWhenAsked.size(), 4u);
    for (size_t ask = 0; ask < seenWhenAsked.size(); ++ask)
        EXPECT_LT(seenWhenAsked[ask], 8 * (ask + 1)) << "ask " << ask;

    seen.clear();
    setup.control = &control;
    RowId next = 1000;
    setup.feed = [&] {
        next += 8;
        return entries(proxy, 8, next);
    };
    const RunEnd stopped = runToEnd(
        entries(proxy, 8, 1), config(4),
        [&](const ResultBatch &results, const RunCounts &counts) {
            collect(results, counts);
            if (seen.size() >= 12)
                control.stop();
        },
        setup);
    EXPECT_GE(stopped.counts.finished, 12);
    EXPECT_LT(stopped.counts.finished, 40);
    EXPECT_EQ(std::set<RowId>(seen.begin(), seen.end()).size(), seen.size());
}

} // namespace
