#include "window_fixture.h"

#include "engine/check_run.h"
#include "local_servers.h"
#include "pool/pool_file.h"
#include "read_only_folder.h"
#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/pool_messages.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// The window over a pool file of two proxies: one that answers, with an hour-old working check,
// and a refused port never checked.
class PoolWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The settings object comes from the base SetUp, so that call has to be first. The checks
        // are then limited to HTTP against the local page.
        QSettings &s = m_settings->settings();
        s.setValue(u"SERVER/TestServer"_s, m_page.hostPort());
        s.setValue(u"SERVER/LookupHost"_s, QString());
        s.setValue(u"SETTING/Protocols"_s, u"HTTP"_s);
        s.setValue(u"SETTING/TimeOut"_s, 5);
        s.sync();

        std::unique_ptr<PoolFile> pool = openPool();
        ASSERT_TRUE(pool);
        // 3,600,000 ms is one hour, recent enough for the check to count in the figures shown. One
        // working check out of one gives the 100.0% that the first test expects.
        const qint64 hourAgo = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
        ASSERT_TRUE(pool->addProxies({ ProxyRecord(m_answering.address(), m_answering.portText()),
                                         ProxyRecord(u"127.0.0.1"_s, m_refused) },
            u"list.txt"_s, hourAgo));
        CheckResult works;
        works.status = CheckStatus::Works;
        works.delayMs = 5;
        works.protocols = { Protocol::Http };
        ASSERT_TRUE(
            pool->recordChecks({ { idOf(*pool, m_answering.portText()), works } }, hourAgo));
    }

    QString poolPath() const { return path(u"pool.sqlite"_s); }
    std::unique_ptr<PoolFile> openPool() const
    {
        PoolError error;
        std::unique_ptr<PoolFile> pool = PoolFile::open(poolPath(), &error);
        EXPECT_TRUE(pool) << poolErrorText(error).toStdString();
        return pool;
    }
    static qint64 idOf(PoolFile &pool, const QString &port)
    {
        for (const PoolEntry &entry : pool.entries({}, QDateTime::currentMSecsSinceEpoch())) {
            if (entry.record.port == port)
                return entry.id;
        }
        return 0;
    }
    // The pool's figures of the proxy on this port, as another program would read them.
    PoolEntry entryOf(const QString &port) const
    {
        std::unique_ptr<PoolFile> pool = openPool();
        for (const PoolEntry &entry : pool->entries({}, QDateTime::currentMSecsSinceEpoch())) {
            if (entry.record.port == port)
                return entry;
        }
        return {};
    }
    int rowOf(const QString &port) const
    {
        for (int row = 0; row < table().count(); ++row) {
            if (table().cell(row, ColPort) == port)
                return row;
        }
        return -1;
    }
    void openThePool()
    {
        m_dialogs.openName = poolPath();
        trigger(CmdFileOpen);
    }
    QHeaderView *header() const
    {
        return m_frame->findChild<QTableView *>(u"listView"_s)->horizontalHeader();
    }

    TestPageServer m_page;
    ScriptedProxy m_answering { ProxyScript { ProxyMode::Answer } };
    QString m_refused = QString::number(refusedPort());
};

TEST_F(PoolWindowTest, APoolOpensAsRowsWithTheirUptimeAndLastCheck)
{
    ASSERT_TRUE(header()->isSectionHidden(ColUptime));
    openThePool();
    ASSERT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u' ').toStdString();
    ASSERT_EQ(table().count(), 2);
    const int answering = rowOf(m_answering.portText());
    const int refused = rowOf(m_refused);
    ASSERT_GE(answering, 0);
    ASSERT_GE(refused, 0);
    EXPECT_FALSE(header()->isSectionHidden(ColUptime));
    EXPECT_FALSE(header()->isSectionHidden(ColLastChecked));
    EXPECT_EQ(table().cell(answering, ColUptime), u"100.0%"_s);
    EXPECT_EQ(table().cell(answering, ColStatus), u"可用"_s);
    EXPECT_FALSE(table().cell(answering, ColLastChecked).isEmpty());
    // A proxy never checked has a blank uptime, not 0.0%, which would mean that its checks had
    // failed.
    EXPECT_EQ(table().cell(refused, ColUptime), QString());
    EXPECT_EQ(table().cell(refused, ColLastChecked), QString());
    // What a pool holds is not a change to save: closing asks nothing.
    m_frame->close();
    EXPECT_TRUE(m_messages.saveQuestions.isEmpty());
}

// A run's results go into the pool as they come; at its end the rows show the new figures.
TEST_F(PoolWindowTest, ARunWritesItsResultsIntoThePool)
{
    openThePool();
    ASSERT_EQ(table().count(), 2);
    ASSERT_TRUE(runCommand(CmdTestStart));

    const PoolEntry answering = entryOf(m_answering.portText());
    // The check stored by SetUp and the one from this run make 2. The refused port had none
    // before, so it gets 1.
    EXPECT_EQ(answering.checks, 2);
    EXPECT_EQ(answering.record.result().status, CheckStatus::Works);
    const PoolEntry refused = entryOf(m_refused);
    EXPECT_EQ(refused.checks, 1);
    EXPECT_EQ(refused.record.result().status, CheckStatus::Refused);
    ASSERT_TRUE(refused.uptimeDay);
    // None of one check worked. The figure is a real 0 and not a missing value, so the row shows
    // 0.0% where it was blank before.
    EXPECT_EQ(*refused.uptimeDay, 0.0);
    EXPECT_EQ(table().cell(rowOf(m_refused), ColUptime), u"0.0%"_s);
    EXPECT_FALSE(table().cell(rowOf(m_refused), ColLastChecked).isEmpty());
}

// "定时重测" starts a run of every row on its period, and no longer once unchecked.
TEST_F(PoolWindowTest, RecheckingOnAPeriodStartsRunsUntilItIsTurnedOff)
{
    openThePool();
    auto *timer = m_frame->findChild<QTimer *>(u"recheckTimer"_s);
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    trigger(CmdOptionRecheck);
    ASSERT_TRUE(timer->isActive());
    // The default period is ten minutes, 600,000 ms.
    EXPECT_EQ(timer->interval(), 10 * 60 * 1000);

    // The period shortened, so that the test need not wait ten minutes: two runs follow.
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    timer->setInterval(100);
    QElapsedTimer clock;
    clock.start();
    // The signal comes once when a run starts and once when it ends, so four of them mean two full
    // runs. The clock ends the loop after 30 seconds if the runs do not come.
    while (testing.count() < 4 && clock.elapsed() < 30'000)
        testing.wait(200);
    ASSERT_GE(testing.count(), 4);
    // With so short a period another run may already be going. It is let finish before the pool is
    // read, and for the same reason the count of checks is only a lower bound.
    ASSERT_TRUE(runToEnd());
    EXPECT_GE(entryOf(m_refused).checks, 2);

    trigger(CmdOptionRecheck);
    EXPECT_FALSE(timer->isActive());
}

// A pool in a folder the window cannot write to (a read-only mount for root, one without write
// permission for anyone else) is shown all the same.
TEST_F(PoolWindowTest, APoolInAReadOnlyFolderIsShown)
{
    const QString shelf = path(u"shelf"_s);
    ASSERT_TRUE(QDir().mkpath(shelf));
    const QString copy = shelf + u"/pool.sqlite"_s;
    ASSERT_TRUE(QFile::copy(poolPath(), copy));
    ReadOnlyFolder readOnly(shelf);
    if (!readOnly.ready())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    m_dialogs.openName = copy;
    trigger(CmdFileOpen);
    readOnly.release();
    EXPECT_TRUE(m_messages.warnings.isEmpty()) << m_messages.warnings.join(u' ').toStdString();
    EXPECT_EQ(table().count(), 2);
}

// A schema that names a table it does not have once crashed the window at the opening.
TEST_F(PoolWindowTest, APoolWithADamagedSchemaIsReported)
{
    QFile file(poolPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("ON check_log (proxy, at");
    ASSERT_GE(at, 0);
    bytes.replace(at, 12, "ON check_lox");
    file.seek(0);
    file.write(bytes);
    file.close();
    openThePool();
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings.front().startsWith(u"无法打开代理池"_s))
        << m_messages.warnings.front().toStdString();
    EXPECT_EQ(table().count(), 0);
}

TEST_F(PoolWindowTest, AFileThatIsNoPoolIsReportedAndLeftAsItWas)
{
    QFile file(path(u"notes.sqlite"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just text\n");
    // Closing writes the text out to disk before the window tries to read it.
    file.close();
    m_dialogs.openName = file.fileName();
    trigger(CmdFileOpen);
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings.front().startsWith(u"无法打开代理池"_s))
        << m_messages.warnings.front().toStdString();
    EXPECT_EQ(table().count(), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Opening must not turn the file into a new pool or add anything to it.
    EXPECT_EQ(file.readAll(), QByteArray("just text\n"));
}

} // namespace
} // namespace korvel::test
