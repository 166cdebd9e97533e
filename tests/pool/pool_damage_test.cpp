// Pool files that are damaged or odd: a schema that lost part of itself, a read-only folder, a
// link that leads nowhere, and the mode a new pool is made with.
#include "cli_runner.h"
#include "pool_test_support.h"
#include "read_only_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;

// A pool of one proxy with one check, as watch leaves it.
void fillPool(const QString &path)
{
    PoolError error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
    ASSERT_TRUE(pool) << described(error);
    ASSERT_TRUE(pool->addProxies({ proxy(u"127.0.0.9"_s) }, u"list.txt"_s, kNow));
    const std::vector<PoolEntry> entries = pool->entries({}, kNow);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(pool->recordChecks({ { entries[0].id, resultOf(CheckStatus::Works, 50) } }, kNow));
}

// Replaces the first occurrence of from by to (of the same length) in the file's bytes.
void patchBytes(const QString &path, const QByteArray &from, const QByteArray &to)
{
    ASSERT_EQ(from.size(), to.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(from);
    ASSERT_GE(at, 0) << from.toStdString();
    bytes.replace(at, to.size(), to);
    file.seek(0);
    file.write(bytes);
}

struct Damage {
    const char *name;
    // SQL run on the pool, or empty.
    const char *sql;
    // Bytes of the file replaced by as many others, or empty.
    const char *from;
    const char *to;
    // A byte of the file overwritten, or -1.
    qint64 offset = -1;
    char byte = 0;
};

class DamagedPoolTest : public PoolFixture, public ::testing::WithParamInterface<Damage> {
protected:
    void SetUp() override
    {
        fillPool(path());
        if (const char *sql = GetParam().sql) {
            RawDatabase raw(path());
            raw.execute(sql);
            raw.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        if (GetParam().from)
            patchBytes(path(), GetParam().from, GetParam().to);
        if (GetParam().offset >= 0) {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(GetParam().offset);
            file.write(&GetParam().byte, 1);
        }
    }
};

// A statement that could not be prepared once crashed every command on the pool.
TEST_P(DamagedPoolTest, IsRefusedAtTheOpeningWithAReason)
{
    for (const PoolAccess access : { PoolAccess::ReadWrite, PoolAccess::ReadOnly }) {
        PoolError error;
        EXPECT_FALSE(PoolFile::open(path(), &error, BackOff {}, access));
        EXPECT_TRUE(error.failed());
    }
    const QStringList commands[] = {
        { u"pool"_s, path() },
        { u"pool"_s, path(), u"--format"_s, u"json"_s },
        { u"watch"_s, m_dir.filePath(u"list.txt"_s), u"--pool"_s, path() },
        { u"serve"_s, u"--pool"_s, path(), u"--listen"_s, u"127.0.0.1:0"_s },
    };
    for (const QStringList &arguments : commands) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const CliResult run = runCli(arguments);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << "crashed";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(u"pool"_s)) << run.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, DamagedPoolTest,
    ::testing::Values(
        Damage { "FiguresIndexDropped", "DROP INDEX check_figures", nullptr, nullptr },
        Damage { "DueIndexDropped", "DROP INDEX proxy_due", nullptr, nullptr },
        Damage { "ColumnDropped", "ALTER TABLE check_log DROP COLUMN exit_ip", nullptr, nullptr },
        Damage { "TableDropped", "DROP TABLE listing", nullptr, nullptr },
        Damage { "SchemaNamesAMissingTable", nullptr, "ON check_log (proxy, at",
            "ON check_lox (proxy, at" },
        Damage { "SchemaTextCut", nullptr, "CREATE TABLE source (", "CREATE TABLE source((" },
        // The schema's first page is no b-tree page any more.
        Damage { "SchemaPageType", nullptr, nullptr, nullptr, 100, '\x01' },
        // Its count of cells is far beyond what the page holds.
        Damage { "SchemaPageCellCount", nullptr, nullptr, nullptr, 103, '\x7f' }),
    [](const auto &info) { return std::string(info.param.name); });

using PoolFileModeTest = PoolFixture;

// The pool holds the upstreams' passwords: it and its -wal and -shm are its owner's only, under
// the usual umask.
TEST_F(PoolFileModeTest, ANewPoolAndItsWalAreReadableByTheOwnerOnly)
{
    const mode_t before = ::umask(022);
    std::unique_ptr<PoolFile> pool = openPool();
    ::umask(before);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->addProxies({ proxy(u"127.0.0.9"_s) }, u"list.txt"_s, kNow));
    for (const QString &name : { path(), path() + u"-wal"_s, path() + u"-shm"_s }) {
        SCOPED_TRACE(name.toStdString());
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// A link that leads nowhere would have the pool made wherever the link points; one that leads
// to a pool is how a pool is shared between folders, and stays allowed.
TEST_F(PoolFileModeTest, ADanglingLinkIsRefusedAndALinkToAPoolIsFollowed)
{
    const QString target = m_dir.filePath(u"elsewhere/target.sqlite"_s);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"elsewhere"_s));
    const QString link = m_dir.filePath(u"link.sqlite"_s);
    ASSERT_TRUE(QFile::link(target, link));
    PoolError error;
    EXPECT_FALSE(PoolFile::open(link, &error));
    EXPECT_EQ(error.code, PoolErrorCode::DanglingLink) << described(error);
    EXPECT_FALSE(QFileInfo::exists(target));

    const CliResult watch
        = runCli({ u"watch"_s, m_dir.filePath(u"list.txt"_s), u"--pool"_s, link });
    EXPECT_EQ(watch.exitCode, 1) << watch.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));

    fillPool(target);
    const std::unique_ptr<PoolFile> linked = PoolFile::open(link, &error);
    ASSERT_TRUE(linked) << described(error);
    EXPECT_EQ(linked->entries({}, kNow).size(), 1u);
}

using ReadOnlyPoolTest = PoolFixture;

// A reader neither switches the file's journal nor makes -wal or -shm, and cannot write.
TEST_F(ReadOnlyPoolTest, AReaderChangesNothing)
{
    fillPool(path());
    {
        RawDatabase raw(path());
        raw.execute("PRAGMA journal_mode = DELETE");
    }
    PoolError error;
    const std::unique_ptr<PoolFile> reader
        = PoolFile::open(path(), &error, BackOff {}, PoolAccess::ReadOnly);
    ASSERT_TRUE(reader) << described(error);
    EXPECT_TRUE(reader->isReadOnly());
    EXPECT_EQ(reader->entries({}, kNow).size(), 1u);
    EXPECT_FALSE(reader->recordChecks({ { 1, resultOf(CheckStatus::Timeout) } }, kNow));
    EXPECT_EQ(reader->lastProblem(), PoolProblem::ReadOnly) << described(reader->lastError());
    EXPECT_FALSE(QFileInfo::exists(path() + u"-wal"_s));
    RawDatabase raw(path());
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), u"delete"_s);
    EXPECT_EQ(raw.number("SELECT checks FROM proxy"), 1);

    EXPECT_FALSE(PoolFile::open(
        m_dir.filePath(u"missing.sqlite"_s), &error, BackOff {}, PoolAccess::ReadOnly));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(u"missing.sqlite"_s)));
}

// korvel-cli pool over a pool whose folder cannot be written.
TEST_F(ReadOnlyPoolTest, APoolInAReadOnlyFolderIsListed)
{
    const QString folder = m_dir.filePath(u"shelf"_s);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"shelf"_s));
    const QString pool = folder + u"/pool.sqlite"_s;
    fillPool(pool);
    ASSERT_FALSE(QFileInfo::exists(pool + u"-wal"_s)) << "the last connection removes it";
    const ReadOnlyFolder readOnly(folder);
    if (!readOnly.ready())
        GTEST_SKIP() << "no way to make a folder read-only here";
    const CliResult listed = runCli({ u"pool"_s, pool });
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.isEmpty()) << listed.err.toStdString();
    const CliResult watched = runCli({ u"watch"_s, folder + u"/list.txt"_s, u"--pool"_s, pool });
    EXPECT_EQ(watched.exitCode, 1) << "a writer says it cannot write";
}

} // namespace
} // namespace korvel::test
