#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(ListFile, FormatFollowsTheExtensionOfTheFileName)
{
    struct Case {
        const char *path;
        ListFormat format;
    } cases[] = {
        { "list.txt", ListFormat::Text },
        { "list.TXT", ListFormat::Text },
        { "list.txtx", ListFormat::Text },
        { "list.kv", ListFormat::Archive },
        { "list.txt.kv", ListFormat::Archive },
        { "data.ukv", ListFormat::Archive },
        { "list.kvx", ListFormat::Archive },
        { "list.KV", ListFormat::Archive },
        { "list.kvtxt", ListFormat::Text },
        { "list", ListFormat::Unknown },
        { "data.txt/list", ListFormat::Unknown },
        { "dir.kv/list.dat", ListFormat::Unknown },
        { "list.", ListFormat::Unknown },
        { ".txt", ListFormat::Text },
        { "list.csv", ListFormat::Csv },
        { "dir.kv/list.CSV", ListFormat::Csv },
        { "list.json", ListFormat::Json },
        { "list.JSONL", ListFormat::Json },
        { "list.csvx", ListFormat::Unknown },
        { "list.jsonld", ListFormat::Unknown },
        // The older rules come first: "txt" or "kv" anywhere in the extension.
        { "list.kvcsv", ListFormat::Archive },
        { "list.jsontxt", ListFormat::Text },
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatForPath(QString::fromUtf8(c.path)), c.format) << c.path;
}

class ListFileTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ProxyList table;
};

TEST_F(ListFileTest, SaveThenLoadEveryFormat)
{
    table.appendProxy(u"10.0.0.1"_s, u"80"_s);
    CheckResult answered;
    answered.status = CheckStatus::Answered;
    answered.delayMs = 150;
    answered.responseMs = 300;
    const RowResult result[] = { { table.rowId(0), answered } };
    table.setResults(result);
    for (ListFormat format :
        { ListFormat::Text, ListFormat::Archive, ListFormat::Csv, ListFormat::Json }) {
        const QString file = path(u"list."_s + extensionFor(format));
        ASSERT_TRUE(saveListFile(file, format, table).ok);
        ProxyList loaded;
        const IoResult result = loadListFile(file, format, loaded);
        ASSERT_TRUE(result.ok) << int(result.error);
        EXPECT_EQ(result.rows, 1);
        EXPECT_EQ(archiveCell(loaded[0], CellAddress), u"10.0.0.1"_s);
        const bool results = format != ListFormat::Text;
        EXPECT_EQ(archiveCell(loaded[0], CellDelay), results ? u"150 ms"_s : QString());
        EXPECT_EQ(loaded.record(0)->result().delayMs, results ? std::optional(150) : std::nullopt);
        EXPECT_EQ(loaded.record(0)->result().responseMs,
            format == ListFormat::Csv || format == ListFormat::Json ? std::optional(300)
                                                                    : std::nullopt);
    }
}

ProxyRecord rowWith(CheckStatus status, ProtocolSet protocols = {}, ProxyDeclaration declared = {})
{
    ProxyRecord record(u"10.0.0.1"_s, u"80"_s);
    CheckResult result;
    result.status = status;
    result.protocols = protocols;
    if (status == CheckStatus::Works || status == CheckStatus::Answered)
        result.delayMs = 20;
    record.setResult(result);
    record.setDeclaration(std::move(declared));
    return record;
}

// A row is kept when reading its six texts back gives its declaration, status and protocols.
TEST(ArchiveLoses, WhatSixColumnsCannotGiveBack)
{
    struct Case {
        const char *name;
        ProxyRecord record;
        bool loses;
    } cases[] = {
        { "never checked", ProxyRecord(u"10.0.0.1"_s, u"80"_s), false },
        { "an archive's delay", rowWith(CheckStatus::Answered), false },
        { "a time-out", rowWith(CheckStatus::Timeout), false },
        { "another tool's delay note", recordFromCells({ u"a"_s, u"1"_s, {}, {}, {}, u"x"_s }),
            false },
        { "works", rowWith(CheckStatus::Works), true },
        { "refused, shown as the time-out text", rowWith(CheckStatus::Refused), true },
        { "protocols", rowWith(CheckStatus::Answered, { Protocol::Http }), true },
        { "a scheme", rowWith(CheckStatus::NotChecked, {}, { LineForm::Url, false, u"http"_s, {} }),
            true },
        { "a login",
            rowWith(CheckStatus::NotChecked, {},
                { LineForm::LoginFirst, false, {}, ProxyLogin { u"u"_s, u"p"_s } }),
            true },
        { "brackets", rowWith(CheckStatus::NotChecked, {}, { LineForm::Plain, true, {}, {} }),
            true },
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProxyList table;
        std::vector<ProxyRecord> rows(3, ProxyRecord(u"10.0.0.9"_s, u"1"_s));
        rows.insert(rows.begin() + 1, std::move(c.record));
        table.appendRecords(std::move(rows));
        EXPECT_EQ(archiveLoses(table), c.loses);
    }
    EXPECT_FALSE(archiveLoses(ProxyList()));
}

TEST_F(ListFileTest, LoadFailuresHaveACause)
{
    writeAll(path(u"ok.kv"_s), QByteArray(4, '\0'));
    QDir(dir.path()).mkdir(u"folder.kv"_s);
    struct Case {
        QString file;
        ListFormat format;
        IoError error;
    } cases[] = {
        { path(u"missing.txt"_s), ListFormat::Text, IoError::FileMissing },
        { path(u"folder.kv"_s), ListFormat::Archive, IoError::IsFolder },
        { path(u"ok.kv"_s), ListFormat::Unknown, IoError::UnsupportedType },
        { u"/dev/zero"_s, ListFormat::Text, IoError::NotRegularFile },
    };
    for (const Case &c : cases) {
        const IoResult result = loadListFile(c.file, c.format, table);
        EXPECT_FALSE(result.ok) << c.file.toStdString();
        EXPECT_EQ(result.error, c.error) << c.file.toStdString();
    }
}

TEST_F(ListFileTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    const QString file = path(u"list.kv"_s);
    writeAll(file, "old contents");
    const IoResult result = saveAtomically(file, [](QIODevice &device) {
        device.write("partial");
        return IoResult::failure(IoError::WriteFailed, u"磁盘已满"_s);
    });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, IoError::WriteFailed);
    EXPECT_EQ(result.detail, u"磁盘已满"_s);
    EXPECT_EQ(readAll(file), QByteArray("old contents"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { u"list.kv"_s });
}

TEST_F(ListFileTest, SaveIntoMissingFolderOrOntoAFolderFails)
{
    for (const QString &file : { path(u"no/such/dir/list.txt"_s), dir.path(), u"/dev/null"_s }) {
        const IoResult result = saveListFile(file, ListFormat::Text, table);
        EXPECT_FALSE(result.ok) << file.toStdString();
        EXPECT_NE(result.error, IoError::None) << file.toStdString();
    }
}

} // namespace
