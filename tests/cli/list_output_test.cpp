#include "cli/list_output.h"
#include "table/proxy_table.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::cli;
using namespace Qt::StringLiterals;

namespace {

QString written(const ProxyTable &table, OutputFormat format, bool terminal = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeRows(buffer, table, { format, terminal }));
    return QString::fromUtf8(buffer.data());
}

class ListOutputTest : public ::testing::Test {
protected:
    void add(const ProxyTable::Cells &cells) { table.appendRows(std::span(&cells, 1)); }

    ProxyTable table;
};

TEST_F(ListOutputTest, TsvEscapesWhatWouldSplitAField)
{
    add({ u"10.0.0.1"_s, u"80"_s, u"中国"_s, u"a\tb"_s, u"c\nd\\e"_s, u"12 ms"_s });
    EXPECT_EQ(written(table, OutputFormat::Tsv),
        u"address\tport\tcountry\tprovince\tcity\tdelay\n"
        u"10.0.0.1\t80\t中国\ta\\tb\tc\\nd\\\\e\t12 ms\n"_s);
}

TEST_F(ListOutputTest, CsvQuotesOnlyFieldsThatNeedIt)
{
    add({ u"10.0.0.1"_s, u"80"_s, u"a,b"_s, u"say \"hi\""_s, u"x\ny"_s, u"响应超时"_s });
    EXPECT_EQ(written(table, OutputFormat::Csv),
        u"address,port,country,province,city,delay\r\n"
        u"10.0.0.1,80,\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",响应超时\r\n"_s);
}

TEST_F(ListOutputTest, JsonLinesEscapeQuotesBackslashesAndControls)
{
    add({ u"10.0.0.1"_s, u"80"_s, u"q\"b\\"_s, u"\x1b[31m"_s, u"\u0085"_s, u""_s });
    EXPECT_EQ(written(table, OutputFormat::JsonLines),
        u"{\"address\":\"10.0.0.1\",\"port\":\"80\",\"country\":\"q\\\"b\\\\\","
        u"\"province\":\"\\u001b[31m\",\"city\":\"\\u0085\",\"delay\":\"\"}\n"_s);
}

TEST_F(ListOutputTest, TableAlignsWideCharactersByTheirWidth)
{
    add({ u"10.0.0.1"_s, u"8080"_s, u"中国"_s, u"广东省"_s, u"深圳市"_s, u"150 ms"_s });
    add({ u"192.168.100.200"_s, u"1"_s, u"US"_s, u""_s, u"Mountain View"_s, u"响应超时"_s });
    const QStringList lines = written(table, OutputFormat::Table).split(u'\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], u"IP地址           端口号  国家  省份    城市           延迟"_s);
    EXPECT_EQ(lines[1], u"10.0.0.1         8080    中国  广东省  深圳市         150 ms"_s);
    EXPECT_EQ(lines[2], u"192.168.100.200  1       US            Mountain View  响应超时"_s);
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(ListOutputTest, OnATerminalControlCharactersAreShownAsReplacements)
{
    add({ u"10.0.0.1\x1b]0;owned\x07"_s, u"80"_s, u""_s, u""_s, u""_s, u"\u009b2J"_s });
    for (const OutputFormat format :
        { OutputFormat::Table, OutputFormat::Tsv, OutputFormat::Csv }) {
        const QString shown = written(table, format, true);
        EXPECT_FALSE(shown.contains(QChar(0x1b)));
        EXPECT_FALSE(shown.contains(QChar(0x07)));
        EXPECT_FALSE(shown.contains(QChar(0x9b)));
        EXPECT_TRUE(shown.contains(u"10.0.0.1\ufffd]0;owned\ufffd"_s));
    }
    EXPECT_TRUE(written(table, OutputFormat::Tsv).contains(QChar(0x1b)));
}

TEST(OutputFormat, AutomaticIsATableOnATerminalAndTsvElsewhere)
{
    EXPECT_EQ(resolvedFormat(OutputFormat::Automatic, true), OutputFormat::Table);
    EXPECT_EQ(resolvedFormat(OutputFormat::Automatic, false), OutputFormat::Tsv);
    EXPECT_EQ(resolvedFormat(OutputFormat::Csv, true), OutputFormat::Csv);
}

TEST(DisplayWidth, CountsTerminalColumns)
{
    EXPECT_EQ(displayWidth(u"abc"), 3);
    EXPECT_EQ(displayWidth(u"响应超时"), 8);
    EXPECT_EQ(displayWidth(u"e\u0301"), 1);
    EXPECT_EQ(displayWidth(u"ＡＢ"), 4);
}

} // namespace
