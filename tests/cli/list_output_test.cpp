#include "cli/list_output.h"
#include "cli/result_stream.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::cli;
using namespace Qt::StringLiterals;

namespace {

QString written(const ProxyList &table, OutputFormat format, bool terminal = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeRows(buffer, table, { format, terminal }));
    return QString::fromUtf8(buffer.data());
}

// The bytes, which a failure shows as text.
std::string bytesOf(const QString &text)
{
    return text.toStdString();
}

const std::string kCsvHeader
    = "address,port,country,province,city,delay,delay_ms,response_ms,status,status_text,"
      "protocols,http_ms,https_ms,socks4_ms,socks5_ms,http_status,isp,anonymity,exit_ip,"
      "exit_country,exit_province,exit_city,exit_isp,scheme,user,password,form,bracketed,tries,"
      "passes,passes_stripped,passes_rewritten,"
      "connect_ms,first_byte_ms,total_ms,speed_bps,targets\r\n";
// The fields after the delay's numbers of an unchecked row read from a plain line.
const std::string kUncheckedRest = ",,,,,,,,,,,,,,,,,,,plain,false,,,,,,,,,\r\n";
const std::string kJsonUncheckedRest
    = ",\"status\":\"\",\"status_text\":\"\",\"protocols\":[],\"protocol_ms\":{},"
      "\"http_status\":null,\"isp\":\"\",\"anonymity\":null,\"exit_ip\":\"\",\"exit_country\":\"\","
      "\"exit_province\":\"\",\"exit_city\":\"\",\"exit_isp\":\"\",\"scheme\":\"\",\"user\":\"\","
      "\"password\":\"\","
      "\"form\":\"plain\",\"bracketed\":false,\"tries\":null,\"passes\":null,"
      "\"passes_stripped\":null,\"passes_rewritten\":null,\"connect_ms\":null,"
      "\"first_byte_ms\":null,\"total_ms\":null,\"speed_bps\":null,\"targets\":{}}\n";
const std::string kJsonTimedOutRest
    = ",\"status\":\"timeout\",\"status_text\":\"超时\",\"protocols\":[],\"protocol_ms\":{},"
      "\"http_status\":null,\"isp\":\"\",\"anonymity\":null,\"exit_ip\":\"\",\"exit_country\":\"\","
      "\"exit_province\":\"\",\"exit_city\":\"\",\"exit_isp\":\"\",\"scheme\":\"\",\"user\":\"\","
      "\"password\":\"\","
      "\"form\":\"plain\",\"bracketed\":false,\"tries\":null,\"passes\":null,"
      "\"passes_stripped\":null,\"passes_rewritten\":null,\"connect_ms\":null,"
      "\"first_byte_ms\":null,\"total_ms\":null,\"speed_bps\":null,\"targets\":{}}\n";

class ListOutputTest : public ::testing::Test {
protected:
    void add(CellTexts cells)
    {
        std::vector<ProxyRecord> rows;
        rows.push_back(recordFromCells(std::move(cells)));
        table.appendRecords(std::move(rows));
    }
    // Proxies as a run leaves them: answered, timed out, not checked.
    void addCheckedRows()
    {
        const Location shenzhen { u"中国"_s, u"广东省"_s, u"深圳市"_s, {} };
        // The third result is left at its default, which makes the row that was not checked. Only
        // the first two get a location.
        CheckResult results[3];
        results[0].status = CheckStatus::Answered;
        results[0].delayMs = 150;
        results[0].responseMs = 301;
        results[1].status = CheckStatus::Timeout;
        results[0].location = results[1].location = shenzhen;
        std::vector<ProxyRecord> rows;
        for (const CheckResult &result : results) {
            rows.emplace_back(u"10.0.0.%1"_s.arg(rows.size() + 1), u"80"_s);
            rows.back().setResult(result);
        }
        table.appendRecords(std::move(rows));
    }

    ProxyList table;
};

TEST_F(ListOutputTest, TsvEscapesWhatWouldSplitAField)
{
    add({ u"10.0.0.1"_s, u"80"_s, u"中国"_s, u"a\tb"_s, u"c\nd\\e"_s, u"12 ms"_s });
    EXPECT_EQ(written(table, OutputFormat::Tsv),
        u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols\n"
        u"10.0.0.1\t80\t中国\ta\\tb\tc\\nd\\\\e\t12 ms\t\t\n"_s);
}

TEST_F(ListOutputTest, CsvQuotesOnlyFieldsThatNeedIt)
{
    add({ u"10.0.0.1"_s, u"80"_s, u"a,b"_s, u"say \"hi\""_s, u"x\ny"_s, u"响应超时"_s });
    EXPECT_EQ(bytesOf(written(table, OutputFormat::Csv)),
        kCsvHeader
            + "10.0.0.1,80,\"a,b\",\"say "
              "\"\"hi\"\"\",\"x\ny\",响应超时,,,timeout,超时,,,,,,,,,,,,,,,,,plain,"
              "false,,,,,,,,,\r\n");
}

// From a list line such as "=1+1:80" or from a lookup service's reply, a cell that a spreadsheet
// would run as a formula is written as text.
TEST_F(ListOutputTest, CsvWritesFormulaLikeCellsAsText)
{
    // The first character decides: =, +, -, @, tab and carriage return get a leading apostrophe,
    // while "8=0" and "a=b" stay as they are. The apostrophe goes inside the quotes when the field
    // needs them, as with the carriage return.
    add({ u"=1+1"_s, u"+80"_s, u"=HYPERLINK(\"http://x\",\"y\")"_s, u"@SUM(1)"_s, u"-2"_s,
        u"\t=1"_s });
    add({ u"\r=1"_s, u"8=0"_s, u"a=b"_s, {}, {}, {} });
    EXPECT_EQ(bytesOf(written(table, OutputFormat::Csv)),
        kCsvHeader + "'=1+1,'+80,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'@SUM(1),'-2,'\t=1,,"
            + kUncheckedRest + "\"'\r=1\",8=0,a=b,,,,," + kUncheckedRest);
}

TEST_F(ListOutputTest, JsonLinesEscapeQuotesBackslashesAndControls)
{
    // U+0085 lies above the ASCII controls, so it tests that the upper control range is escaped
    // too. The empty delay gives null numbers, not 0.
    add({ u"10.0.0.1"_s, u"80"_s, u"q\"b\\"_s, u"\x1b[31m"_s, u"\u0085"_s, u""_s });
    EXPECT_EQ(bytesOf(written(table, OutputFormat::JsonLines)),
        "{\"address\":\"10.0.0.1\",\"port\":\"80\",\"country\":\"q\\\"b\\\\\","
        "\"province\":\"\\u001b[31m\",\"city\":\"\\u0085\",\"delay\":\"\",\"delay_ms\":null,"
        "\"response_ms\":null"
            + kJsonUncheckedRest);
}

TEST_F(ListOutputTest, CsvAndJsonLinesGiveTheNumbersOfAnAnswerOnly)
{
    addCheckedRows();
    const std::string answered = "10.0.0.1,80,中国,广东省,深圳市,150 ms,150,301";
    const std::string timedOut = "10.0.0.2,80,中国,广东省,深圳市,响应超时,,,timeout,超时,,,,,,,,,,,"
                                 ",,,,,,plain,false,,,,,,,,,\r\n";
    EXPECT_EQ(bytesOf(written(table, OutputFormat::Csv)),
        kCsvHeader + answered + kUncheckedRest + timedOut + "10.0.0.3,80,,,,,," + kUncheckedRest);
    const std::string place = "\"country\":\"中国\",\"province\":\"广东省\",\"city\":\"深圳市\"";
    EXPECT_EQ(bytesOf(written(table, OutputFormat::JsonLines)),
        "{\"address\":\"10.0.0.1\",\"port\":\"80\"," + place
            + ",\"delay\":\"150 ms\",\"delay_ms\":150,\"response_ms\":301" + kJsonUncheckedRest
            + "{\"address\":\"10.0.0.2\",\"port\":\"80\"," + place
            + ",\"delay\":\"响应超时\",\"delay_ms\":null,\"response_ms\":null" + kJsonTimedOutRest
            + "{\"address\":\"10.0.0.3\",\"port\":\"80\",\"country\":\"\",\"province\":\"\","
              "\"city\":\"\",\"delay\":\"\",\"delay_ms\":null,\"response_ms\":null"
            + kJsonUncheckedRest);
    EXPECT_EQ(written(table, OutputFormat::Tsv).section(u'\n', 1, 2),
        u"10.0.0.1\t80\t中国\t广东省\t深圳市\t150 ms\t\t\n"
        u"10.0.0.2\t80\t中国\t广东省\t深圳市\t响应超时\ttimeout\t"_s)
        << "TSV gives the status after the six columns, and no numbers";
}

// A 407, a 404 page and a page that is not the test page come back as fast as a working proxy's:
// the status and the protocols tell them apart.
TEST_F(ListOutputTest, TsvAndTheTableGiveTheStatusAndTheProtocolsAfterTheSixColumns)
{
    struct Row {
        CheckStatus status;
        int httpStatus;
        ProtocolSet protocols;
    };
    std::vector<ProxyRecord> rows;
    for (const Row &row : { Row { CheckStatus::Works, 0, { Protocol::Http, Protocol::Socks5 } },
             Row { CheckStatus::AuthRequired, 407, {} }, Row { CheckStatus::HttpError, 404, {} },
             Row { CheckStatus::ContentMismatch, 0, {} } }) {
        CheckResult result;
        result.status = row.status;
        result.delayMs = 1;
        result.httpStatus = row.httpStatus;
        result.protocols = row.protocols;
        rows.emplace_back(u"127.0.0.1"_s, QString::number(rows.size() + 1));
        rows.back().setResult(result);
    }
    table.appendRecords(std::move(rows));
    const QStringList tsv = written(table, OutputFormat::Tsv).split(u'\n');
    ASSERT_EQ(tsv.size(), 6);
    EXPECT_EQ(tsv[0], u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols"_s);
    EXPECT_EQ(tsv[1], u"127.0.0.1\t1\t\t\t\t1 ms\tworks\thttp,socks5"_s);
    EXPECT_EQ(tsv[2], u"127.0.0.1\t2\t\t\t\t1 ms\tauth_required 407\t"_s);
    EXPECT_EQ(tsv[3], u"127.0.0.1\t3\t\t\t\t1 ms\thttp_error 404\t"_s);
    EXPECT_EQ(tsv[4], u"127.0.0.1\t4\t\t\t\t1 ms\tcontent_mismatch\t"_s);
    const QStringList lines = written(table, OutputFormat::Table, true).split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith(u"延迟  status             protocols"_s)) << bytesOf(lines[0]);
    EXPECT_TRUE(lines[1].endsWith(u"1 ms  works              http,socks5"_s)) << bytesOf(lines[1]);
    EXPECT_TRUE(lines[2].endsWith(u"1 ms  auth_required 407"_s)) << bytesOf(lines[2]);
}

TEST_F(ListOutputTest, TableAlignsWideCharactersByTheirWidth)
{
    add({ u"10.0.0.1"_s, u"8080"_s, u"中国"_s, u"广东省"_s, u"深圳市"_s, u"150 ms"_s });
    add({ u"192.168.100.200"_s, u"1"_s, u"US"_s, u""_s, u"Mountain View"_s, u"响应超时"_s });
    const QStringList lines = written(table, OutputFormat::Table).split(u'\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0],
        u"IP地址           端口号  国家  省份    城市           延迟      status   protocols"_s);
    EXPECT_EQ(lines[1], u"10.0.0.1         8080    中国  广东省  深圳市         150 ms"_s);
    EXPECT_EQ(
        lines[2], u"192.168.100.200  1       US            Mountain View  响应超时  timeout"_s);
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(ListOutputTest, OnATerminalControlCharactersAreShownAsReplacements)
{
    // U+009B is a one-character control sequence introducer, so replacing ESC alone would still
    // let a cell steer the terminal.
    add({ u"10.0.0.1\x1b]0;owned\x07"_s, u"80"_s, u""_s, u""_s, u""_s, u"\u009b2J"_s });
    for (const OutputFormat format :
        { OutputFormat::Table, OutputFormat::Tsv, OutputFormat::Csv }) {
        const QString shown = written(table, format, true);
        EXPECT_FALSE(shown.contains(QChar(0x1b)));
        EXPECT_FALSE(shown.contains(QChar(0x07)));
        EXPECT_FALSE(shown.contains(QChar(0x9b)));
        EXPECT_TRUE(shown.contains(u"10.0.0.1\ufffd]0;owned\ufffd"_s));
    }
    // Away from a terminal the character is kept, so the data in a file is not altered.
    EXPECT_TRUE(written(table, OutputFormat::Tsv).contains(QChar(0x1b)));
}

// Logins reach a file in the clear, by design; a screen shows no password.
TEST_F(ListOutputTest, OnATerminalAPasswordIsMaskedAndElsewhereWrittenForTheFile)
{
    std::vector<ProxyRecord> rows(1, ProxyRecord(u"10.0.0.1"_s, u"1080"_s));
    rows[0].setDeclaration(
        { LineForm::Url, false, u"socks5"_s, ProxyLogin { u"alice"_s, u"hunter2"_s } });
    table.appendRecords(std::move(rows));
    for (const OutputFormat format : { OutputFormat::Csv, OutputFormat::JsonLines }) {
        const QString shown = written(table, format, true);
        EXPECT_FALSE(shown.contains(u"hunter2"_s)) << bytesOf(shown);
        EXPECT_TRUE(shown.contains(u"alice"_s)) << bytesOf(shown);
        EXPECT_TRUE(shown.contains(u"***"_s)) << bytesOf(shown);
        EXPECT_TRUE(written(table, format, false).contains(u"hunter2"_s));
    }
    for (const OutputFormat format : { OutputFormat::Table, OutputFormat::Tsv }) {
        for (const bool terminal : { true, false })
            EXPECT_FALSE(written(table, format, terminal).contains(u"hunter2"_s));
    }
    EXPECT_TRUE(written(table, OutputFormat::Csv, true)
                    .endsWith(u",socks5,alice,***,url,false,,,,,,,,,\r\n"_s));
}

// For another tool: each proxy in the form its line gave it, scheme and login too; a screen
// shows no password.
TEST_F(ListOutputTest, TextGivesEachProxyInTheFormOfItsLine)
{
    std::vector<ProxyRecord> rows;
    rows.emplace_back(u"127.0.0.1"_s, u"18883"_s);
    rows.back().setDeclaration(
        { LineForm::Url, false, u"socks5"_s, ProxyLogin { u"alice"_s, u"s3cret"_s } });
    rows.emplace_back(u"127.0.0.1"_s, u"8080"_s);
    rows.emplace_back(u"127.0.0.1"_s, u"3128"_s);
    rows.back().setDeclaration(
        { LineForm::LoginLast, false, {}, ProxyLogin { u"bob"_s, u"pw"_s } });
    table.appendRecords(std::move(rows));
    EXPECT_EQ(written(table, OutputFormat::Text),
        u"socks5://alice:s3cret@127.0.0.1:18883\n127.0.0.1:8080\n127.0.0.1:3128:bob:pw\n"_s);
    EXPECT_EQ(written(table, OutputFormat::Text, true),
        u"socks5://alice:***@127.0.0.1:18883\n127.0.0.1:8080\n127.0.0.1:3128:bob:***\n"_s);
}

// Streams a batch in the order given, as a run hands it out, into a buffer.
QString streamed(
    const ProxyList &table, const std::vector<int> &rows, OutputFormat format, bool dropTimeouts)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ResultStream stream(buffer, { format, false }, dropTimeouts);
    EXPECT_TRUE(stream.begin());
    ResultBatch batch;
    for (const int row : rows)
        batch.push_back({ table.rowId(row), table.record(row)->result() });
    EXPECT_TRUE(stream.write(batch, table));
    return QString::fromUtf8(buffer.data());
}

TEST_F(ListOutputTest, AStreamWritesTheBatchInItsOrderWithoutDroppedRows)
{
    addCheckedRows();
    const std::string answered = "10.0.0.1,80,中国,广东省,深圳市,150 ms,150,301" + kUncheckedRest;
    const std::string timedOut = "10.0.0.2,80,中国,广东省,深圳市,响应超时,,,timeout,超时,,,,,,,,,,,"
                                 ",,,,,,plain,false,,,,,,,,,\r\n";
    EXPECT_EQ(bytesOf(streamed(table, { 1, 0 }, OutputFormat::Csv, false)),
        kCsvHeader + timedOut + answered);
    EXPECT_EQ(bytesOf(streamed(table, { 1, 0 }, OutputFormat::Csv, true)), kCsvHeader + answered);
    EXPECT_EQ(streamed(table, {}, OutputFormat::JsonLines, false), QString());
    const QStringList tsv = streamed(table, { 0 }, OutputFormat::Tsv, false).split(u'\n');
    EXPECT_EQ(tsv,
        QStringList({ u"address\tport\tcountry\tprovince\tcity\tdelay\tstatus\tprotocols"_s,
            u"10.0.0.1\t80\t中国\t广东省\t深圳市\t150 ms\t\t"_s, {} }));
}

TEST_F(ListOutputTest, AStreamReportsARefusedWrite)
{
    addCheckedRows();
    QBuffer closed;
    // A buffer opened for reading refuses writes, which stands for an output that fails during a
    // run. The failure has to come back from write, together with a text to show.
    closed.open(QIODevice::ReadOnly);
    ResultStream stream(closed, { OutputFormat::JsonLines, false }, false);
    EXPECT_TRUE(stream.begin()) << "JSON lines have no header to write";
    const ResultBatch batch { { table.rowId(0), table.record(0)->result() } };
    EXPECT_FALSE(stream.write(batch, table));
    EXPECT_FALSE(stream.errorString().isEmpty());
}

TEST(OutputFormat, AutomaticIsATableOnATerminalAndTsvElsewhere)
{
    // Only Automatic depends on the terminal; a format that was asked for is kept, as the last
    // case shows.
    EXPECT_EQ(resolvedFormat(OutputFormat::Automatic, true), OutputFormat::Table);
    EXPECT_EQ(resolvedFormat(OutputFormat::Automatic, false), OutputFormat::Tsv);
    EXPECT_EQ(resolvedFormat(OutputFormat::Csv, true), OutputFormat::Csv);
}

TEST(DisplayWidth, CountsTerminalColumns)
{
    // Width is neither length nor bytes: each Chinese or full-width character takes two columns,
    // and a combining accent takes none, so "e" with U+0301 counts as 1. The table's alignment
    // relies on these values.
    EXPECT_EQ(displayWidth(u"abc"), 3);
    EXPECT_EQ(displayWidth(u"响应超时"), 8);
    EXPECT_EQ(displayWidth(u"e\u0301"), 1);
    EXPECT_EQ(displayWidth(u"ＡＢ"), 4);
}

} // namespace
