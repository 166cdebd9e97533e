#include "list_rows.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/text_list.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

Rows rowsOf(const ProxyList &table)
{
    Rows rows;
    for (int i = 0; i < table.count(); ++i)
        rows.emplace_back(archiveCell(table[i], CellAddress), archiveCell(table[i], CellPort));
    return rows;
}

IoResult importBytes(const QByteArray &bytes, ProxyList &table)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return TextList::importFrom(buffer, table);
}

QByteArray exportBytes(const ProxyList &table)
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
        { "the byte order mark of the file, and one that is text",
            "\xef\xbb\xbf"
            "a:1\n\xef\xbb\xbf"
            "b:\xef\xbb\xbf"
            "2",
            { { u"a"_s, u"1"_s },
                { u"\ufeffb"_s,
                    u"\ufeff"
                    "2"_s } } },
    };
    for (const Case &c : cases) {
        ProxyList table;
        const IoResult result = importBytes(c.bytes, table);
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(result.rows, qint64(c.rows.size())) << c.name;
        EXPECT_EQ(rowsOf(table), c.rows) << c.name;
    }
}

TEST(TextListImport, AppendsAfterExistingRowsWithOneNotification)
{
    ProxyList table;
    table.appendProxy(u"old"_s);
    const RowResult result[] = { { table.rowId(0), resultOf(CheckStatus::Answered, 5, 10) } };
    table.setResults(result);
    struct Resets : ProxyListObserver {
        int count = 0;
        void rowsInserting(int, int) override { ADD_FAILURE() << "a row at a time"; }
        void rowsInserted() override { }
        void rowsRemoving(int, int) override { }
        void rowsRemoved() override { }
        void resetting() override { }
        void reset() override { ++count; }
        void resultsWritten(int, int) override { }
        void standingsWritten(int, int) override { }
    } resets;
    table.setObserver(&resets);
    importBytes("a:1\nb:2\n", table);
    EXPECT_EQ(resets.count, 1);
    EXPECT_EQ(rowsOf(table), (Rows { { u"old"_s, {} }, { u"a"_s, u"1"_s }, { u"b"_s, u"2"_s } }));
    EXPECT_EQ(archiveCell(table[0], CellDelay), u"5 ms"_s);
    EXPECT_EQ(archiveCell(table[1], CellDelay), QString());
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
    ProxyList table;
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
        ProxyList table;
        const IoResult result = importBytes(c.bytes, table);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(table.count(), c.rows) << c.name;
        if (!c.ok) {
            EXPECT_EQ(result.error, IoError::LineTooLong) << c.name;
            EXPECT_EQ(result.line, c.rows + 1) << c.name;
            EXPECT_EQ(result.number, 64) << c.name;
        }
    }
}

TEST(TextListImport, AnEndlessStreamEndsWithAnErrorAfterOneLineOfReading)
{
    for (const char byte : { '\0', 'x' }) {
        EndlessDevice endless(byte);
        ProxyList table;
        const IoResult result = TextList::importFrom(endless, table);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(table.count(), 0);
        EXPECT_LE(endless.served(), 2 * 64 * 1024) << "reads no more than a line may hold";
    }
}

TEST(TextListImport, UnreadableDeviceReportsAnError)
{
    QBuffer closed;
    ProxyList table;
    const IoResult result = TextList::importFrom(closed, table);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error, IoError::None);
    EXPECT_EQ(table.count(), 0);
}

TEST(TextListExport, WritesAddressPortAndCrLfOnly)
{
    ProxyList table;
    EXPECT_EQ(exportBytes(table), QByteArray());

    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    const RowResult result[] = { { table.rowId(0),
        resultOf(CheckStatus::Answered, 150, 300, { u"中国"_s, {}, {}, {} }) } };
    table.setResults(result);
    table.appendProxy(QString());
    table.appendProxy(u"代理"_s, u"8080"_s);
    EXPECT_EQ(
        exportBytes(table), QByteArray("10.0.0.1:80\r\n:\r\n\xe4\xbb\xa3\xe7\x90\x86:8080\r\n"));
}

TEST(TextListExport, AsciiListRoundTripsByteForByte)
{
    const QByteArray original = "1.2.3.4:80\r\n 5.6.7.8 :3128\r\n:\r\nhost.example:8\r\n";
    ProxyList table;
    importBytes(original, table);
    EXPECT_EQ(exportBytes(table), original);
}

// A list as users keep one: what names no proxy comes back as it was only when asked for.
TEST(TextListExport, LinesWithoutAColonComeBackAsTheyWereWhenAskedFor)
{
    const QByteArray original = "# my daily list\r\n\r\n127.0.0.1:8080\r\n127.0.0.1\t8081\r\n"
                                "127.0.0.1 8082\r\n127.0.0.1:8083 # note\r\n"
                                "socks5://alice:s3cret@127.0.0.1:18883\r\n:8084\r\n";
    ProxyList table;
    importBytes(original, table);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(TextList::exportTo(buffer, table, TextList::EmptyAddress::AsRead).ok);
    // ":8084" is read as the line "8084" is: the same row, written the shorter way.
    EXPECT_EQ(data, QByteArray(original).replace(":8084", "8084"));
    EXPECT_TRUE(exportBytes(table).startsWith(":# my daily list\r\n:\r\n"));
}

TEST(TextListExport, WriteFailureIsReported)
{
    ProxyList table;
    table.appendProxy(u"a"_s);
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const IoResult result = TextList::exportTo(readOnly, table);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error, IoError::None);
}

ProxyDeclaration declared(LineForm form, const QString &scheme = {},
    std::optional<ProxyLogin> login = std::nullopt, bool bracketed = false)
{
    return { form, bracketed, scheme, std::move(login) };
}

struct LineCase {
    const char *name;
    QByteArray line;
    QString address;
    QString port;
    ProxyDeclaration declaration;
};

RowImage imageOfLine(const QByteArray &line)
{
    ProxyList table;
    EXPECT_TRUE(importBytes(line, table).ok);
    EXPECT_EQ(table.count(), 1);
    return table.count() == 1 ? imageOf(*table.record(0)) : RowImage {};
}

TEST(TextListImport, LinesWithASchemeOrALoginNameTheHostAndKeepTheRest)
{
    const ProxyLogin userPass { u"user"_s, u"pass"_s };
    const LineCase cases[] = {
        { "scheme", "http://10.0.0.1:8080", u"10.0.0.1"_s, u"8080"_s,
            declared(LineForm::Url, u"http"_s) },
        { "scheme kept as written", "SOCKS5h://proxy.example:1080", u"proxy.example"_s, u"1080"_s,
            declared(LineForm::Url, u"SOCKS5h"_s) },
        { "scheme and login", "socks5://user:pass@10.0.0.2:1080", u"10.0.0.2"_s, u"1080"_s,
            declared(LineForm::Url, u"socks5"_s, userPass) },
        { "login percent-decoded", "https://us%65r:p%40ss%3Aw%zz%@h:443", u"h"_s, u"443"_s,
            declared(LineForm::Url, u"https"_s, ProxyLogin { u"user"_s, u"p@ss:w%zz%"_s }) },
        { "UTF-8 in a percent-encoded login", "socks4a://%E7%94%A8:x@h:1", u"h"_s, u"1"_s,
            declared(LineForm::Url, u"socks4a"_s, ProxyLogin { u"用"_s, u"x"_s }) },
        { "password only", "socks5://:secret@h:1", u"h"_s, u"1"_s,
            declared(LineForm::Url, u"socks5"_s, ProxyLogin { {}, u"secret"_s }) },
        { "IPv6 in a URL", "socks5://[::1]:1080", u"::1"_s, u"1080"_s,
            declared(LineForm::Url, u"socks5"_s, std::nullopt, true) },
        { "IPv6 in brackets", "[2001:db8::7]:8080", u"2001:db8::7"_s, u"8080"_s,
            declared(LineForm::Plain, {}, std::nullopt, true) },
        { "login first", "user:pass@10.0.0.3:3128", u"10.0.0.3"_s, u"3128"_s,
            declared(LineForm::LoginFirst, {}, userPass) },
        { "login first, password with colons and at signs", "user:p:a@s@s@h:80", u"h"_s, u"80"_s,
            declared(LineForm::LoginFirst, {}, ProxyLogin { u"user"_s, u"p:a@s@s"_s }) },
        { "login first, empty password, IPv6", "user:@[::1]:80", u"::1"_s, u"80"_s,
            declared(LineForm::LoginFirst, {}, ProxyLogin { u"user"_s, {} }, true) },
        { "login last", "10.0.0.4:3128:user:pass", u"10.0.0.4"_s, u"3128"_s,
            declared(LineForm::LoginLast, {}, userPass) },
        { "login last, password with colons and an at sign", "h:80:user:p:w@x", u"h"_s, u"80"_s,
            declared(LineForm::LoginLast, {}, ProxyLogin { u"user"_s, u"p:w@x"_s }) },
        { "login last, IPv6, UTF-8", "[::1]:80:用户:密码", u"::1"_s, u"80"_s,
            declared(LineForm::LoginLast, {}, ProxyLogin { u"用户"_s, u"密码"_s }, true) },
        { "login last with CR LF", "代理.例子:80:u:p\r", u"代理.例子"_s, u"80"_s,
            declared(LineForm::LoginLast, {}, ProxyLogin { u"u"_s, u"p"_s }) },
        { "URL with CR LF", "http://h:1\r", u"h"_s, u"1"_s, declared(LineForm::Url, u"http"_s) },
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageOfLine(c.line), (RowImage { c.address, c.port, {}, {}, c.declaration }));
    }
}

// A line that reads as none of the forms in whole means what it always meant.
TEST(TextListImport, ALineThatIsNoFormInWholeIsSplitAtItsFirstColon)
{
    const char *lines[] = {
        "ftp://h:21",
        "http://h",
        "http://h:123456",
        "http://h:80/",
        "http://h:80x",
        "http://user@h:80",
        "http://:@h:80",
        "http://a/b:c@h:80",
        "http://a:b?c@h:80",
        "http://h h:80",
        "http://[]:80",
        "http://[h]:80",
        "http://[::1:80",
        "[::1]:8080x",
        "[fe80::zz]:80",
        "[::1]80",
        "::1:8080",
        ":pass@h:80",
        "user:pass@h:",
        "user:pass@h:8o",
        "userpass@h:80",
        "a:b:c",
        "h:80::pass",
        "h:port:user:pass",
        "h h:80:user:pass",
        "h:123456:user:pass",
        "h/x:80:user:pass",
        "\t:80:u:p",
    };
    for (const char *text : lines) {
        SCOPED_TRACE(text);
        const QByteArray line(text);
        const qsizetype colon = line.indexOf(':');
        EXPECT_EQ(imageOfLine(line),
            (RowImage { QString::fromUtf8(line.first(colon)),
                QString::fromUtf8(line.sliced(colon + 1)), {}, {}, {} }));
    }
}

TEST(TextListExport, EachLineIsWrittenBackInTheFormItCameIn)
{
    const QByteArray list = "10.0.0.1:80\r\n"
                            "HTTP://10.0.0.2:8080\r\n"
                            "socks5h://user:pa%3Ass%40w@proxy.example:1080\r\n"
                            "socks5://[::1]:1080\r\n"
                            "tls://10.0.0.6:443\r\n"
                            "https+tls://u:p@proxy.example:8443\r\n"
                            "[2001:db8::7]:8080\r\n"
                            "user:p:a@ss@10.0.0.3:3128\r\n"
                            "[::1]:3128:用户:p:w\r\n"
                            // A password that ends in CR, before the line's own CR LF.
                            "10.0.0.5:80:u:p\r\r\n"
                            "::1:8080\r\n"
                            "ftp://h:21\r\n";
    ProxyList table;
    ASSERT_TRUE(importBytes(list, table).ok);
    EXPECT_EQ(exportBytes(table), list);
}

TEST(TextListExport, AUrlLoginIsPercentEncodedWhereItMustBe)
{
    ProxyList table;
    ASSERT_TRUE(importBytes("http://us%65r%21:a%2Fb%20c%E5%AF%86@h:80\n", table).ok);
    EXPECT_EQ(exportBytes(table), "http://user!:a%2Fb%20c%E5%AF%86@h:80\r\n"_ba);
}

ProxyRecord recordWith(QString address, QString port, ProxyDeclaration declaration)
{
    ProxyRecord record(std::move(address), std::move(port));
    record.setDeclaration(std::move(declaration));
    return record;
}

// Rows from a CSV file or JSON lines may hold what their form cannot: each is written in the
// first form that reads back as the same row.
TEST(TextListExport, ARowItsFormCannotHoldIsWrittenInOneThatCan)
{
    struct Case {
        const char *name;
        ProxyRecord record;
        QByteArray line;
    } cases[] = {
        { "an at sign and a port in a login-last password",
            recordWith(u"h"_s, u"80"_s,
                declared(LineForm::LoginLast, {}, ProxyLogin { u"u"_s, u"p@x:1"_s })),
            "u:p@x:1@h:80" },
        { "a login in the plain form",
            recordWith(
                u"h"_s, u"80"_s, declared(LineForm::Plain, {}, ProxyLogin { u"u"_s, u"p"_s })),
            "u:p@h:80" },
        { "a login in the URL form without a scheme",
            recordWith(u"h"_s, u"80"_s, declared(LineForm::Url, {}, ProxyLogin { u"u"_s, u"p"_s })),
            "u:p@h:80" },
        { "a scheme in the plain form",
            recordWith(u"h"_s, u"80"_s, declared(LineForm::Plain, u"socks4"_s)), "socks4://h:80" },
        { "line breaks and colons in a URL login",
            recordWith(u"h"_s, u"80"_s,
                declared(LineForm::Url, u"http"_s, ProxyLogin { u"a:b\n"_s, u"\r\n"_s })),
            "http://a%3Ab%0A:%0D%0A@h:80" },
        { "brackets around no IPv6 address",
            recordWith(u"host"_s, u"80"_s, declared(LineForm::Plain, {}, std::nullopt, true)),
            "host:80" },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProxyList table;
        const ProxyRecord original = c.record;
        appendRecords(table, { std::move(c.record) });
        const QByteArray written = exportBytes(table);
        EXPECT_EQ(written, c.line + "\r\n");
        RowImage back = imageOfLine(written);
        RowImage expected = imageOf(original);
        expected.declaration.form = back.declaration.form;
        if (!expected.declaration.login && expected.declaration.scheme.isEmpty())
            expected.declaration = {};
        EXPECT_EQ(back, expected);
    }
}

TEST(TextListExport, ALoginNoLineCanHoldFailsTheWriteNamingTheRowButNotThePassword)
{
    ProxyList table;
    appendRecords(table,
        { ProxyRecord(u"10.0.0.1"_s, u"80"_s),
            recordWith(u"h"_s, u"80"_s,
                declared(LineForm::LoginFirst, {}, ProxyLogin { u"a:b"_s, u"hunter2"_s })) });
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    const IoResult result = TextList::exportTo(buffer, table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, IoError::RowUnwritable);
    EXPECT_EQ(result.number, 2);
    EXPECT_FALSE(result.detail.contains(u"hunter2"_s));
    EXPECT_EQ(result.rows, 1);
}

// The fast path for the common line must not take a line of another form for a plain one.
TEST(TextListExport, APlainRowIsWrittenAsItWasEvenWhereItNowReadsAsALogin)
{
    ProxyList table;
    appendRecords(table, { ProxyRecord(u"user"_s, u"pass@h:80"_s) });
    EXPECT_EQ(exportBytes(table), "user:pass@h:80\r\n"_ba);
}

} // namespace
