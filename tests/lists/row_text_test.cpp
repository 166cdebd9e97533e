#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/row_counts.h"
#include "lists/row_text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

// A table read from a text list, as a paste or an Open would fill it.
class RowTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(appendProxyLines("10.0.0.1:80\n"
                                     "socks5://user:p%40ss@10.0.0.2:1080\n"
                                     "10.0.0.3:3128:alice:secret\n"
                                     "[::1]:8080\n",
            m_table)
                        .ok);
        ASSERT_EQ(m_table.count(), 4);
    }
    std::vector<RowId> ids(std::initializer_list<int> rows) const
    {
        std::vector<RowId> result;
        for (const int row : rows)
            result.push_back(m_table.rowId(row));
        return result;
    }

    ProxyList m_table;
};

TEST_F(RowTextTest, ProxyLinesKeepTheFormEachRowWasReadInAndTheOrderAsked)
{
    QByteArray text;
    ASSERT_TRUE(proxyLines(m_table, ids({ 2, 0, 1, 3 }), text).ok);
    EXPECT_EQ(text,
        "10.0.0.3:3128:alice:secret\r\n10.0.0.1:80\r\nsocks5://user:p%40ss@10.0.0.2:1080\r\n"
        "[::1]:8080\r\n");

    // A row deleted after it was picked is left out; no rows give no text.
    const std::vector<RowId> picked = ids({ 0, 3 });
    m_table.deleteRow(0);
    ASSERT_TRUE(proxyLines(m_table, picked, text).ok);
    EXPECT_EQ(text, "[::1]:8080\r\n");
    ASSERT_TRUE(proxyLines(m_table, {}, text).ok);
    EXPECT_EQ(text, QByteArray());
}

TEST_F(RowTextTest, PastedLinesAreAppendedAfterTheRows)
{
    const RowId first = m_table.rowId(0);
    ASSERT_TRUE(appendProxyLines("10.0.0.9:81\r\nhttp://10.0.0.8:82", m_table).ok);
    ASSERT_EQ(m_table.count(), 6);
    EXPECT_EQ(m_table.rowId(0), first);
    EXPECT_EQ(archiveCell(m_table[4], CellAddress), u"10.0.0.9"_s);
    EXPECT_EQ(archiveCell(m_table[5], CellPort), u"82"_s);
    QByteArray text;
    ASSERT_TRUE(proxyLines(m_table, ids({ 5 }), text).ok);
    EXPECT_EQ(text, "http://10.0.0.8:82\r\n");
}

TEST_F(RowTextTest, CountsAndFailedRowsFollowTheStatusOfEachRow)
{
    EXPECT_EQ(countRows(m_table), (RowCounts { 4, 0, 0, 4 }));
    EXPECT_TRUE(failedRowIds(m_table).empty());

    // Per status: whether the row counts as working, failed, or not checked.
    struct Case {
        CheckStatus status;
        int works;
        int failed;
    };
    const Case cases[] = { { CheckStatus::Works, 1, 0 }, { CheckStatus::Answered, 1, 0 },
        { CheckStatus::NotChecked, 0, 0 }, { CheckStatus::Refused, 0, 1 },
        { CheckStatus::Timeout, 0, 1 }, { CheckStatus::ContentMismatch, 0, 1 },
        { CheckStatus::BadGateway, 0, 1 }, { CheckStatus::Invalid, 0, 1 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        CheckResult result;
        result.status = c.status;
        const RowResult results[] = { { m_table.rowId(2), result } };
        m_table.setResults(results);
        EXPECT_EQ(countRows(m_table), (RowCounts { 4, c.works, c.failed, 4 - c.works - c.failed }));
        EXPECT_EQ(failedRowIds(m_table), c.failed ? ids({ 2 }) : std::vector<RowId>());
    }

    CheckResult works;
    works.status = CheckStatus::Works;
    CheckResult refused;
    refused.status = CheckStatus::Refused;
    const RowResult results[] = { { m_table.rowId(0), refused }, { m_table.rowId(1), works },
        { m_table.rowId(3), refused } };
    m_table.setResults(results);
    EXPECT_EQ(countRows(m_table), (RowCounts { 4, 1, 3, 0 }));
    EXPECT_EQ(failedRowIds(m_table), ids({ 0, 2, 3 }));
}

} // namespace
