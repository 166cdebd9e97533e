#include "table/proxy_table.h"
#include "table/text_list.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

Rows rowsOf(const ProxyTable &table)
{
    Rows rows;
    for (int i = 0; i < table.count(); ++i)
        rows.emplace_back(table.cell(i, ColAddress), table.cell(i, ColPort));
    return rows;
}

IoResult importBytes(const QByteArray &bytes, ProxyTable &table)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return TextList::importFrom(buffer, table);
}

QByteArray exportBytes(const ProxyTable &table)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(TextList::exportTo(buffer, table).ok);
    return data;
}

TEST(TextListImport, LineSplitting)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        Rows rows;
    } cases[] = {
        { "empty file", "", {} },
        { "one line, no LF", "10.0.0.1:80", { { u"10.0.0.1"_s, u"80"_s } } },
        { "final LF adds no row", "10.0.0.1:80\n", { { u"10.0.0.1"_s, u"80"_s } } },
        { "CR LF", "a:1\r\nb:2\r\n", { { u"a"_s, u"1"_s }, { u"b"_s, u"2"_s } } },
        { "lone CR stays in the line", "a:1\rb:2", { { u"a"_s, u"1\rb:2"_s } } },
        { "blank lines are rows", "\n\r\na:1", { {}, {}, { u"a"_s, u"1"_s } } },
        { "no colon: whole line is the port", "8080\n", { { QString(), u"8080"_s } } },
        { "splits at the first colon", "::1:8080\na:b:c",
            { { QString(), u":1:8080"_s }, { u"a"_s, u"b:c"_s } } },
        { "nothing trimmed", " a : 1 \n", { { u" a "_s, u" 1 "_s } } },
        { "only a colon", ":", { { QString(), QString() } } },
        { "UTF-8 text", "代理.例子:八十\n", { { u"代理.例子"_s, u"八十"_s } } },
    };
    for (const Case &c : cases) {
        ProxyTable table;
        const IoResult result = importBytes(c.bytes, table);
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(result.rows, qint64(c.rows.size())) << c.name;
        EXPECT_EQ(rowsOf(table), c.rows) << c.name;
    }
}

TEST(TextListImport, AppendsAfterExistingRowsWithOneNotification)
{
    ProxyTable table;
    table.appendProxy(u"old"_s);
    const RowResult result[] = { { table.rowId(0), { CheckStatus::Answered, 5, 10, {} } } };
    table.setResults(result);
    int resets = 0;
    QObject::connect(&table, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    importBytes("a:1\nb:2\n", table);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(rowsOf(table), (Rows { { u"old"_s, {} }, { u"a"_s, u"1"_s }, { u"b"_s, u"2"_s } }));
    EXPECT_EQ(table.cell(0, ColDelay), u"5 ms"_s);
    EXPECT_EQ(table.cell(1, ColDelay), QString());
}

TEST(TextListImport, LinesAcrossReadChunksAreWhole)
{
    // Long enough that lines straddle the reader's internal chunk boundary.
    QByteArray bytes;
    Rows expected;
    for (int i = 0; i < 200000; ++i) {
        const QByteArray address
            = "10." + QByteArray::number(i % 256) + ".0." + QByteArray::number(i % 7);
        bytes += address + ':' + QByteArray::number(i) + "\r\n";
        expected.emplace_back(QString::fromLatin1(address), QString::number(i));
    }
    ProxyTable table;
    EXPECT_TRUE(importBytes(bytes, table).ok);
    EXPECT_EQ(rowsOf(table), expected);
}

// A device that yields the same byte for ever, and counts what was read of it.
class EndlessDevice : public QIODevice {
public:
    explicit EndlessDevice(char byte) : m_byte(byte) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 served() const { return m_served; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        std::fill_n(data, maxSize, m_byte);
        m_served += maxSize;
        return maxSize;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    char m_byte;
    qint64 m_served = 0;
};

TEST(TextListImport, ALineLongerThanAnyProxyLineIsAnErrorNamingIt)
{
    constexpr int kLimit = 64 * 1024;
    const QByteArray longest = QByteArray(kLimit - 3, 'a') + ":80";
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
        qint64 rows;
    } cases[] = {
        { "the longest line there may be", "a:1\n" + longest + "\nb:2", true, 3 },
        { "one byte more, in the middle", "a:1\nb:2\n" + longest + "x\nc:3\n", false, 2 },
        { "one byte more, at the end without LF", "a:1\n" + longest + "x", false, 1 },
        { "megabytes without a line feed", QByteArray(5 << 20, 'z'), false, 0 },
    };
    for (const Case &c : cases) {
        ProxyTable table;
        const IoResult result = importBytes(c.bytes, table);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(table.count(), c.rows) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(result.error.contains(u"第 %1 行"_s.arg(c.rows + 1))) << c.name;
            EXPECT_TRUE(result.error.contains(u"64 KiB"_s)) << c.name;
        }
    }
}

TEST(TextListImport, AnEndlessStreamEndsWithAnErrorAfterOneLineOfReading)
{
    for (const char byte : { '\0', 'x' }) {
        EndlessDevice endless(byte);
        ProxyTable table;
        const IoResult result = TextList::importFrom(endless, table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(table.count(), 0);
        EXPECT_LE(endless.served(), 2 * 64 * 1024) << "reads no more than a line may hold";
    }
}

TEST(TextListImport, UnreadableDeviceReportsAnError)
{
    QBuffer closed;
    ProxyTable table;
    const IoResult result = TextList::importFrom(closed, table);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(table.count(), 0);
}

TEST(TextListExport, WritesAddressPortAndCrLfOnly)
{
    ProxyTable table;
    EXPECT_EQ(exportBytes(table), QByteArray());

    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    const RowResult result[]
        = { { table.rowId(0), { CheckStatus::Answered, 150, 300, { u"中国"_s, {}, {}, {} } } } };
    table.setResults(result);
    table.appendProxy(QString());
    table.appendProxy(u"代理"_s, u"8080"_s);
    EXPECT_EQ(
        exportBytes(table), QByteArray("10.0.0.1:80\r\n:\r\n\xe4\xbb\xa3\xe7\x90\x86:8080\r\n"));
}

TEST(TextListExport, AsciiListRoundTripsByteForByte)
{
    const QByteArray original = "1.2.3.4:80\r\n 5.6.7.8 :3128\r\n:\r\nhost.example:8\r\n";
    ProxyTable table;
    importBytes(original, table);
    EXPECT_EQ(exportBytes(table), original);
}

TEST(TextListExport, WriteFailureIsReported)
{
    ProxyTable table;
    table.appendProxy(u"a"_s);
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const IoResult result = TextList::exportTo(readOnly, table);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

} // namespace
