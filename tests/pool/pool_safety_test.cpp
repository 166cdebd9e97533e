/*
 * Checks that a pool write cut short leaves whole transactions behind. One test kills a separate
 * writer process in mid-run and counts what is on disk; the other caps the pages of an open pool,
 * lets two large writes fail, then lifts the cap. Both look through raw SQL as well as PoolFile.
 */
#include "pool_test_support.h"

#include <QProcess>

namespace korvel::test {
namespace {

using namespace Qt::StringLiterals;

using PoolSafetyTest = PoolFixture;

// The child writes batches of this many proxies, each batch's checks in a second transaction.
constexpr int kBatch = 50;

TEST_F(PoolSafetyTest, KilledWriterLeavesAWholeNumberOfBatches)
{
    QProcess writer;
    writer.start(QStringLiteral(POOL_WRITER_PATH), { path(), QString::number(kBatch) });
    ASSERT_TRUE(writer.waitForStarted());
    // Killed while it keeps writing, some batches in.
    int batches = 0;
    // The 20 seconds bound each wait, not the whole loop; draining every line at hand can take the
    // count past 30.
    while (batches < 30 && writer.waitForReadyRead(20000)) {
        while (writer.canReadLine()) {
            writer.readLine();
            ++batches;
        }
    }
    ASSERT_GE(batches, 30) << writer.readAllStandardError().toStdString();
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    // A writer that gave up on a failed write would return 1, a normal exit.
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);

    RawDatabase raw(path());
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), u"ok"_s);
    EXPECT_EQ(raw.number("SELECT count(*) FROM check_log WHERE proxy NOT IN "
                         "(SELECT id FROM proxy)"),
        0);
    const qint64 proxies = raw.number("SELECT count(*) FROM proxy");
    const qint64 checks = raw.number("SELECT count(*) FROM check_log");
    // A batch is announced after both its transactions, so this is a lower bound: more may be
    // written than was read.
    EXPECT_GE(proxies, batches * kBatch);
    EXPECT_EQ(proxies % kBatch, 0);
    EXPECT_EQ(checks % kBatch, 0);
    // A kill between the two transactions leaves the last batch unchecked, for example 1550
    // proxies and 1500 checks.
    EXPECT_TRUE(checks == proxies || checks == proxies - kBatch) << checks << " " << proxies;
    EXPECT_EQ(raw.number("SELECT count(*) FROM listing"), proxies);

    PoolError error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(path(), &error);
    ASSERT_TRUE(pool) << described(error);
    EXPECT_EQ(qint64(pool->entries({}, kNow).size()), proxies);
}

std::vector<ProxyRecord> manyProxies(int count, int first = 0)
{
    std::vector<ProxyRecord> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back(proxy(u"127.%1.%2.1"_s.arg(i >> 8 & 255).arg(i & 255), u"8080"_s));
    return rows;
}

TEST_F(PoolSafetyTest, FullDiskFailsTheBatchAndKeepsWhatWasThere)
{
    const std::unique_ptr<PoolFile> pool = openPool();
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->addProxies(manyProxies(100), u"list"_s, kNow));
    const std::vector<PoolEntry> before = pool->entries({}, kNow);
    ASSERT_TRUE(pool->recordChecks({ { before[0].id, resultOf(CheckStatus::Works, 80) } }, kNow));

    // No room beyond the pages the file has now.
    pool->limitPages(1);
    EXPECT_FALSE(pool->addProxies(manyProxies(20000, 100), u"big list"_s, kNow + 1));
    EXPECT_EQ(pool->lastError().code, PoolErrorCode::FileFull) << described(pool->lastError());
    std::vector<std::pair<qint64, CheckResult>> results;
    // 20000 rows in all, as a few could still fit into pages the file already has.
    for (int round = 0; round < 200; ++round) {
        for (const PoolEntry &entry : before)
            results.emplace_back(entry.id, resultOf(CheckStatus::Timeout));
    }
    EXPECT_FALSE(pool->recordChecks(results, kNow + 2));

    std::vector<PoolEntry> after = pool->entries({}, kNow + 3);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].checks, 1);
    EXPECT_EQ(after[0].record.result().status, CheckStatus::Works);
    // The failed batch must not leave its source "big list" behind either.
    EXPECT_TRUE(pool->sources().size() == 1);
    {
        RawDatabase raw(path());
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), u"ok"_s);
        EXPECT_EQ(raw.number("SELECT count(*) FROM check_log"), 1);
    }

    // With room again the same connection writes on.
    pool->limitPages(1 << 30);
    // The list that failed before: a row left over from it would be known already and bring added
    // below 20000.
    const auto counts = pool->addProxies(manyProxies(20000, 100), u"big list"_s, kNow + 4);
    ASSERT_TRUE(counts) << described(pool->lastError());
    EXPECT_EQ(counts->added, 20000);
}

} // namespace
} // namespace korvel::test
