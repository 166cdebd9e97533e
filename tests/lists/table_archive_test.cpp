#include "list_rows.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/table_archive.h"

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace korvel;
using korvel::test::resultOf;
using namespace Qt::StringLiterals;

namespace {

QByteArray le32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray utf16(const QString &s)
{
    QByteArray out;
    for (QChar c : s) {
        char b[2];
        qToLittleEndian<quint16>(c.unicode(), b);
        out.append(b, 2);
    }
    return out;
}

QByteArray tagged(const QString &s)
{
    return QByteArray("\xff\xfe\xff", 3) + char(s.size()) + utf16(s);
}

QByteArray stored(const ProxyList &table)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(TableArchive::store(buffer, table).ok);
    return data;
}

IoResult loadBytes(const QByteArray &bytes, ProxyList &table)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return TableArchive::load(buffer, table);
}

// Appends the row that an archive holding these six texts loads as.
void addRow(ProxyList &table, CellTexts cells)
{
    std::vector<ProxyRecord> one;
    one.push_back(recordFromCells(std::move(cells)));
    table.appendRecords(std::move(one));
}

CellTexts cellsOf(const ProxyList &table, int row)
{
    CellTexts cells;
    for (int column = 0; column < kArchiveColumnCount; ++column)
        cells[size_t(column)] = archiveCell(table[row], column);
    return cells;
}

// The same texts, the same result and the same note of another tool.
void expectSameRow(const ProxyList &actual, const ProxyList &expected, int row)
{
    ASSERT_NE(actual.record(row), nullptr) << row;
    ASSERT_NE(expected.record(row), nullptr) << row;
    EXPECT_EQ(cellsOf(actual, row), cellsOf(expected, row)) << row;
    EXPECT_EQ(actual.record(row)->result(), expected.record(row)->result()) << row;
    EXPECT_EQ(actual.record(row)->delayNote(), expected.record(row)->delayNote()) << row;
}

// An archive of rows whose strings are all shorter than 255 characters.
QByteArray archiveOf(const std::vector<CellTexts> &rows)
{
    QByteArray bytes = le32(quint32(rows.size()));
    for (const CellTexts &cells : rows) {
        for (const QString &cell : cells)
            bytes += tagged(cell);
    }
    return bytes;
}

const CellTexts kExampleRow = { u"10.0.0.1"_s, u"80"_s, {}, {}, {}, {} };

TEST(TableArchive, ExampleRowIsByteExact)
{
    ProxyList table;
    addRow(table, kExampleRow);
    const QByteArray expected = le32(1) + tagged(u"10.0.0.1"_s) + tagged(u"80"_s)
        + QByteArray("\xff\xfe\xff\x00", 4).repeated(4);
    EXPECT_EQ(stored(table), expected);
}

TEST(TableArchive, EmptyTableIsFourZeroBytes)
{
    ProxyList table;
    EXPECT_EQ(stored(table), QByteArray(4, '\0'));
}

TEST(TableArchive, LengthFormsByStringSize)
{
    struct Case {
        qsizetype length;
        QByteArray prefix;
    } cases[] = {
        { 254, QByteArray("\xff\xfe\xff\xfe", 4) },
        { 255, QByteArray("\xff\xfe\xff\xff\xff\x00", 6) },
        { 0xFFFD, QByteArray("\xff\xfe\xff\xff\xfd\xff", 6) },
        { 0xFFFE, QByteArray("\xff\xfe\xff\xff\xff\xff\xfe\xff\x00\x00", 10) },
    };
    for (const Case &c : cases) {
        ProxyList table;
        CellTexts cells;
        cells[CellCity] = QString(c.length, u'城');
        addRow(table, cells);
        const QByteArray bytes = stored(table);
        const qsizetype at = 4 + 4 * 4;
        EXPECT_EQ(bytes.mid(at, c.prefix.size()), c.prefix) << c.length;

        ProxyList loaded;
        ASSERT_TRUE(loadBytes(bytes, loaded).ok) << c.length;
        EXPECT_EQ(archiveCell(loaded[0], CellCity), cells[CellCity]) << c.length;
    }
}

TEST(TableArchive, RoundTripKeepsEveryCell)
{
    ProxyList table;
    addRow(table, { u"1.2.3.4"_s, u"3128"_s, u"中国"_s, u"广东"_s, u"广州"_s, u"150 ms"_s });
    addRow(table, { u""_s, u"x"_s, u"😀"_s, u"\u0000"_s, u"a b"_s, timeoutText() });
    ProxyList loaded;
    ASSERT_TRUE(loadBytes(stored(table), loaded).ok);
    ASSERT_EQ(loaded.count(), 2);
    for (int r = 0; r < 2; ++r)
        expectSameRow(loaded, table, r);
}

TEST(TableArchive, OnlyKorvelsOwnDelayTextsLoadAsResultsAndEveryTextSavesBackUnchanged)
{
    struct Case {
        QString delay;
        CheckStatus status;
        std::optional<int> delayMs;
    };
    std::vector<Case> cases = {
        { u"0 ms"_s, CheckStatus::Answered, 0 },
        { u"150 ms"_s, CheckStatus::Answered, 150 },
        { u"2147483647 ms"_s, CheckStatus::Answered, std::numeric_limits<int>::max() },
        { timeoutText(), CheckStatus::Timeout, std::nullopt },
        { QString(), CheckStatus::NotChecked, std::nullopt },
    };
    // Texts that Korvel never writes: each stays as it was read.
    for (const QString &foreign : { u"007 ms"_s, u"-1 ms"_s, u"-0 ms"_s, u"+5 ms"_s, u"12ms"_s,
             u"12  ms"_s, u" 12 ms"_s, u"12 ms "_s, u"12 MS"_s, u"1.5 ms"_s, u"１２ ms"_s, u" ms"_s,
             u"fast"_s, u"2147483648 ms"_s, u"99999999999 ms"_s, timeoutText() + u' ', u"响应"_s })
        cases.push_back({ foreign, CheckStatus::NotChecked, std::nullopt });

    std::vector<CellTexts> rows;
    for (const Case &c : cases) {
        rows.push_back({ u"10.0.0.%1"_s.arg(rows.size()), u"8080"_s, u"中国"_s, QString(),
            u"北京"_s, c.delay });
    }
    const QByteArray bytes = archiveOf(rows);
    ProxyList table;
    ASSERT_TRUE(loadBytes(bytes, table).ok);
    ASSERT_EQ(table.count(), int(cases.size()));
    for (int row = 0; row < table.count(); ++row) {
        const Case &c = cases[size_t(row)];
        SCOPED_TRACE(c.delay.toStdString());
        const ProxyRecord &record = *table.record(row);
        const CheckResult expected = resultOf(
            c.status, c.delayMs, std::nullopt, { u"中国"_s, QString(), u"北京"_s, QString() });
        EXPECT_EQ(record.result(), expected);
        EXPECT_EQ(record.delayNote(), c.status == CheckStatus::NotChecked ? c.delay : QString());
        EXPECT_EQ(cellsOf(table, row), rows[size_t(row)]);
    }
    EXPECT_EQ(stored(table), bytes);
}

TEST(TableArchive, ClearTimeoutsRemovesLoadedAndCheckedTimeoutsOnly)
{
    const CheckResult timedOut = resultOf(CheckStatus::Timeout);
    const CheckResult answered = resultOf(CheckStatus::Answered, 12, 25);
    struct Case {
        QString loaded;
        std::optional<CheckResult> checked;
        bool removed;
    } cases[] = {
        { timeoutText(), std::nullopt, true },
        { u"12 ms"_s, std::nullopt, false },
        { QString(), std::nullopt, false },
        { timeoutText() + u' ', std::nullopt, false },
        { u' ' + timeoutText(), std::nullopt, false },
        { u"响应"_s, std::nullopt, false },
        { QString(), timedOut, true },
        { u"fast"_s, timedOut, true },
        { timeoutText() + u' ', timedOut, true },
        { u"12 ms"_s, timedOut, true },
        // A check that answered replaces the timeout the archive held.
        { timeoutText(), answered, false },
    };
    std::vector<CellTexts> rows;
    for (const Case &c : cases)
        rows.push_back({ u"a%1"_s.arg(rows.size()), u"80"_s, {}, {}, {}, c.loaded });
    ProxyList table;
    ASSERT_TRUE(loadBytes(archiveOf(rows), table).ok);
    ASSERT_EQ(table.count(), int(std::size(cases)));
    ResultBatch results;
    QStringList kept;
    for (int row = 0; row < table.count(); ++row) {
        const Case &c = cases[row];
        if (c.checked)
            results.push_back({ table.rowId(row), *c.checked });
        if (!c.removed)
            kept << archiveCell(table[row], CellAddress);
    }
    ASSERT_EQ(table.setResults(results), int(results.size()));

    const int removed = table.count() - int(kept.size());
    EXPECT_EQ(table.clearTimeouts(), removed);
    QStringList addresses;
    for (int row = 0; row < table.count(); ++row)
        addresses << archiveCell(table[row], CellAddress);
    EXPECT_EQ(addresses, kept);
    EXPECT_EQ(table.clearTimeouts(), 0);
}

TEST(TableArchive, ReadsEveryFormTheMfcReaderAccepts)
{
    const QByteArray empty5 = QByteArray("\xff\xfe\xff\x00", 4).repeated(5);
    struct Case {
        const char *name;
        QByteArray firstString;
        QString expected;
    } cases[] = {
        { "untagged short",
            QByteArray("\x03"
                       "abc",
                4),
            u"abc"_s },
        { "untagged medium",
            QByteArray("\xff\x03\x00"
                       "abc",
                6),
            u"abc"_s },
        { "untagged long",
            QByteArray("\xff\xff\xff\x03\x00\x00\x00"
                       "abc",
                10),
            u"abc"_s },
        { "untagged 64-bit",
            QByteArray("\xff\xff\xff\xff\xff\xff\xff\x03\0\0\0\0\0\0\0"
                       "abc",
                18),
            u"abc"_s },
        { "tagged medium",
            QByteArray("\xff\xfe\xff\xff\x01\x00"
                       "a\0",
                8),
            u"a"_s },
        { "tagged 64-bit",
            QByteArray("\xff\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01\0\0\0\0\0\0\0"
                       "b\0",
                20),
            u"b"_s },
    };
    for (const Case &c : cases) {
        ProxyList table;
        const IoResult result = loadBytes(le32(1) + c.firstString + empty5, table);
        ASSERT_TRUE(result.ok) << c.name << ": " << int(result.error);
        ASSERT_EQ(table.count(), 1) << c.name;
        EXPECT_EQ(archiveCell(table[0], CellAddress), c.expected) << c.name;
    }
}

TEST(TableArchive, ACountTheFileCannotHoldIsDamageAndZeroIsAnEmptyArchive)
{
    // The first four bytes of most files that are no archive make a count of 2^31 or more.
    const std::pair<QByteArray, bool> cases[] = {
        { le32(0) + "junk", true },
        { le32(0x80000000u) + "junk", false },
        { le32(0xFFFFFFFFu), false },
        { "PK\x03\x04 a zip file, say", false },
        { le32(1000) + QByteArray(5999, 'x'), false },
    };
    for (const auto &[bytes, ok] : cases) {
        ProxyList table;
        table.appendProxy(u"kept"_s);
        const IoResult result = loadBytes(bytes, table);
        EXPECT_EQ(result.ok, ok) << bytes.left(8).toHex().toStdString();
        EXPECT_EQ(result.error == IoError::TooManyRows, !ok);
        EXPECT_EQ(table.count(), 1) << "no rows from a damaged count";
    }
    ProxyList source;
    addRow(source, kExampleRow);
    ProxyList table;
    EXPECT_TRUE(loadBytes(stored(source) + "trailing garbage", table).ok);
    EXPECT_EQ(table.count(), 1);
}

TEST(TableArchive, LoadInsertsAtTheTopInFileOrder)
{
    ProxyList source;
    addRow(source, { u"a"_s, {}, {}, {}, {}, {} });
    addRow(source, { u"b"_s, {}, {}, {}, {}, {} });
    const QByteArray bytes = stored(source);

    ProxyList table;
    table.appendProxy(u"old"_s);
    loadBytes(bytes, table);
    const RowId firstLoaded = table.rowId(0);
    loadBytes(bytes, table);
    QStringList addresses;
    for (int i = 0; i < table.count(); ++i)
        addresses << archiveCell(table[i], CellAddress);
    EXPECT_EQ(addresses, (QStringList { u"a"_s, u"b"_s, u"a"_s, u"b"_s, u"old"_s }));
    EXPECT_EQ(table.indexOf(firstLoaded), 2);
}

TEST(TableArchive, TruncationAtEveryOffsetKeepsTheWholeRowsBeforeIt)
{
    ProxyList source;
    for (int i = 0; i < 3; ++i)
        addRow(source, { u"10.0.0.%1"_s.arg(i), u"80"_s, u"中国"_s, {}, {}, u"%1 ms"_s.arg(i) });
    const QByteArray full = stored(source);
    // Byte offsets at which each row is complete.
    std::vector<qsizetype> rowEnds;
    {
        ProxyList one;
        qsizetype end = 4;
        for (int i = 0; i < 3; ++i) {
            one.clear();
            addRow(one, cellsOf(source, i));
            end += stored(one).size() - 4;
            rowEnds.push_back(end);
        }
        ASSERT_EQ(end, full.size());
    }
    for (qsizetype cut = 0; cut < full.size(); ++cut) {
        ProxyList table;
        table.appendProxy(u"existing"_s);
        const IoResult result = loadBytes(full.first(cut), table);
        const int whole = int(std::count_if(
            rowEnds.begin(), rowEnds.end(), [cut](qsizetype end) { return end <= cut; }));
        EXPECT_FALSE(result.ok) << cut;
        EXPECT_NE(result.error, IoError::None) << cut;
        ASSERT_EQ(table.count(), whole + 1) << cut;
        for (int r = 0; r < whole; ++r) {
            SCOPED_TRACE(cut);
            expectSameRow(table, source, r);
        }
        EXPECT_EQ(archiveCell(table[whole], CellAddress), u"existing"_s) << cut;
    }
}

TEST(TableArchive, DamagedLengthsFailWithoutHugeAllocations)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "unicode length of 2^31",
            le32(1) + QByteArray("\xff\xfe\xff\xff\xff\xff\x00\x00\x00\x80", 10) },
        { "unicode 64-bit length",
            le32(1)
                + QByteArray(
                    "\xff\xfe\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x0f\0\0\0", 18) },
        { "ansi length of 4 GiB - 2",
            le32(1) + QByteArray("\xff\xff\xff\xfe\xff\xff\xff", 7) + "abc" },
        { "string longer than the file",
            le32(1) + QByteArray("\xff\xfe\xff\xff\x00\x10", 6) + "ab" },
        { "count far beyond the data", le32(0x7FFFFFFF) + tagged(u"a"_s) },
    };
    for (const Case &c : cases) {
        ProxyList table;
        const IoResult result = loadBytes(c.bytes, table);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.error, IoError::None) << c.name;
        EXPECT_EQ(table.count(), 0) << c.name;
    }
}

TEST(TableArchive, StoreReportsWriteFailure)
{
    ProxyList table;
    addRow(table, kExampleRow);
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(TableArchive::store(readOnly, table).ok);
}

} // namespace
