#include "list_rows.h"
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/table_archive.h"
#include "read_only_folder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include <gtest/gtest.h>

#include <random>

#include <sys/mount.h>
#include <unistd.h>

using namespace korvel;
using korvel::test::resultOf;
using namespace Qt::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ProxyRecord sampleRow(int i)
{
    ProxyRecord record;
    record.address = u"10.0.%1.%2"_s.arg(i / 256).arg(i % 256);
    record.port = u"8080"_s;
    record.setResult(
        resultOf(CheckStatus::Answered, i, 2 * i, { u"中国"_s, u"广东"_s, u"广州"_s, {} }));
    return record;
}

void fillTable(ProxyList &table, int rows)
{
    std::vector<ProxyRecord> records;
    for (int i = 0; i < rows; ++i)
        records.push_back(sampleRow(i));
    table.appendRecords(std::move(records));
}

// A small file system of its own, so that a save really runs out of space. Needs root.
class SmallFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        ASSERT_TRUE(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.path());
        if (mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    void remountReadOnly()
    {
        const QByteArray path = QFile::encodeName(dir.path());
        ASSERT_EQ(mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    bool mounted = false;
};

TEST_F(SmallFileSystem, SaveOnAFullDiskKeepsTheOldFile)
{
    for (ListFormat format : { ListFormat::Text, ListFormat::Archive }) {
        const QString target = dir.filePath(u"list."_s + extensionFor(format));
        const QByteArray old = "1.2.3.4:80\r\n";
        writeAll(target, old);
        ProxyList table;
        fillTable(table, 5000); // far more than the 64 KiB the file system holds
        const IoResult result = saveListFile(target, format, table);
        EXPECT_FALSE(result.ok) << extensionFor(format).toStdString();
        EXPECT_EQ(result.systemError, ENOSPC) << int(result.error);
        EXPECT_EQ(readAll(target), old);
        EXPECT_EQ(files(), QStringList { QFileInfo(target).fileName() });
        QFile::remove(target);
    }
}

TEST_F(SmallFileSystem, SaveIntoAFolderWithoutWriteAccessKeepsTheOldFile)
{
    const QString target = dir.filePath(u"list.kv"_s);
    writeAll(target, "old");
    remountReadOnly();
    ProxyList table;
    fillTable(table, 3);
    const IoResult result = saveListFile(target, ListFormat::Archive, table);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error, IoError::None);
    EXPECT_EQ(readAll(target), QByteArray("old"));
    EXPECT_EQ(files(), QStringList { u"list.kv"_s });
}

TEST(FileFaults, SaveIntoAFolderWithoutWritePermission)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"list.txt"_s);
    writeAll(target, "old");
    test::ReadOnlyFolder readOnly(dir.path());
    if (!readOnly.ready())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    ProxyList table;
    fillTable(table, 3);
    EXPECT_FALSE(saveListFile(target, ListFormat::Text, table).ok);
    readOnly.release();
    EXPECT_EQ(readAll(target), QByteArray("old"));
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { u"list.txt"_s });
}

TEST(FileFaults, RandomByteFlipsNeverBreakTheLoader)
{
    ProxyList source;
    fillTable(source, 20);
    QByteArray valid;
    {
        QBuffer out(&valid);
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(TableArchive::store(out, source).ok);
    }
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = valid;
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[qsizetype(random() % quint32(bytes.size()))] = char(random() & 0xFF);
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        ProxyList table;
        const IoResult result = TableArchive::load(in, table);
        ASSERT_EQ(result.ok, result.error == IoError::None) << round;
        ASSERT_EQ(result.rows, table.count()) << round;
    }
}

} // namespace
