#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/row_problem.h"
#include "lists/text_list.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

// Lines are read as a text list reads them, so that each case stands as a user's file has it.
void readInto(ProxyList &table, const QByteArray &bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_TRUE(TextList::importFrom(buffer, table).ok);
}

ProxyRecord recordOfLine(const QByteArray &line)
{
    ProxyList table;
    readInto(table, line + "\r\n");
    EXPECT_EQ(table.count(), 1);
    return *table.record(0);
}

struct ProblemCase {
    QByteArray line;
    RowProblem problem;
    // Address and port of the mended row, for a mendable problem.
    QString address;
    QString port;
};

void PrintTo(const ProblemCase &c, std::ostream *out)
{
    *out << '"' << c.line.toStdString() << '"';
}

ProblemCase stands(const char *line, RowProblem problem)
{
    return { line, problem, {}, {} };
}

ProblemCase mends(const char *line, RowProblem problem, const char *address, const char *port)
{
    return { line, problem, QString::fromUtf8(address), QString::fromUtf8(port) };
}

class RowProblemTest : public testing::TestWithParam<ProblemCase> { };

TEST_P(RowProblemTest, LineIsClassifiedAndMendedAsItStands)
{
    const ProblemCase &c = GetParam();
    const ProxyRecord record = recordOfLine(c.line);
    EXPECT_EQ(rowProblemOf(record), c.problem);
    const std::optional<ProxyRecord> mended = mendedRecord(record);
    ASSERT_EQ(mended.has_value(), isMendable(c.problem));
    if (mended) {
        EXPECT_EQ(mended->address, c.address);
        EXPECT_EQ(mended->port, c.port);
        EXPECT_EQ(rowProblemOf(*mended), RowProblem::None);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RowProblemTest,
    testing::Values(stands("127.0.0.1:8080", RowProblem::None),
        stands("socks5://alice:s3cret@127.0.0.1:18883", RowProblem::None),
        stands("alice:s3cret@proxy.example.com:3128", RowProblem::None),
        stands("[::1]:8080", RowProblem::None), stands("", RowProblem::Blank),
        stands(" \t ", RowProblem::Blank), stands("# my daily list", RowProblem::Comment),
        stands("  # note: the second half", RowProblem::Comment),
        stands("#127.0.0.1:8080", RowProblem::Comment), stands("127.0.0.1", RowProblem::NoPort),
        stands("127.0.0.1:", RowProblem::NoPort),
        stands("just some words here", RowProblem::NoPort), stands("just text", RowProblem::NoPort),
        stands(":8080", RowProblem::BadAddress), stands("127.1:8080", RowProblem::BadAddress),
        stands("0x7f.0.0.1:8080", RowProblem::BadAddress),
        stands("127.0.0.1:0", RowProblem::BadPort), stands("127.0.0.1:65536", RowProblem::BadPort),
        stands("127.0.0.1:http", RowProblem::BadPort),
        mends("127.0.0.1:18882   ", RowProblem::Padded, "127.0.0.1", "18882"),
        mends("  127.0.0.1 : 8080 ", RowProblem::Padded, "127.0.0.1", "8080"),
        mends("127.0.0.1\t8080", RowProblem::SpaceSeparated, "127.0.0.1", "8080"),
        mends("127.0.0.1 8080", RowProblem::SpaceSeparated, "127.0.0.1", "8080"),
        mends("127.0.0.1 8080 # mine", RowProblem::SpaceSeparated, "127.0.0.1", "8080"),
        mends("127.0.0.1:8080 # office", RowProblem::TrailingNote, "127.0.0.1", "8080"),
        mends("127.0.0.1:8080\t#office", RowProblem::TrailingNote, "127.0.0.1", "8080")));

TEST(RowProblemMend, KeepsTheSchemeAndLoginOfAPaddedUrl)
{
    const ProxyRecord record = recordOfLine("  socks5://alice:s3cret@127.0.0.1:18883  # home");
    ASSERT_EQ(rowProblemOf(record), RowProblem::TrailingNote);
    const std::optional<ProxyRecord> mended = mendedRecord(record);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->declaration().scheme, u"socks5"_s);
    ASSERT_TRUE(mended->declaration().login);
    EXPECT_EQ(mended->declaration().login->password, u"s3cret"_s);
}

TEST(RowProblemCounts, CountsEachProblemAndTheDuplicatesOfAUsersList)
{
    ProxyList table;
    readInto(table,
        "# my daily list\r\n"
        "127.0.0.1:8080\r\n"
        "\r\n"
        "127.0.0.1\t8081\r\n"
        "127.0.0.1:8080\r\n"
        "127.000.000.001:08080\r\n"
        "http://127.0.0.1:8080\r\n"
        "socks5://127.0.0.1:8080\r\n"
        "socks5h://127.0.0.1:8080\r\n"
        "a:b@127.0.0.1:8080\r\n"
        "a:c@127.0.0.1:8080\r\n"
        "a:b@127.0.0.1:8080\r\n"
        "Proxy.Example.com:80\r\n"
        "proxy.example.COM:80\r\n"
        "127.0.0.1:8082 # note\r\n"
        "127.0.0.1\r\n");
    const RowProblemCounts counts = countRowProblems(table);
    EXPECT_EQ(counts.rows, 16);
    EXPECT_EQ(counts.of(RowProblem::Comment), 1);
    EXPECT_EQ(counts.of(RowProblem::Blank), 1);
    EXPECT_EQ(counts.of(RowProblem::SpaceSeparated), 1);
    EXPECT_EQ(counts.of(RowProblem::TrailingNote), 1);
    EXPECT_EQ(counts.of(RowProblem::NoPort), 1);
    EXPECT_EQ(counts.of(RowProblem::None), 11);
    EXPECT_EQ(counts.notProxies(), 5);
    // 127.0.0.1:8080 again and in its zero-padded spelling, socks5h beside socks5, the repeated
    // login and the host name in another case; http:// is tried for HTTP alone, so it stands apart.
    EXPECT_EQ(counts.duplicates, 5);
}

TEST(RowProblemDuplicates, KeyTellsLoginsApartThatWouldRunTogether)
{
    const ProxyRecord first = recordOfLine("socks5://a%3Ab:c@127.0.0.1:1080");
    const ProxyRecord second = recordOfLine("socks5://a:b%3Ac@127.0.0.1:1080");
    EXPECT_NE(duplicateKeyOf(first), duplicateKeyOf(second));
}

} // namespace

namespace {

std::vector<ProxyRecord> recordsOf(const QByteArray &bytes)
{
    ProxyList table;
    readInto(table, bytes);
    std::vector<ProxyRecord> records;
    for (int row = 0; row < table.count(); ++row)
        records.push_back(*table.record(row));
    return records;
}

TEST(LenientReading, KeepsEachProxyOnceInItsOrderAndSaysWhatItLeftOut)
{
    std::vector<ProxyRecord> rows = recordsOf("# my daily list\r\n"
                                              "\r\n"
                                              "127.0.0.1:8080\r\n"
                                              "127.0.0.2\t8081\r\n"
                                              "   \r\n"
                                              "127.0.0.3 8082\r\n"
                                              "127.0.0.4:8083 # office\r\n"
                                              "  127.0.0.5:8084  \r\n"
                                              "127.0.0.1:8080\r\n"
                                              "127.0.0.2:8081\r\n"
                                              "socks5://alice:s3cret@127.0.0.6:1080\r\n"
                                              "# the second half\r\n"
                                              "hello\r\n"
                                              "127.0.0.7:99999\r\n");
    const LenientReading reading = readLeniently(rows);
    std::vector<std::pair<QString, QString>> kept;
    for (const ProxyRecord &record : rows)
        kept.emplace_back(record.address, record.port);
    EXPECT_EQ(kept,
        (std::vector<std::pair<QString, QString>> { { u"127.0.0.1"_s, u"8080"_s },
            { u"127.0.0.2"_s, u"8081"_s }, { u"127.0.0.3"_s, u"8082"_s },
            { u"127.0.0.4"_s, u"8083"_s }, { u"127.0.0.5"_s, u"8084"_s },
            { u"127.0.0.6"_s, u"1080"_s } }));
    EXPECT_EQ(rows.back().declaration().login->user, u"alice"_s);
    EXPECT_EQ(reading.read.rows, 14);
    EXPECT_EQ(reading.kept, 6);
    EXPECT_EQ(reading.skipped(), 8);
    EXPECT_EQ(reading.read.of(RowProblem::Comment), 2);
    EXPECT_EQ(reading.read.of(RowProblem::Blank), 2);
    EXPECT_EQ(reading.read.of(RowProblem::NoPort), 1);
    EXPECT_EQ(reading.read.of(RowProblem::BadPort), 1);
    EXPECT_EQ(reading.read.duplicates, 2);
    EXPECT_EQ(reading.mended(), 4);
}

} // namespace
