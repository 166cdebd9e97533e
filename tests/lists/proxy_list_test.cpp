#include "lists/archive_cells.h"
#include "lists/proxy_list.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

CheckResult withStatus(CheckStatus status)
{
    CheckResult result;
    result.status = status;
    return result;
}

// What the list told its observer, one word per call.
struct Told : ProxyListObserver {
    QStringList calls;
    void rowsInserting(int first, int last) override
    {
        calls << u"inserting %1-%2"_s.arg(first).arg(last);
    }
    void rowsInserted() override { calls << u"inserted"_s; }
    void rowsRemoving(int first, int last) override
    {
        calls << u"removing %1-%2"_s.arg(first).arg(last);
    }
    void rowsRemoved() override { calls << u"removed"_s; }
    void resetting() override { calls << u"resetting"_s; }
    void reset() override { calls << u"reset"_s; }
    void resultsWritten(int first, int last) override
    {
        calls << u"results %1-%2"_s.arg(first).arg(last);
        written.assign(list->writtenRows().begin(), list->writtenRows().end());
    }
    void standingsWritten(int first, int last) override
    {
        calls << u"standings %1-%2"_s.arg(first).arg(last);
    }

    const ProxyList *list = nullptr;
    std::vector<int> written;
};

class ProxyListTest : public ::testing::Test {
protected:
    // Rows a0..aN-1 as an archive with these delay cells loads them.
    void fill(const QStringList &delays)
    {
        std::vector<ProxyRecord> records;
        for (qsizetype i = 0; i < delays.size(); ++i)
            records.push_back(recordFromCells({ u"a%1"_s.arg(i), {}, {}, {}, {}, delays[i] }));
        list.appendRecords(std::move(records));
    }

    QStringList addresses() const
    {
        QStringList out;
        for (const ProxyRecord &record : list)
            out << record.address;
        return out;
    }

    ProxyList list;
};

TEST_F(ProxyListTest, ClearTimeoutsRemovesExactMatchesOnly)
{
    const QString t = timeoutText();
    struct Case {
        const char *name;
        QStringList delays;
        QStringList kept;
    } cases[] = {
        { "empty list", {}, {} },
        { "adjacent", { u"1 ms"_s, u""_s, u"2 ms"_s, t, t, u"3 ms"_s },
            { u"a0"_s, u"a1"_s, u"a2"_s, u"a5"_s } },
        { "all timed out", { t, t, t }, {} },
        { "variants stay", { t + u' ', u' ' + t, QStringLiteral("响应"), t, QString() },
            { u"a0"_s, u"a1"_s, u"a2"_s, u"a4"_s } },
        { "first and last", { t, u"5 ms"_s, t }, { u"a1"_s } },
    };
    for (const Case &c : cases) {
        list.clear();
        fill(c.delays);
        list.clearTimeouts();
        EXPECT_EQ(addresses(), c.kept) << c.name;
    }
}

TEST_F(ProxyListTest, IdsFollowTheirRows)
{
    list.appendProxy(QStringLiteral("b"));
    const RowId b = list.rowId(0);
    list.appendProxy(QStringLiteral("c"));
    const RowId c = list.rowId(1);
    EXPECT_NE(b, c);
    EXPECT_EQ(list.indexOf(c), 1);

    list.insertProxy(0, QStringLiteral("a"));
    EXPECT_EQ(list.indexOf(b), 1);
    EXPECT_EQ(list.indexOf(c), 2);

    list.deleteRow(1);
    EXPECT_EQ(list.indexOf(b), -1);
    EXPECT_EQ(list.indexOf(c), 1);

    // A record inserted with the id of a row already there gets an id of its own.
    std::vector<ProxyRecord> copy(1);
    copy.front().id = c;
    copy.front().address = QStringLiteral("copy");
    list.appendRecords(std::move(copy));
    EXPECT_NE(list.rowId(2), c);
    EXPECT_EQ(list.indexOf(c), 1);
    EXPECT_EQ(list.indexOf(list.rowId(2)), 2);

    // Ids are never reused, also after the list was emptied.
    list.clear();
    list.appendProxy(QStringLiteral("d"));
    EXPECT_NE(list.rowId(0), b);
    EXPECT_NE(list.rowId(0), c);
}

TEST_F(ProxyListTest, TheObserverIsToldOfEachChangeAndOfABulkChangeOnceAsAReset)
{
    Told told;
    told.list = &list;
    list.setObserver(&told);
    list.appendProxy(u"a"_s);
    list.insertProxy(0, u"b"_s);
    fill({ u"1 ms"_s, timeoutText() });
    list.deleteRow(1);
    const RowResult results[] = { { list.rowId(2), withStatus(CheckStatus::Works) },
        { list.rowId(0), withStatus(CheckStatus::Refused) },
        { 999, withStatus(CheckStatus::Works) } };
    EXPECT_EQ(list.setResults(results), 2);
    const std::pair<RowId, PoolStanding> standings[] = { { list.rowId(1), PoolStanding {} } };
    EXPECT_EQ(list.setPoolStandings(standings), 1);
    EXPECT_EQ(list.clearTimeouts(), 2);
    EXPECT_EQ(list.clearTimeouts(), 0);
    list.beginBulkChange();
    list.appendProxy(u"c"_s);
    list.beginBulkChange();
    list.deleteRow(0);
    list.endBulkChange();
    list.clearResults();
    list.endBulkChange();
    EXPECT_EQ(told.calls,
        (QStringList { u"inserting 0-0"_s, u"inserted"_s, u"inserting 0-0"_s, u"inserted"_s,
            u"inserting 2-3"_s, u"inserted"_s, u"removing 1-1"_s, u"removed"_s, u"results 0-2"_s,
            u"standings 1-1"_s, u"resetting"_s, u"reset"_s, u"resetting"_s, u"reset"_s }));
    EXPECT_EQ(told.written, (std::vector<int> { 0, 2 }));
    EXPECT_TRUE(list.writtenRows().empty());
}

TEST_F(ProxyListTest, RemovingAndTakingEveryRecordKeepTheOrderAndTheIds)
{
    fill({ u"1 ms"_s, {}, u"2 ms"_s, {} });
    const RowId second = list.rowId(1);
    EXPECT_EQ(list.removeRowsWhere([](const ProxyRecord &r) { return !r.result().delayMs; }), 2);
    EXPECT_EQ(addresses(), (QStringList { u"a0"_s, u"a2"_s }));
    EXPECT_EQ(list.indexOf(second), -1);

    const RowId first = list.rowId(0);
    const std::vector<ProxyRecord> taken = list.takeRecords();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].id, first);
    EXPECT_EQ(taken[1].address, u"a2"_s);
    EXPECT_EQ(taken[1].result().delayMs, 2);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.indexOf(first), -1);
}

TEST_F(ProxyListTest, AMovedListKeepsItsIdsAndNewRowsGetIdsOfTheirOwn)
{
    fill({ {}, {} });
    const RowId last = list.rowId(1);
    Told told;
    list.setObserver(&told);
    ProxyList moved(std::move(list));
    EXPECT_EQ(told.calls, (QStringList { u"resetting"_s, u"reset"_s }));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(moved.indexOf(last), 1);
    moved.appendProxy(u"new"_s);
    EXPECT_GT(moved.rowId(2), last);

    ProxyList other;
    other.appendProxy(u"other"_s);
    other = std::move(moved);
    EXPECT_EQ(other.count(), 3);
    EXPECT_EQ(other.indexOf(last), 1);
    other.appendProxy(u"newer"_s);
    EXPECT_GT(other.rowId(3), other.rowId(2));
}

// The id index on its own: ids in any order, its growth, and a refill after clear().
TEST(RowIndex, FindsEveryIdItHoldsAndNoOther)
{
    RowIndex index;
    EXPECT_EQ(index.find(1), -1);
    constexpr int kIds = 100'000;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kIds; ++i)
            index.insert(RowId(i) * 7919 + 1 + pass, i);
        for (int i = 0; i < kIds; ++i)
            ASSERT_EQ(index.find(RowId(i) * 7919 + 1 + pass), i) << pass;
        EXPECT_EQ(index.find(2 - pass), -1);
        EXPECT_EQ(index.find(0), -1);
        index.clear();
        EXPECT_EQ(index.find(1 + pass), -1);
    }
}

} // namespace
