#include "table/proxy_table.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

class ProxyTableTest : public ::testing::Test {
protected:
    ProxyTableTest()
        : tester(std::make_unique<QAbstractItemModelTester>(
            &table, QAbstractItemModelTester::FailureReportingMode::Fatal))
    {
    }

    // Rows a0..aN-1 with the given delay texts.
    void fill(const QStringList &delays)
    {
        for (qsizetype i = 0; i < delays.size(); ++i) {
            const int row = table.appendRow(QStringLiteral("a%1").arg(i));
            table.setCell(row, ColDelay, delays[i]);
        }
    }

    QStringList addresses() const
    {
        QStringList out;
        for (int i = 0; i < table.count(); ++i)
            out << table.cell(i, ColAddress);
        return out;
    }

    ProxyTable table;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ProxyTableTest, HeadersAndAlignment)
{
    const QStringList expected
        = { QStringLiteral("IP地址"), QStringLiteral("端口号"), QStringLiteral("国家"),
              QStringLiteral("省份"), QStringLiteral("城市"), QStringLiteral("延迟") };
    ASSERT_EQ(table.columnCount(), 6);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(table.headerData(c, Qt::Horizontal).toString(), expected[c]);
    table.appendRow(QStringLiteral("10.0.0.1"));
    const auto align = table.data(table.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_TRUE(align & Qt::AlignLeft);
}

TEST_F(ProxyTableTest, RowOperations)
{
    EXPECT_EQ(table.appendRow(QStringLiteral("b")), 0);
    EXPECT_EQ(table.appendRow(QStringLiteral("c")), 1);
    EXPECT_EQ(table.insertProxyRow(0, QStringLiteral("a")), 0);
    EXPECT_EQ(addresses(), (QStringList { u"a"_s, u"b"_s, u"c"_s }));
    EXPECT_EQ(table.cell(0, ColPort), QString());

    table.setCell(1, ColPort, QStringLiteral("80"));
    EXPECT_EQ(table.cell(1, ColPort), QStringLiteral("80"));
    EXPECT_EQ(table.data(table.index(1, ColPort)).toString(), QStringLiteral("80"));

    table.deleteRow(0);
    EXPECT_EQ(addresses(), (QStringList { u"b"_s, u"c"_s }));
}

TEST_F(ProxyTableTest, OutOfRangeCellsChangeNothing)
{
    table.appendRow(QStringLiteral("a"));
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    for (int row : { -1, 1, 2 }) {
        table.setCell(row, ColDelay, QStringLiteral("x"));
        EXPECT_EQ(table.cell(row, ColAddress), QString()) << row;
    }
    table.setCell(0, 6, QStringLiteral("x"));
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(table.cell(0, -1), QString());
}

TEST_F(ProxyTableTest, ClearTimeoutsRemovesExactMatchesOnly)
{
    const QString t = timeoutText();
    struct Case {
        const char *name;
        QStringList delays;
        QStringList kept;
    } cases[] = {
        { "empty table", {}, {} },
        { "adjacent", { u"1 ms"_s, u""_s, u"2 ms"_s, t, t, u"3 ms"_s },
            { u"a0"_s, u"a1"_s, u"a2"_s, u"a5"_s } },
        { "all timed out", { t, t, t }, {} },
        { "variants stay", { t + u' ', u' ' + t, QStringLiteral("响应"), t, QString() },
            { u"a0"_s, u"a1"_s, u"a2"_s, u"a4"_s } },
        { "first and last", { t, u"5 ms"_s, t }, { u"a1"_s } },
    };
    for (const Case &c : cases) {
        table.clear();
        fill(c.delays);
        table.clearTimeouts();
        EXPECT_EQ(addresses(), c.kept) << c.name;
    }
}

TEST_F(ProxyTableTest, ClearTimeoutsNotifiesOnce)
{
    fill({ timeoutText(), u"1 ms"_s, timeoutText(), timeoutText() });
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(table.clearTimeouts(), 3);
    EXPECT_EQ(reset.count() + removed.count(), 1);
}

TEST_F(ProxyTableTest, IdsFollowTheirRows)
{
    table.appendRow(QStringLiteral("b"));
    const RowId b = table.rowId(0);
    table.appendRow(QStringLiteral("c"));
    const RowId c = table.rowId(1);
    EXPECT_NE(b, c);
    EXPECT_EQ(table.indexOf(c), 1);

    table.insertProxyRow(0, QStringLiteral("a"));
    EXPECT_EQ(table.indexOf(b), 1);
    EXPECT_EQ(table.indexOf(c), 2);

    table.deleteRow(1);
    EXPECT_EQ(table.indexOf(b), -1);
    EXPECT_EQ(table.indexOf(c), 1);

    // Ids are never reused, also after the table was emptied.
    table.clear();
    table.appendRow(QStringLiteral("d"));
    EXPECT_NE(table.rowId(0), b);
    EXPECT_NE(table.rowId(0), c);
}

TEST_F(ProxyTableTest, SetResultsByIdSkipsDeletedRowsAndNotifiesOnce)
{
    fill({ u""_s, u""_s, u""_s, u""_s });
    const RowId id1 = table.rowId(1);
    const RowId id2 = table.rowId(2);
    const RowId id3 = table.rowId(3);
    table.deleteRow(2);
    table.insertProxyRow(0, QStringLiteral("top"));

    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    const RowCells results[] = {
        { id3, u"中国"_s, u"广东"_s, u"广州"_s, u"150 ms"_s },
        { id2, u"x"_s, u"x"_s, u"x"_s, u"x"_s },
        { id1, u""_s, u""_s, u""_s, timeoutText() },
    };
    EXPECT_EQ(table.setResults(results), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(addresses(), (QStringList { u"top"_s, u"a0"_s, u"a1"_s, u"a3"_s }));
    EXPECT_EQ(table.cell(3, ColCountry), QStringLiteral("中国"));
    EXPECT_EQ(table.cell(3, ColCity), QStringLiteral("广州"));
    EXPECT_EQ(table.cell(3, ColDelay), QStringLiteral("150 ms"));
    EXPECT_EQ(table.cell(2, ColDelay), timeoutText());
    EXPECT_EQ(table.cell(1, ColDelay), QString());
}

TEST_F(ProxyTableTest, BulkChangeNotifiesOnceAtTheEnd)
{
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    table.beginBulkChange();
    table.beginBulkChange();
    for (int i = 0; i < 10; ++i)
        table.appendRow(QStringLiteral("x"));
    table.endBulkChange();
    EXPECT_EQ(reset.count(), 0);
    table.endBulkChange();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(table.count(), 10);
}

} // namespace
