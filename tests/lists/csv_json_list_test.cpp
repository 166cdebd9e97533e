#include "list_rows.h"
#include "lists/archive_cells.h"
#include "lists/csv_list.h"
#include "lists/json_list.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kCsvHeader
    = "address,port,country,province,city,delay,delay_ms,response_ms,status,status_text,"
      "protocols,http_ms,https_ms,socks4_ms,socks5_ms,http_status,isp,anonymity,exit_ip,"
      "exit_country,exit_province,exit_city,exit_isp,scheme,user,password,form,bracketed,tries,"
      "passes,passes_stripped,passes_rewritten,"
      "connect_ms,first_byte_ms,total_ms,speed_bps,targets\r\n";

ProxyRecord checked(QString address, QString port, CheckResult result, ProxyDeclaration declared)
{
    ProxyRecord record(std::move(address), std::move(port));
    record.setResult(std::move(result));
    record.setDeclaration(std::move(declared));
    return record;
}

CheckResult locatedAt(Location location)
{
    return resultOf(CheckStatus::NotChecked, {}, {}, std::move(location));
}

CheckResult worked()
{
    CheckResult result;
    result.status = CheckStatus::Works;
    result.delayMs = 12;
    result.responseMs = 25;
    result.location = { u"中国"_s, u"广东省"_s, u"深圳市"_s, u"电信"_s };
    result.protocols = { Protocol::Http, Protocol::Socks5 };
    result.protocolMs[size_t(Protocol::Http)] = 25;
    result.protocolMs[size_t(Protocol::Socks5)] = 40;
    result.anonymity = Anonymity::Elite;
    result.exitIp = u"203.0.113.9"_s;
    result.exitLocation = { u"美国"_s, u"加利福尼亚州"_s, u"洛杉矶"_s, u"Example ISP"_s };
    result.tries = 2;
    for (const PassItem item : { PassItem::Query, PassItem::Body, PassItem::Referer })
        result.passes.set(item, PassState::Unchanged);
    result.passes.set(PassItem::Cookie, PassState::Stripped);
    result.passes.set(PassItem::UserAgent, PassState::Rewritten);
    result.connectMs = 5;
    result.firstByteMs = 24;
    result.totalMs = 25;
    result.speedBps = 123456;
    // In the order of their names, as a record keeps them.
    result.targets
        = { { u"api"_s, TargetVerdict::Failed, TargetReason::Timeout, 0, std::nullopt, 3000 },
              { u"blog"_s, TargetVerdict::Blocked, TargetReason::Status, 403, 10, 11 },
              { u"shop"_s, TargetVerdict::Reached, TargetReason::None, 200, 30, 45 } };
    return result;
}

// Rows of every kind a table holds: unchecked, an archive's note and delay, every status, every
// line form, logins and texts that quoting, formulas and control characters could break.
std::vector<ProxyRecord> everyKindOfRow()
{
    std::vector<ProxyRecord> rows;
    rows.emplace_back(u"10.0.0.1"_s, u"80"_s);
    rows.push_back(
        recordFromCells({ u"10.0.0.2"_s, u"8080"_s, u"中国"_s, {}, {}, u"另一个工具"_s }));
    rows.push_back(recordFromCells(
        { u"10.0.0.3"_s, u"3128"_s, u"中国"_s, u"广东省"_s, u"深圳市"_s, u"150 ms"_s }));
    rows.push_back(checked(u"proxy.example"_s, u"1080"_s, worked(),
        { LineForm::Url, false, u"SOCKS5h"_s, ProxyLogin { u"us,er"_s, u"p\"a'=\r\nss"_s } }));
    CheckResult refused;
    refused.status = CheckStatus::HttpError;
    refused.httpStatus = 403;
    refused.responseMs = 7;
    refused.location = { u"'=x"_s, u"'abc"_s, u"@SUM(1)"_s, u"-2"_s };
    rows.push_back(checked(u"=1+1"_s, u"+80"_s, refused,
        { LineForm::LoginLast, false, {}, ProxyLogin { u"'"_s, u"''"_s } }));
    rows.push_back(checked(
        u"::1"_s, u"8080"_s, resultOf(CheckStatus::Timeout), { LineForm::Plain, true, {}, {} }));
    CheckResult authFailed = resultOf(CheckStatus::AuthFailed, 3, 6);
    authFailed.httpStatus = 407;
    rows.push_back(checked(u"h"_s, u"1"_s, authFailed,
        { LineForm::LoginFirst, false, {}, ProxyLogin { {}, u"\t=only"_s } }));
    rows.push_back(checked(u"\ufeff10.0.0.4\x1b]0;x\x07"_s, u"\t1"_s,
        resultOf(CheckStatus::NotProxy, {}, {}, { u"a\nb"_s, u"\\\""_s, u"\u0085"_s, u"'''="_s }),
        {}));
    CheckResult mismatch = worked();
    mismatch.status = CheckStatus::ContentMismatch;
    mismatch.anonymity = Anonymity::Transparent;
    mismatch.exitLocation = {};
    rows.push_back(checked(u"10.0.0.5"_s, u"3128"_s, mismatch, {}));
    for (const CheckStatus status :
        { CheckStatus::AuthRequired, CheckStatus::Refused, CheckStatus::BadGateway,
            CheckStatus::Invalid, CheckStatus::TlsProxy, CheckStatus::ProxyCertificate }) {
        CheckResult failed = resultOf(status);
        failed.httpStatus = status == CheckStatus::BadGateway ? 502 : 0;
        const QString scheme
            = status == CheckStatus::ProxyCertificate ? u"https+tls"_s : u"socks4"_s;
        rows.push_back(checked(u"10.0.1.%1"_s.arg(int(status)), u"80"_s, failed,
            { LineForm::Url, false, scheme, {} }));
    }
    return rows;
}

class StructuredListTest : public ::testing::TestWithParam<ListFormat> { };

TEST_P(StructuredListTest, EveryFieldOfEveryRowComesBackAndWritesTheSameBytes)
{
    ProxyList table;
    appendRecords(table, everyKindOfRow());
    const QByteArray once = writtenBytes(GetParam(), table);
    ProxyList back;
    const IoResult result = readBytes(GetParam(), once, back);
    ASSERT_TRUE(result.ok) << int(result.error);
    EXPECT_EQ(result.rows, table.count());
    EXPECT_EQ(imagesOf(back), imagesOf(table));
    EXPECT_EQ(writtenBytes(GetParam(), back), once);
}

TEST_P(StructuredListTest, ReadingAppendsAfterTheRowsThereAndKeepsThoseBeforeADamagedLine)
{
    ProxyList rows;
    appendRecords(rows, everyKindOfRow());
    QByteArray bytes = writtenBytes(GetParam(), rows);
    const qsizetype fourthLineEnd = [&bytes] {
        qsizetype at = -1;
        for (int i = 0; i < 4; ++i)
            at = bytes.indexOf('\n', at + 1);
        return at;
    }();
    // The CSV file's header and first three rows, or the first four JSON lines.
    const bool csv = GetParam() == ListFormat::Csv;
    const int whole = csv ? 3 : 4;
    bytes.insert(fourthLineEnd + 1, csv ? "a,\"b\"c\r\n" : "[1]\n");
    ProxyList table;
    table.appendProxy(u"old"_s);
    const IoResult result = readBytes(GetParam(), bytes, table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.line, 5) << int(result.error);
    EXPECT_EQ(result.rows, whole);
    ASSERT_EQ(table.count(), whole + 1);
    EXPECT_EQ(archiveCell(table[0], CellAddress), u"old"_s);
    for (int row = 0; row < whole; ++row)
        EXPECT_EQ(imageOf(*table.record(row + 1)), imageOf(*rows.record(row))) << row;
}

TEST_P(StructuredListTest, ALineLongerThanAMebibyteIsAnErrorNamingIt)
{
    const QByteArray big(1 << 20, 'a');
    const bool csv = GetParam() == ListFormat::Csv;
    const QByteArray bytes
        = csv ? "address\r\n1\r\n\"" + big + "\"\r\n" : "{}\n{\"address\":\"" + big + "\"}\n";
    ProxyList table;
    const IoResult result = readBytes(GetParam(), bytes, table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, IoError::LineTooLong);
    EXPECT_EQ(result.line, csv ? 3 : 2);
    EXPECT_EQ(result.number, 1024);
    EXPECT_EQ(table.count(), 1);
}

TEST_P(StructuredListTest, AFailedWriteIsReported)
{
    ProxyList table;
    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const IoResult result = writeList(readOnly, GetParam(), table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, IoError::WriteFailed);
}

INSTANTIATE_TEST_SUITE_P(Formats, StructuredListTest,
    ::testing::Values(ListFormat::Csv, ListFormat::Json),
    [](const auto &info) { return info.param == ListFormat::Csv ? "Csv" : "Json"; });

// The bytes of a row with every field set, as other programs read them.
TEST(CsvList, WritesAHeaderThenEachFieldOnceQuotingOnlyWhatNeedsIt)
{
    ProxyList table;
    appendRecords(table,
        { checked(u"proxy.example"_s, u"1080"_s, worked(),
              { LineForm::Url, false, u"socks5h"_s, ProxyLogin { u"user"_s, u"pa,ss"_s } }),
            ProxyRecord(u"10.0.0.1"_s, u"80"_s) });
    EXPECT_EQ(writtenBytes(ListFormat::Csv, table),
        kCsvHeader
            + "proxy.example,1080,中国,广东省,深圳市,12 ms,12,25,works,可用,\"http,socks5\","
              "25,,,40,,电信,elite,203.0.113.9,美国,加利福尼亚州,洛杉矶,Example ISP,socks5h,"
              "user,\"pa,ss\",url,false,2,\"query,body,referer\",cookie,user_agent,5,24,25,"
              "123456,"
              R"("{""api"":{""first_byte_ms"":null,""http_status"":null,""reason"":""timeout"",)"
              R"(""total_ms"":3000,""verdict"":""failed""},""blog"":{""first_byte_ms"":10,)"
              R"(""http_status"":403,""reason"":""status"",""total_ms"":11,""verdict"":)"
              R"(""blocked""},""shop"":{""first_byte_ms"":30,""http_status"":200,""reason"":)"
              R"(null,""total_ms"":45,""verdict"":""reached""}}")"
              "\r\n"
            + "10.0.0.1,80" + QByteArray(25, ',') + "plain,false,,,,,,,,,\r\n");
}

TEST(JsonList, WritesOneObjectALineWithNumbersArraysAndTimesTyped)
{
    ProxyList table;
    appendRecords(table,
        { checked(u"::1"_s, u"1080"_s, worked(),
              { LineForm::LoginLast, true, {}, ProxyLogin { u"user"_s, u"p\"w"_s } }),
            ProxyRecord(u"10.0.0.1"_s, u"80"_s) });
    EXPECT_EQ(writtenBytes(ListFormat::Json, table),
        "{\"address\":\"::1\",\"port\":\"1080\",\"country\":\"中国\",\"province\":\"广东省\","
        "\"city\":\"深圳市\",\"delay\":\"12 ms\",\"delay_ms\":12,\"response_ms\":25,"
        "\"status\":\"works\",\"status_text\":\"可用\",\"protocols\":[\"http\",\"socks5\"],"
        "\"protocol_ms\":{\"http\":25,\"socks5\":40},\"http_status\":null,\"isp\":\"电信\","
        "\"anonymity\":\"elite\",\"exit_ip\":\"203.0.113.9\",\"exit_country\":\"美国\","
        "\"exit_province\":\"加利福尼亚州\",\"exit_city\":\"洛杉矶\",\"exit_isp\":\"Example ISP\","
        "\"scheme\":\"\",\"user\":\"user\",\"password\":\"p\\\"w\",\"form\":\"login_last\","
        "\"bracketed\":true,\"tries\":2,\"passes\":[\"query\",\"body\",\"referer\"],"
        "\"passes_stripped\":[\"cookie\"],\"passes_rewritten\":[\"user_agent\"],\"connect_ms\":5,"
        "\"first_byte_ms\":24,\"total_ms\":25,"
        "\"speed_bps\":123456,\"targets\":"
        R"({"api":{"first_byte_ms":null,"http_status":null,"reason":"timeout","total_ms":3000,)"
        R"("verdict":"failed"},"blog":{"first_byte_ms":10,"http_status":403,"reason":"status",)"
        R"("total_ms":11,"verdict":"blocked"},"shop":{"first_byte_ms":30,"http_status":200,)"
        R"("reason":null,"total_ms":45,"verdict":"reached"}}})"
        "\n"
        "{\"address\":\"10.0.0.1\",\"port\":\"80\",\"country\":\"\",\"province\":\"\","
        "\"city\":\"\",\"delay\":\"\",\"delay_ms\":null,\"response_ms\":null,\"status\":\"\","
        "\"status_text\":\"\",\"protocols\":[],\"protocol_ms\":{},\"http_status\":null,"
        "\"isp\":\"\",\"anonymity\":null,\"exit_ip\":\"\",\"exit_country\":\"\","
        "\"exit_province\":\"\",\"exit_city\":\"\",\"exit_isp\":\"\",\"scheme\":\"\",\"user\":\"\","
        "\"password\":\"\",\"form\":\"plain\",\"bracketed\":false,\"tries\":null,"
        "\"passes\":null,\"passes_stripped\":null,\"passes_rewritten\":null,\"connect_ms\":null,"
        "\"first_byte_ms\":null,\"total_ms\":null,\"speed_bps\":null,\"targets\":{}}\n");
}

RowImage onlyRow(ListFormat format, const QByteArray &bytes)
{
    ProxyList table;
    const IoResult result = readBytes(format, bytes, table);
    EXPECT_TRUE(result.ok) << int(result.error);
    EXPECT_EQ(table.count(), 1);
    return table.count() == 1 ? imageOf(*table.record(0)) : RowImage {};
}

RowImage imageWith(QString address, QString port, CheckResult result = {},
    ProxyDeclaration declared = {}, QString note = {})
{
    return { std::move(address), std::move(port), std::move(result), std::move(note),
        std::move(declared) };
}

TEST(CsvList, ColumnsAreFoundByTheirNamesInAnyOrder)
{
    const ProxyDeclaration socks { LineForm::Plain, false, u"socks5"_s, ProxyLogin { u"u"_s, {} } };
    struct Case {
        const char *name;
        QByteArray bytes;
        RowImage row;
    } cases[] = {
        { "another order, unknown columns, names in capitals, a BOM",
            "\xef\xbb\xbfNote,Port,user, scheme ,address\r\nx,1080,u,socks5,h\r\n",
            imageWith(u"h"_s, u"1080"_s, {}, socks) },
        { "another tool's ip, port and type, in any order among others",
            "Speed,Port,IP,Type\r\nfast,1080,h,SOCKS5\r\n",
            imageWith(u"h"_s, u"1080"_s, {}, { LineForm::Plain, false, u"socks5"_s, {} }) },
        { "another tool's host and protocol", "host,port,protocol\nh,3128,https\n",
            imageWith(u"h"_s, u"3128"_s, {}, { LineForm::Plain, false, u"https"_s, {} }) },
        { "a type that names no scheme is no scheme", "ip,port,type\nh,80,elite\n",
            imageWith(u"h"_s, u"80"_s) },
        { "Korvel's own address column before another tool's", "ip,address,port\na,b,80\n",
            imageWith(u"b"_s, u"80"_s) },
        { "missing columns are empty, blank lines are skipped", "\n\naddress\n\nh\n\n",
            imageWith(u"h"_s, {}) },
        { "fewer cells than columns", "port,address,city\n80\n", imageWith({}, u"80"_s) },
        { "more cells than columns", "port\n80,y,z\n", imageWith({}, u"80"_s) },
        { "a column named twice counts the first time", "address,address\na,b\n",
            imageWith(u"a"_s, {}) },
        { "a quoted cell across lines", "address,city\n\"a\r\nb\",\"c\"\"\n\"\r\n",
            imageWith(u"a\r\nb"_s, {}, locatedAt({ {}, {}, u"c\"\n"_s, {} })) },
        { "apostrophes the writer added come off, others stay",
            "country,province,city,delay\n'=1,'abc,''',\"'\r\"\n",
            imageWith({}, {}, locatedAt({ u"=1"_s, u"'abc"_s, u"''"_s, {} }), {}, u"\r"_s) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(onlyRow(ListFormat::Csv, c.bytes), c.row);
    }
}

// What korvel-cli wrote before the lists had a status, protocols and logins.
TEST(CsvList, AndJsonLinesOfTheOlderColumnsReadAsAnArchiveWithItsNumbers)
{
    const Location shenzhen { u"中国"_s, u"广东省"_s, u"深圳市"_s, {} };
    const std::vector<RowImage> expected {
        imageWith(u"10.0.0.1"_s, u"80"_s, resultOf(CheckStatus::Answered, 150, 301, shenzhen)),
        imageWith(u"10.0.0.2"_s, u"80"_s, resultOf(CheckStatus::Timeout, {}, {}, shenzhen)),
        imageWith(u"10.0.0.3"_s, u"80"_s),
    };
    ProxyList csv;
    ASSERT_TRUE(readBytes(ListFormat::Csv,
        "address,port,country,province,city,delay,delay_ms,response_ms\r\n"
        "10.0.0.1,80,中国,广东省,深圳市,150 ms,150,301\r\n"
        "10.0.0.2,80,中国,广东省,深圳市,响应超时,,\r\n"
        "10.0.0.3,80,,,,,,\r\n",
        csv)
                    .ok);
    EXPECT_EQ(imagesOf(csv), expected);
    const QString place = u"\"country\":\"中国\",\"province\":\"广东省\",\"city\":\"深圳市\""_s;
    ProxyList json;
    ASSERT_TRUE(readBytes(ListFormat::Json,
        u"{\"address\":\"10.0.0.1\",\"port\":\"80\",%1,\"delay\":\"150 ms\",\"delay_ms\":150,"
        u"\"response_ms\":301}\n"
        u"{\"address\":\"10.0.0.2\",\"port\":\"80\",%1,\"delay\":\"响应超时\",\"delay_ms\":null,"
        u"\"response_ms\":null}\n"
        u"{\"address\":\"10.0.0.3\",\"port\":\"80\",\"country\":\"\",\"province\":\"\","
        u"\"city\":\"\",\"delay\":\"\",\"delay_ms\":null,\"response_ms\":null}\n"_s.arg(place)
            .toUtf8(),
        json)
                    .ok);
    EXPECT_EQ(imagesOf(json), expected);
}

TEST(JsonList, KeysAreFoundByNameAndAPortMayBeANumber)
{
    CheckResult result = resultOf(CheckStatus::Works, 4);
    result.protocols = { Protocol::Https };
    result.protocolMs[size_t(Protocol::Https)] = 9;
    EXPECT_EQ(onlyRow(ListFormat::Json,
                  "\xef\xbb\xbf  \n{\"protocol_ms\":{\"https\":9},\"port\":3128,\"extra\":[1,{}],"
                  "\"protocols\":[\"HTTPS\"],\"status\":\"works\",\"delay_ms\":4,\"address\":"
                  "\"h\",\"user\":null,\"bracketed\":null}\n\n"),
        imageWith(u"h"_s, u"3128"_s, result));
}

struct BadInput {
    const char *name;
    QByteArray bytes;
    // What the error says; None: a field holds no number or no value of its kind.
    IoError error;
    // 0: any line.
    qint64 line;
    // The field the error names; empty for none.
    QString field;
    qint64 rows;
};

void PrintTo(const BadInput &c, std::ostream *out)
{
    *out << c.name;
}

void expectRefused(ListFormat format, const BadInput &c)
{
    ProxyList table;
    const IoResult result = readBytes(format, c.bytes, table);
    EXPECT_FALSE(result.ok);
    if (c.error == IoError::None) {
        EXPECT_TRUE(result.error == IoError::BadNumber || result.error == IoError::BadValue)
            << int(result.error);
    } else {
        EXPECT_EQ(result.error, c.error);
    }
    if (c.line > 0) {
        EXPECT_EQ(result.line, c.line);
    }
    EXPECT_EQ(result.detail, c.field);
    EXPECT_EQ(result.rows, c.rows);
    EXPECT_EQ(table.count(), c.rows);
}

class CsvRefusal : public ::testing::TestWithParam<BadInput> { };

TEST_P(CsvRefusal, SaysWhichLineAndWhyAndKeepsTheRowsBefore)
{
    expectRefused(ListFormat::Csv, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CsvRefusal,
    ::testing::Values(
        BadInput { "a text list", "10.0.0.1:80\r\n10.0.0.2:80\r\n", IoError::NoHeader, 1, {}, 0 },
        BadInput {
            "a quote never closed", "address\na\n\"b\nc\n", IoError::QuoteNotClosed, 3, {}, 1 },
        BadInput { "text after a closing quote", "address,port\n\"a\nb\",1\n\"c\"d,2\n",
            IoError::TextAfterQuote, 4, {}, 1 },
        BadInput { "a quote inside an unquoted cell", "address\na\"b\"\n", IoError::QuoteInCell, 2,
            {}, 0 },
        BadInput { "a number with a letter", "address,delay_ms\na,1\nb,12x\n", IoError::BadNumber,
            3, u"delay_ms"_s, 1 },
        BadInput { "a negative time", "address,socks5_ms\nb,-1\n", IoError::BadNumber, 0,
            u"socks5_ms"_s, 0 },
        BadInput { "a number too large", "http_status\n1234567890\n", IoError::None, 0,
            u"http_status"_s, 0 },
        BadInput { "an unknown status", "address,status\na,great\n", IoError::BadValue, 2,
            u"status"_s, 0 },
        BadInput {
            "an unknown scheme", "address,scheme\na,ftp\n", IoError::BadValue, 0, u"scheme"_s, 0 },
        BadInput { "an unknown anonymity", "address,anonymity\na,elite\nb,high\n",
            IoError::BadValue, 3, u"anonymity"_s, 1 },
        BadInput { "an unknown line form", "address,form\na,url\nb,line\n", IoError::BadValue, 3,
            u"form"_s, 1 },
        BadInput { "an unknown protocol", "protocols\n\"http,gopher\"\n", IoError::BadValue, 0,
            u"protocols"_s, 0 },
        BadInput { "brackets neither true nor false", "bracketed\nyes\n", IoError::BadValue, 0,
            u"bracketed"_s, 0 },
        BadInput { "an unknown pass-through item", "address,passes_stripped\na,\"cookie,agent\"\n",
            IoError::BadValue, 0, u"passes_stripped"_s, 0 }),
    [](const auto &info) { return "case" + std::to_string(info.index); });

class JsonRefusal : public ::testing::TestWithParam<BadInput> { };

TEST_P(JsonRefusal, SaysWhichLineAndWhyAndKeepsTheRowsBefore)
{
    expectRefused(ListFormat::Json, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Inputs, JsonRefusal,
    ::testing::Values(
        BadInput { "a text list", "{}\n\n10.0.0.1:80\n", IoError::NotAnObject, 3, {}, 1 },
        BadInput { "an array", "[{\"address\":\"a\"}]\n", IoError::NotAnObject, 1, {}, 0 },
        BadInput { "an object cut short", "{\"address\":\"a\"\n", IoError::NotAnObject, 1, {}, 0 },
        BadInput { "a number as text", "{\"delay_ms\":\"12\"}\n", IoError::BadNumber, 0,
            u"delay_ms"_s, 0 },
        BadInput { "a fraction", "{}\n{\"response_ms\":1.5}\n", IoError::BadNumber, 2,
            u"response_ms"_s, 1 },
        BadInput {
            "a negative number", "{\"http_status\":-1}\n", IoError::None, 0, u"http_status"_s, 0 },
        BadInput { "a huge number", "{\"delay_ms\":1e300}\n", IoError::None, 0, u"delay_ms"_s, 0 },
        BadInput {
            "an address as a number", "{\"address\":10}\n", IoError::BadValue, 0, u"address"_s, 0 },
        BadInput { "protocols as one text", "{\"protocols\":\"http\"}\n", IoError::BadValue, 0,
            u"protocols"_s, 0 },
        BadInput { "an unknown protocol", "{\"protocols\":[\"gopher\"]}\n", IoError::None, 0,
            u"protocols"_s, 0 },
        BadInput { "a time of an unknown protocol", "{\"protocol_ms\":{\"gopher\":1}}\n",
            IoError::BadValue, 0, u"protocol_ms"_s, 0 },
        BadInput { "a time as text", "{\"protocol_ms\":{\"http\":\"1\"}}\n", IoError::None, 0,
            u"protocol_ms"_s, 0 },
        BadInput {
            "brackets as text", "{\"bracketed\":\"true\"}\n", IoError::None, 0, u"bracketed"_s, 0 },
        BadInput {
            "an unknown status", "{\"status\":\"great\"}\n", IoError::BadValue, 0, u"status"_s, 0 },
        BadInput {
            "an unknown scheme", "{\"scheme\":\"ftp\"}\n", IoError::None, 0, u"scheme"_s, 0 },
        BadInput { "an anonymity as a number", "{\"anonymity\":3}\n", IoError::None, 0,
            u"anonymity"_s, 0 },
        BadInput {
            "an unknown line form", "{\"form\":\"line\"}\n", IoError::None, 0, u"form"_s, 0 },
        BadInput { "pass-through items as one text", "{\"passes\":\"query\"}\n", IoError::BadValue,
            0, u"passes"_s, 0 },
        BadInput { "an unknown pass-through item", "{\"passes_rewritten\":[\"agent\"]}\n",
            IoError::BadValue, 0, u"passes_rewritten"_s, 0 },
        BadInput {
            "nested too deep", QByteArray(5000, '[') + '\n', IoError::NotAnObject, 1, {}, 0 }),
    [](const auto &info) { return "case" + std::to_string(info.index); });

} // namespace
