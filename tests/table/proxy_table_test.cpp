#include "table/proxy_table.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

CheckResult answered(int ms, Location location = {})
{
    CheckResult result;
    result.status = CheckStatus::Answered;
    result.delayMs = ms;
    // Twice the delay, so that a mix-up of the two times would show in a comparison.
    result.responseMs = ms * 2;
    result.location = std::move(location);
    return result;
}

CheckResult timedOut()
{
    CheckResult result;
    result.status = CheckStatus::Timeout;
    return result;
}

class ProxyTableTest : public ::testing::Test {
protected:
    // The tester is attached while the table is still empty and so sees the first insertion too.
    // In Fatal mode it aborts the run instead of only logging.
    ProxyTableTest()
        : tester(std::make_unique<QAbstractItemModelTester>(
            &table, QAbstractItemModelTester::FailureReportingMode::Fatal))
    {
    }

    // Rows a0..aN-1 as an archive with these delay cells loads them.
    void fill(const QStringList &delays)
    {
        // The address records the original position, so after removals the addresses left tell
        // which rows stayed.
        std::vector<ProxyRecord> records;
        for (qsizetype i = 0; i < delays.size(); ++i)
            records.push_back(recordFromCells({ u"a%1"_s.arg(i), {}, {}, {}, {}, delays[i] }));
        table.appendRecords(std::move(records));
    }

    void setResult(int row, const CheckResult &result)
    {
        // Results are addressed by id and passed as a batch, here a batch of one. The count of 1
        // proves that the row was found.
        const RowResult one[] = { { table.rowId(row), result } };
        ASSERT_EQ(table.setResults(one), 1) << row;
    }

    QStringList addresses() const
    {
        QStringList out;
        for (int i = 0; i < table.count(); ++i)
            out << table.cell(i, ColAddress);
        return out;
    }

    ProxyTable table;
    // Declared after the table and therefore destroyed before it, so the tester never outlives the
    // model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ProxyTableTest, HeadersAndAlignment)
{
    const QStringList expected = { QStringLiteral("IP地址"), QStringLiteral("端口号"),
        QStringLiteral("国家"), QStringLiteral("省份"), QStringLiteral("城市"),
        QStringLiteral("延迟"), QStringLiteral("状态"), QStringLiteral("协议"),
        QStringLiteral("匿名度"), QStringLiteral("出口IP"), QStringLiteral("在线率"),
        QStringLiteral("上次检测"), QStringLiteral("速度") };
    ASSERT_EQ(table.columnCount(), 13);
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(table.headerData(c, Qt::Horizontal).toString(), expected[c]);
    table.appendProxy(QStringLiteral("10.0.0.1"));
    const auto align = table.data(table.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(align & Qt::AlignLeft);
}

// A row read from a pool shows its uptime and last check, sorts by them, and a change of them
// reaches the views; rows that are gone are skipped.
TEST_F(ProxyTableTest, APoolsStandingShowsInItsTwoColumns)
{
    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    table.appendProxy(u"10.0.0.2"_s, u"80"_s);
    // The time is built as local time and the cell shows local time, so the expected text holds in
    // any time zone.
    const qint64 at = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 5)).toMSecsSinceEpoch();
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    // No row has the id 999, so only one of the two entries is written and counted.
    const std::pair<RowId, PoolStanding> standings[]
        = { { table.rowId(1), { 7, 0.9754, at } }, { RowId(999), { 8, 1.0, at } } };
    EXPECT_EQ(table.setPoolStandings(standings), 1);
    ASSERT_EQ(changed.size(), 1);
    // The one signal covers just the two pool columns of row 1; a wider range would make views
    // redraw cells that did not change.
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), table.index(1, ColUptime));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), table.index(1, ColLastChecked));
    // 0.9754 is 97.54 percent, shown with one decimal.
    EXPECT_EQ(table.cell(1, ColUptime), u"97.5%"_s);
    EXPECT_EQ(table.cell(1, ColLastChecked), u"2026-12-01 08:30:05"_s);
    EXPECT_EQ(table.cell(0, ColUptime), QString());
    // A row without a pool standing gets a lower sorting value than one with an uptime, so it
    // comes first when ascending.
    EXPECT_LT(table.data(table.index(0, ColUptime), SortRole).toLongLong(),
        table.data(table.index(1, ColUptime), SortRole).toLongLong());
    // Writing a default standing clears the cells again, which is how a row loses its standing.
    const std::pair<RowId, PoolStanding> plain[] = { { table.rowId(1), {} } };
    table.setPoolStandings(plain);
    EXPECT_EQ(table.cell(1, ColUptime), QString());
    EXPECT_EQ(table.record(1)->poolStanding(), PoolStanding {});
}

// What a judge found: the anonymity, the exit address, and the exit's location as its tip.
TEST_F(ProxyTableTest, TheJudgesFindingsShowBesideTheSixAndTheExitIsLocatedInItsTip)
{
    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    table.appendProxy(u"10.0.0.2"_s, u"80"_s);
    CheckResult judged;
    judged.status = CheckStatus::Works;
    judged.anonymity = Anonymity::Elite;
    judged.exitIp = u"10.9.9.9"_s;
    judged.exitLocation = { u"中国"_s, u"广东"_s, {}, u"电信"_s };
    const RowResult results[] = { { table.rowId(0), judged } };
    table.setResults(results);
    EXPECT_EQ(table.cell(0, ColAnonymity), u"高匿"_s);

    EXPECT_EQ(table.cell(0, ColExitIp), u"10.9.9.9"_s);
    // The parts of the location are joined by spaces and the empty city is left out, so no double
    // space appears between "广东" and "电信".
    EXPECT_EQ(
        table.data(table.index(0, ColExitIp), Qt::ToolTipRole).toString(), u"中国 广东 电信"_s);
    EXPECT_FALSE(table.data(table.index(0, ColCountry), Qt::ToolTipRole).isValid());
    // Unknown anonymity is an empty cell, and sorts after every known one.
    EXPECT_EQ(table.cell(1, ColAnonymity), QString());
    EXPECT_LT(table.data(table.index(0, ColAnonymity), SortRole).toLongLong(),
        table.data(table.index(1, ColAnonymity), SortRole).toLongLong());
}

TEST_F(ProxyTableTest, RowOperations)
{
    // Both calls return the row where the proxy ended up. Appending gives 0 and then 1, and
    // inserting at 0 pushes those two down to 1 and 2.
    EXPECT_EQ(table.appendProxy(QStringLiteral("b")), 0);
    EXPECT_EQ(table.appendProxy(QStringLiteral("c"), QStringLiteral("80")), 1);
    EXPECT_EQ(table.insertProxy(0, QStringLiteral("a")), 0);
    EXPECT_EQ(addresses(), (QStringList { u"a"_s, u"b"_s, u"c"_s }));
    EXPECT_EQ(table.cell(0, ColPort), QString());

    EXPECT_EQ(table.cell(2, ColPort), QStringLiteral("80"));
    EXPECT_EQ(table.data(table.index(2, ColPort)).toString(), QStringLiteral("80"));
    ASSERT_NE(table.record(2), nullptr);
    EXPECT_EQ(table.record(2)->result(), CheckResult {});
    EXPECT_EQ(table.cell(2, ColDelay), QString());

    table.deleteRow(0);
    EXPECT_EQ(addresses(), (QStringList { u"b"_s, u"c"_s }));
}

TEST_F(ProxyTableTest, OutOfRangeRowsAndUnknownIdsChangeNothing)
{
    table.appendProxy(QStringLiteral("a"), QStringLiteral("80"));
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    // With a single row, 1 is the first index past the end. Each of these indexes must yield a
    // null record, an empty cell and the id 0, which stands for no row.
    for (int row : { -1, 1, 2 }) {
        table.deleteRow(row);
        EXPECT_EQ(table.record(row), nullptr) << row;
        EXPECT_EQ(table.cell(row, ColAddress), QString()) << row;
        EXPECT_EQ(table.rowId(row), RowId(0)) << row;
    }
    // Neither id belongs to a row: 0 is no id at all, and the next number after the only row's id
    // has not been given out. Nothing may be written or signalled for them.
    const RowResult unknown[] = { { 0, timedOut() }, { table.rowId(0) + 1, timedOut() } };
    EXPECT_EQ(table.setResults(unknown), 0);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(table.cell(0, ColDelay), QString());
    EXPECT_EQ(table.cell(0, -1), QString());
    EXPECT_EQ(table.cell(0, ColumnCount), QString());
}

TEST_F(ProxyTableTest, ClearTimeoutsNotifiesOnce)
{
    fill({ timeoutText(), u"1 ms"_s, timeoutText(), timeoutText() });
    // Rows 0, 2 and 3 go, which is not one block. The table may report this by a reset or by a
    // removal, hence the sum of both spies, but it must be a single signal.
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(table.clearTimeouts(), 3);
    EXPECT_EQ(reset.count() + removed.count(), 1);
}

TEST_F(ProxyTableTest, SetResultsByIdSkipsDeletedRowsAndNotifiesOnce)
{
    fill({ u""_s, u"fast"_s, u""_s, u""_s });
    const RowId id1 = table.rowId(1);
    const RowId id2 = table.rowId(2);
    const RowId id3 = table.rowId(3);
    // Deleting a2 and putting a row on top leaves top, a0, a1, a3. The ids taken before must now
    // lead to row 2 for a1 and row 3 for a3, and id2 to no row.
    table.deleteRow(2);
    table.insertProxy(0, QStringLiteral("top"));

    // Created after the rows were set up, so it counts only the signals of the batch.
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    const Location guangzhou { u"中国"_s, u"广东"_s, u"广州"_s, u"电信"_s };
    const RowResult results[] = {
        { id3, answered(150, guangzhou) },
        { id2, answered(1) },
        { id1, timedOut() },
    };
    EXPECT_EQ(table.setResults(results), 2);
    ASSERT_EQ(changed.count(), 1);
    // One range over the rows written, from the first result column to the last: the columns
    // beside the six show the result too.
    const QModelIndex topLeft = changed[0][0].toModelIndex();
    const QModelIndex bottomRight = changed[0][1].toModelIndex();
    // The batch names a3 before a1, yet the range runs from the lower row to the higher: 2 to 3.
    EXPECT_EQ(topLeft.row(), 2);
    EXPECT_EQ(topLeft.column(), int(ColCountry));
    EXPECT_EQ(bottomRight.row(), 3);
    EXPECT_EQ(bottomRight.column(), int(ColumnCount) - 1);

    EXPECT_EQ(addresses(), (QStringList { u"top"_s, u"a0"_s, u"a1"_s, u"a3"_s }));
    EXPECT_EQ(table.record(3)->result(), results[0].result);
    EXPECT_EQ(table.cell(3, ColCountry), QStringLiteral("中国"));
    EXPECT_EQ(table.cell(3, ColProvince), QStringLiteral("广东"));
    EXPECT_EQ(table.cell(3, ColCity), QStringLiteral("广州"));
    EXPECT_EQ(table.cell(3, ColDelay), QStringLiteral("150 ms"));
    // A result replaces the text another tool left in the delay cell.
    EXPECT_EQ(table.cell(2, ColDelay), timeoutText());
    EXPECT_EQ(table.record(2)->delayNote(), QString());
    EXPECT_EQ(table.record(1)->result(), CheckResult {});
    EXPECT_EQ(table.cell(1, ColDelay), QString());
}

// Every field of a result, none at its default.
CheckResult judgedResult(int ms, const QString &city)
{
    // Most values derive from the number and the city, so results meant for different rows cannot
    // pass for one another: 70 gives a delay of 70, a response of 140, protocol times of 71 and
    // 74, and the exit address 10.8.8.70.
    CheckResult result = answered(ms, { u"中国"_s, u"广东"_s, city, u"电信"_s });
    result.status = CheckStatus::Works;
    result.protocols = { Protocol::Http, Protocol::Socks5 };
    result.protocolMs = { ms + 1, std::nullopt, std::nullopt, ms + 4 };
    result.httpStatus = 200;
    result.anonymity = Anonymity::Anonymous;
    result.exitIp = u"10.8.8.%1"_s.arg(ms);
    result.exitLocation = { u"美国"_s, {}, city, {} };
    return result;
}

// A batch in any order, rows named twice or gone among them: each row gets its last result,
// whole, and a listener of the change is told the rows written, each once, in row order.
TEST_F(ProxyTableTest, EachRowOfABatchGetsItsLastResultWhateverTheOrder)
{
    fill({ u""_s, u""_s, u""_s, u""_s, u""_s, u""_s });
    // Rows 1 and 4 start with full results, so that parts of an old result surviving the batch
    // would be noticed.
    setResult(1, judgedResult(70, u"深圳"_s));
    setResult(4, judgedResult(80, u"广州"_s));
    const RowId gone = table.rowId(5);
    table.deleteRow(5);

    std::vector<int> told;
    // The rows written can be asked for only while the signal is being sent, and the list is empty
    // again afterwards. The listener therefore copies them instead of keeping the span.
    QObject::connect(&table, &QAbstractItemModel::dataChanged, &table, [&] {
        const std::span<const int> written = table.writtenRows();
        told.assign(written.begin(), written.end());
    });
    const RowResult results[] = {
        { table.rowId(4), judgedResult(5, u"惠州"_s) },
        { table.rowId(0), timedOut() },
        { gone, answered(9) },
        { table.rowId(1), answered(30) },
        { table.rowId(4), judgedResult(6, u"珠海"_s) },
        { table.rowId(3), judgedResult(7, u"佛山"_s) },
        { table.rowId(0), answered(11) },
    };
    // Counts entries and not rows: seven were passed, one names the deleted row, and six remain
    // although they touch just four rows. Of the entries for row 4 the later one, 6, holds; for
    // row 0 it is 11, which replaces the time-out.
    EXPECT_EQ(table.setResults(results), 6);
    EXPECT_EQ(told, (std::vector<int> { 0, 1, 3, 4 }));
    EXPECT_TRUE(table.writtenRows().empty());
    EXPECT_EQ(table.record(0)->result(), answered(11));
    // A plain result after a judged one leaves nothing of the judged one behind.
    EXPECT_EQ(table.record(1)->result(), answered(30));
    EXPECT_EQ(table.record(2)->result(), CheckResult {});
    EXPECT_EQ(table.record(3)->result(), judgedResult(7, u"佛山"_s));
    EXPECT_EQ(table.record(4)->result(), judgedResult(6, u"珠海"_s));

    // An empty result makes the row unchecked again.
    const RowResult cleared[] = { { table.rowId(4), CheckResult {} } };
    EXPECT_EQ(table.setResults(cleared), 1);
    EXPECT_EQ(table.record(4)->result(), CheckResult {});
    EXPECT_EQ(table.cell(4, ColExitIp), QString());
}

TEST_F(ProxyTableTest, SortRoleOrdersDelaysAndPortsByNumber)
{
    // The values are chosen to sort differently as text: "10 ms" would come before "2 ms", and
    // port "1080" before "21". The largest 32-bit number must still come before a time-out.
    const struct {
        const char16_t *port;
        QString delay;
    } rows[] = {
        { u"8080", u"10 ms"_s },
        { u"80", u"2 ms"_s },
        { u"443", timeoutText() },
        { u"", QString() },
        { u"65535", u"fast"_s },
        { u"abc", u"0 ms"_s },
        { u"9", u"2147483647 ms"_s },
        { u"1080", u"100 ms"_s },
        { u"3128", QString() },
        { u"21", timeoutText() },
    };
    std::vector<ProxyRecord> records;
    for (size_t i = 0; i < std::size(rows); ++i) {
        records.push_back(recordFromCells(
            { u"a%1"_s.arg(i), QString::fromUtf16(rows[i].port), {}, {}, {}, rows[i].delay }));
    }
    table.appendRecords(std::move(records));
    // These two calls replace the loaded cells by results. Row 8 goes from unchecked to timed out,
    // and row 9 from timed out to 7 ms, which puts it between 2 and 10.
    setResult(8, timedOut());
    setResult(9, answered(7));

    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList addresses;
    } cases[] = {
        // Numbers, then timed out, then unchecked (with or without another tool's text).
        { ColDelay, Qt::AscendingOrder,
            { u"a5"_s, u"a1"_s, u"a9"_s, u"a0"_s, u"a7"_s, u"a6"_s, u"a2"_s, u"a8"_s, u"a3"_s,
                u"a4"_s } },
        { ColDelay, Qt::DescendingOrder,
            { u"a3"_s, u"a4"_s, u"a2"_s, u"a8"_s, u"a6"_s, u"a7"_s, u"a0"_s, u"a9"_s, u"a1"_s,
                u"a5"_s } },
        // Ports that are no number come after every port.
        { ColPort, Qt::AscendingOrder,
            { u"a6"_s, u"a9"_s, u"a1"_s, u"a2"_s, u"a7"_s, u"a8"_s, u"a0"_s, u"a4"_s, u"a3"_s,
                u"a5"_s } },
    };
    for (const Case &c : cases) {
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&table);
        // The proxy compares the values of this role instead of the shown texts. Rows with equal
        // values keep the table's order in both directions, so a3 stays before a4 when descending.
        sorted.setSortRole(SortRole);
        sorted.sort(c.column, c.order);
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row)
            order << sorted.index(row, ColAddress).data().toString();
        EXPECT_EQ(order, c.addresses) << c.column << " " << c.order;
    }
}

TEST_F(ProxyTableTest, BulkChangeNotifiesOnceAtTheEnd)
{
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    table.beginBulkChange();
    // Bulk changes nest, and only the end that matches the first begin sends a signal. After the
    // inner end the reset count is still 0, although the ten rows are already in the table.
    table.beginBulkChange();
    for (int i = 0; i < 10; ++i)
        table.appendProxy(QStringLiteral("x"));
    table.endBulkChange();
    EXPECT_EQ(reset.count(), 0);
    table.endBulkChange();
    EXPECT_EQ(reset.count(), 1);
    // Views get the reset in place of ten insertions; sending both would tell them of the same
    // rows twice.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(table.count(), 10);
}

} // namespace
