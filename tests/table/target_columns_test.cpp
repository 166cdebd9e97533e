#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "table/target_columns.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel {
namespace {

TargetResult target(QString name, TargetVerdict verdict, TargetReason reason, int status,
    std::optional<int> totalMs)
{
    return { std::move(name), verdict, reason, status,
        totalMs ? std::optional(*totalMs / 2) : std::nullopt, totalMs };
}

CheckResult worksWith(TargetResults targets)
{
    CheckResult result;
    result.status = CheckStatus::Works;
    result.delayMs = 10;
    result.targets = std::move(targets);
    return result;
}

TEST(TargetColumns, EachTargetANamedColumnAfterTheOthersAddedOnceAsResultsNameIt)
{
    ProxyTable table;
    for (int i = 0; i < 5; ++i)
        table.appendProxy(u"10.0.0.%1"_s.arg(i + 1), u"80"_s);
    ProxySortModel view(table);
    QSignalSpy inserted(&view, &QAbstractItemModel::columnsInserted);
    using V = TargetVerdict;
    using R = TargetReason;
    const std::vector<RowResult> first {
        { table.rowId(0),
            worksWith({ target(u"shop"_s, V::Reached, R::None, 200, 340),
                target(u"blog"_s, V::Blocked, R::Status, 403, 20) }) },
        { table.rowId(1),
            worksWith({ target(u"shop"_s, V::Blocked, R::NoMatch, 200, 50),
                target(u"blog"_s, V::Failed, R::Timeout, 0, std::nullopt) }) },
        { table.rowId(2), worksWith({ target(u"shop"_s, V::Reached, R::None, 200, 120) }) },
        { table.rowId(3), worksWith({ target(u"shop"_s, V::Failed, R::Refused, 0, 3) }) },
    };
    table.setResults(first);
    ASSERT_EQ(table.columnCount(), ColumnCount + 2);
    EXPECT_EQ(view.columnCount(), ColumnCount + 2);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(table.headerData(ColumnCount, Qt::Horizontal).toString(), u"shop"_s);
    EXPECT_EQ(table.headerData(ColumnCount + 1, Qt::Horizontal).toString(), u"blog"_s);
    const auto cell
        = [&table](int row, int column) { return table.data(table.index(row, column)).toString(); };
    EXPECT_EQ(cell(0, ColumnCount), u"可达 340 ms"_s);
    EXPECT_EQ(cell(0, ColumnCount + 1), u"被拒 (403)"_s);
    EXPECT_EQ(cell(1, ColumnCount), u"内容不符 (200)"_s);
    EXPECT_EQ(cell(1, ColumnCount + 1), u"失败 (超时)"_s);
    EXPECT_EQ(cell(3, ColumnCount), u"失败 (连接被拒)"_s);
    EXPECT_EQ(cell(4, ColumnCount), QString());

    // Reached, quickest first; then blocked, failed, and rows never asked.
    view.sort(ColumnCount, Qt::AscendingOrder);
    EXPECT_EQ(view.visibleRowIds(),
        (std::vector<RowId> {
            table.rowId(2), table.rowId(0), table.rowId(1), table.rowId(3), table.rowId(4) }));

    // A name seen before adds nothing; a new one adds its column.
    table.setResults(first);
    EXPECT_EQ(inserted.size(), 1);
    table.setResults(std::vector<RowResult> {
        { table.rowId(4), worksWith({ target(u"api"_s, V::Reached, R::None, 200, 9) }) } });
    EXPECT_EQ(table.columnCount(), ColumnCount + 3);
    EXPECT_EQ(inserted.size(), 2);
    // The view's first row (row 2 in this order) was never asked for it.
    EXPECT_TRUE(view.data(view.index(0, ColumnCount + 2)).toString().isEmpty());
}

TEST(TargetColumns, NewNamesComeInTheOrderTheResultsGiveThem)
{
    const std::vector<RowResult> results {
        { 1, worksWith({ target(u"b"_s, TargetVerdict::Reached, TargetReason::None, 200, 1) }) },
        { 2,
            worksWith({ target(u"a"_s, TargetVerdict::Reached, TargetReason::None, 200, 1),
                target(u"b"_s, TargetVerdict::Reached, TargetReason::None, 200, 1) }) },
    };
    EXPECT_EQ(newTargetNames({}, results), (QStringList { u"b"_s, u"a"_s }));
    EXPECT_EQ(newTargetNames({ u"a"_s }, results), QStringList { u"b"_s });
}

} // namespace
} // namespace korvel
