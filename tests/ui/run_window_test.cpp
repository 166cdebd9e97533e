#include "window_fixture.h"

#include "engine/check_run.h"
#include "local_servers.h"
#include "socks_proxy.h"
#include "table/proxy_table.h"
#include "tls_page_server.h"
#include "ui/commands.h"
#include "ui/settings_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// Ignores its argument and gives the same place for any address, so a row's location cells show
// that a lookup happened, not which address was asked for.
LookupReply beijing(const std::string &)
{
    return { R"({"ret":1,"country":"中国","province":"北京","city":"北京","isp":"联通"})", 200 };
}

// A window whose settings point the run at servers on this machine: the test page, the HTTPS
// test server and the lookup service.
class RunWindowTest : public WindowTest {
protected:
    void pointAt(const QString &testServer, int timeOutSeconds)
    {
        // Has to come before the run starts. A test that needs another value for one of these
        // keys, such as an empty lookup host, sets it after this call, which would otherwise
        // overwrite it.
        QSettings &s = m_settings->settings();
        s.setValue(u"SERVER/TestServer"_s, testServer);
        s.setValue(u"SERVER/HttpsTestServer"_s, m_tls.hostPort());
        s.setValue(u"SERVER/CaFile"_s, TlsPageServer::caFile());
        s.setValue(u"SERVER/LookupHost"_s, m_lookup.hostPort());
        s.setValue(u"SETTING/TimeOut"_s, timeOutSeconds);
        s.sync();
    }
    void addProxies(const QString &address, const QString &port, int count)
    {
        for (int i = 0; i < count; ++i)
            table().appendProxy(address, port);
    }
    // Waits for the run's final tick; false on a hang.
    bool waitForIdle(QSignalSpy &testing, int seconds)
    {
        // isTesting decides and the spy merely wakes the wait, so a signal that came before wait()
        // costs at most one 200 ms slice. With 30 seconds the loop gives up after 30000 ms, plus
        // whatever is left of the slice under way.
        QElapsedTimer clock;
        clock.start();
        while (run().isTesting() && clock.elapsed() < seconds * 1000)
            testing.wait(200);
        return !run().isTesting();
    }

    // The run begins from the event loop, so the loop keeps running while this waits.
    static bool waitForRequests(LocalServer &server, int n)
    {
        QElapsedTimer clock;
        clock.start();
        // Alternates short blocking waits with turns of the event loop. One long wait would block
        // the very thread that has to begin the run, and no request would come.
        while (!server.waitForActive(n, 20ms)) {
            if (clock.elapsed() > 15000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    TestPageServer m_page;
    TlsPageServer m_tls;
    LookupService m_lookup { beijing };
};

TEST_F(RunWindowTest, AWholeRunFillsTheRowsAndReportsItsProgress)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    ScriptedSocksProxy socks;
    ScriptedProxy badGateway({ ProxyMode::Status502 });
    ASSERT_TRUE(socks.ok());
    pointAt(m_page.hostPort(), 2);
    addProxies(answering.address(), answering.portText(), 3);
    addProxies(u"127.0.0.1"_s, socks.portText(), 1);
    addProxies(badGateway.address(), badGateway.portText(), 1);
    addProxies(u"127.0.0.1"_s, QString::number(refusedPort()), 2);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    QSignalSpy progress(&run(), &CheckRun::progressChanged);
    // At each progress tick: the rows with a result, the results handed out so far, and the
    // text pane 0 shows.
    int handedOut = 0;
    std::vector<std::pair<int, int>> atProgress;
    QStringList shown;
    QObject::connect(&run(), &CheckRun::resultsReady, m_frame.get(),
        [&handedOut](const ResultBatch &results) { handedOut += int(results.size()); });
    QObject::connect(&run(), &CheckRun::progressChanged, m_frame.get(), [&] {
        int checked = 0;
        for (int row = 0; row < table().count(); ++row)
            checked += table().record(row)->result().status != CheckStatus::NotChecked ? 1 : 0;
        atProgress.emplace_back(checked, handedOut);
        shown << pane0();
    });
    trigger(CmdTestStart);
    EXPECT_FALSE(action(CmdTestStart)->isEnabled());
    EXPECT_TRUE(action(CmdTestStop)->isEnabled());

    ASSERT_TRUE(waitForIdle(testing, 30));
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_FALSE(action(CmdTestStop)->isEnabled());
    EXPECT_EQ(pane0(), u"测试完成"_s);

    // Every tick's text went to pane 0: progress percentages, then the end.
    ASSERT_FALSE(progress.isEmpty());
    const QRegularExpression percent(u"^测试进度:(\\d{1,2})%$"_s);
    ASSERT_EQ(shown.size(), progress.size());
    for (qsizetype i = 0; i + 1 < shown.size(); ++i)
        EXPECT_TRUE(percent.match(shown[i]).hasMatch()) << shown[i].toStdString();
    EXPECT_EQ(shown.last(), u"测试完成"_s);
    // Each tick's results were in the table before its progress text went out.
    ASSERT_EQ(atProgress.size(), size_t(progress.size()));
    for (const auto &[checked, results] : atProgress)
        EXPECT_EQ(checked, results);
    EXPECT_EQ(atProgress.back(), std::pair(7, 7));

    // The canned proxy answers every request alike: only its forward GET reaches a page.
    struct Row {
        CheckStatus status;
        QString statusText;
        QString protocols;
        bool delay;
    };
    const Row rows[] = { { CheckStatus::Works, u"可用"_s, u"HTTP"_s, true },
        { CheckStatus::Works, u"可用"_s, u"HTTP"_s, true },
        { CheckStatus::Works, u"可用"_s, u"HTTP"_s, true },
        { CheckStatus::Works, u"可用"_s, u"SOCKS4, SOCKS5"_s, true },
        { CheckStatus::BadGateway, u"网关错误"_s, QString(), true },
        { CheckStatus::Refused, u"拒绝连接"_s, QString(), false },
        { CheckStatus::Refused, u"拒绝连接"_s, QString(), false } };
    ASSERT_EQ(table().count(), 7);
    const QRegularExpression delay(u"^\\d+ ms$"_s);
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(table().cell(row, ColCountry), u"中国"_s);
        EXPECT_EQ(table().cell(row, ColProvince), u"北京"_s);
        EXPECT_EQ(table().cell(row, ColCity), u"北京"_s);
        EXPECT_EQ(table().record(row)->result().status, rows[row].status);
        EXPECT_EQ(table().cell(row, ColStatus), rows[row].statusText);
        EXPECT_EQ(table().cell(row, ColProtocols), rows[row].protocols);
        if (rows[row].delay)
            EXPECT_TRUE(delay.match(table().cell(row, ColDelay)).hasMatch())
                << table().cell(row, ColDelay).toStdString();
        else
            EXPECT_EQ(table().cell(row, ColDelay), u"响应超时"_s);
    }
    EXPECT_GE(answering.requests().size(), 3);
    EXPECT_EQ(m_page.requests().size(), 3)
        << "the page asked directly at Start, then one for each SOCKS version";

    // The proxies that gave no answer go with one command, those that answered but do not work
    // with the next.
    trigger(CmdFilterClearTimeout);
    EXPECT_EQ(table().count(), 5);
    trigger(CmdFilterClearUnusable);
    ASSERT_EQ(table().count(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(table().cell(row, ColStatus), u"可用"_s) << row;

    // A menu opened and closed after the run shows "就绪", and "测试完成" stays away.
    QMenuBar *bar = m_frame->menuBar();
    QMenu *menu = bar->actions().first()->menu();
    bar->setActiveAction(bar->actions().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(action(CmdAppExit));
    EXPECT_NE(pane0(), u"测试完成"_s);
    menu->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane0() == u"就绪"_s; }, 5000));
    QTest::qWait(1200);
    EXPECT_EQ(pane0(), u"就绪"_s);
}

TEST_F(RunWindowTest, StopEndsTheRunBelowOneHundredPercent)
{
    ScriptedProxy slow({ ProxyMode::Answer, 400ms });
    pointAt(m_page.hostPort(), 5);
    m_settings->settings().setValue(u"SETTING/ThreadNumber"_s, 2);
    addProxies(slow.address(), slow.portText(), 200);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    ASSERT_TRUE(waitForRequests(slow, 1));
    trigger(CmdTestStop);
    // At once, before any check in flight has ended.
    EXPECT_TRUE(run().isTesting());
    EXPECT_TRUE(pane0().startsWith(u"正在停止…"_s)) << pane0().toStdString();
    // Stop stays enabled until the checks in flight have finished.
    EXPECT_TRUE(action(CmdTestStop)->isEnabled());
    ASSERT_TRUE(waitForIdle(testing, 30));
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_FALSE(action(CmdTestStop)->isEnabled());
    // The last text says the run was stopped, and how far it got.
    const QRegularExpressionMatch stopped
        = QRegularExpression(u"^测试已停止：已测 (\\d+) / 200 个（(\\d{1,2})%）$"_s).match(pane0());
    ASSERT_TRUE(stopped.hasMatch()) << pane0().toStdString();
    EXPECT_EQ(stopped.captured(1).toInt(), run().counts().finished);
    EXPECT_EQ(stopped.captured(2).toInt(), run().counts().finished * 100 / 200);

    // A new run can start from where the stopped one left the window.
    trigger(CmdTestStart);
    EXPECT_TRUE(run().isTesting());
    trigger(CmdTestStop);
    ASSERT_TRUE(waitForIdle(testing, 30));
}

TEST_F(RunWindowTest, ASecondStopEndsTheChecksInFlightAtOnce)
{
    // Proxies that never answer, and a long time-out: only an abort ends their checks early.
    ScriptedProxy silent({ ProxyMode::Silent });
    pointAt(m_page.hostPort(), 30);
    addProxies(silent.address(), silent.portText(), 50);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    ASSERT_TRUE(waitForRequests(silent, 5));
    trigger(CmdTestStop);
    EXPECT_TRUE(pane0().startsWith(u"正在停止…"_s)) << pane0().toStdString();
    // A tick later the checks are still in flight, and the text still says so.
    QTest::qWait(1100);
    ASSERT_TRUE(run().isTesting());
    EXPECT_TRUE(pane0().startsWith(u"正在停止…"_s)) << pane0().toStdString();

    QElapsedTimer clock;
    clock.start();
    trigger(CmdTestStop);
    const qint64 abortMs = clock.elapsed();
    EXPECT_FALSE(run().isTesting());
    std::cout << "second Stop ended the run in " << abortMs << " ms\n";
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_EQ(pane0(), u"测试已停止：已测 0 / 50 个（0%）"_s);
}

TEST_F(RunWindowTest, AnUnreachableTestPageIsToldBeforeTheRunWhichGoesOnOnlyIfAsked)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    const QString page = u"127.0.0.1:%1"_s.arg(refusedPort());
    pointAt(page, 2);
    addProxies(answering.address(), answering.portText(), 2);

    m_messages.answer = false;
    trigger(CmdTestStart);
    ASSERT_EQ(m_messages.questions.size(), 1);
    EXPECT_TRUE(m_messages.questions[0].startsWith(
        u"无法直接打开测试网页 http://%1/Korvex.html："_s.arg(page)))
        << m_messages.questions[0].toStdString();
    EXPECT_TRUE(m_messages.questions[0].endsWith(
        u"测试网页打不开时，每个代理都会失败。\n仍然开始测试吗？"_s));
    EXPECT_FALSE(run().isTesting());
    EXPECT_EQ(pane0(), u"测试没有开始"_s);
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_EQ(answering.connectionCount(), 0);

    // Going on checks every proxy all the same.
    m_messages.answer = true;
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    EXPECT_EQ(m_messages.questions.size(), 2);
    ASSERT_TRUE(run().isTesting());
    ASSERT_TRUE(waitForIdle(testing, 30));
    EXPECT_GE(answering.connectionCount(), 2);
}

TEST_F(RunWindowTest, TheTestPageIsAskedInTheBackgroundWithoutAnyProxyAndStopCancelsIt)
{
    // A page that never answers: the window waits for it without freezing.
    ScriptedProxy silentPage({ ProxyMode::Silent });
    pointAt(silentPage.hostPort(), 30);
    ScriptedProxy answering({ ProxyMode::Answer });
    addProxies(answering.address(), answering.portText(), 1);

    action(CmdTestStart)->trigger();
    EXPECT_EQ(pane0(), u"正在检查测试网页…"_s);
    EXPECT_FALSE(action(CmdTestStart)->isEnabled());
    EXPECT_TRUE(action(CmdTestStop)->isEnabled());
    ASSERT_TRUE(waitForRequests(silentPage, 1));
    // The event loop ran all along: the window answers while the page is asked.
    QTest::qWait(200);
    EXPECT_FALSE(run().isTesting());

    QElapsedTimer clock;
    clock.start();
    trigger(CmdTestStop);
    std::cout << "Stop ended the test page's request in " << clock.elapsed() << " ms\n";
    EXPECT_EQ(pane0(), u"就绪"_s);
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_FALSE(action(CmdTestStop)->isEnabled());
    QTest::qWait(200);
    EXPECT_FALSE(run().isTesting());
    EXPECT_TRUE(m_messages.questions.isEmpty());
    EXPECT_EQ(answering.connectionCount(), 0);
}

TEST_F(RunWindowTest, TheTestPageIsAskedDirectlyNotThroughTheEnvironmentsProxy)
{
    ScriptedProxy environment({ ProxyMode::Answer });
    const QByteArray proxy = u"http://%1"_s.arg(environment.hostPort()).toUtf8();
    qputenv("http_proxy", proxy);
    qputenv("HTTP_PROXY", proxy);
    pointAt(m_page.hostPort(), 2);
    addProxies(u"127.0.0.1"_s, QString::number(refusedPort()), 1);
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    const bool ended = waitForIdle(testing, 30);
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    ASSERT_TRUE(ended);
    EXPECT_TRUE(m_messages.questions.isEmpty());
    EXPECT_EQ(m_page.requests().size(), 1);
    // The location lookup takes the system's settings, the environment's proxy among them; the
    // test page never does.
    for (const SeenRequest &request : environment.requests().all())
        EXPECT_EQ(request.target().find("Korvex.html"), std::string::npos) << request.head;
}

TEST_F(RunWindowTest, ClosingDuringARunEndsItPromptly)
{
    // A proxy that never answers, and a long time-out: only an abort ends the checks early.
    ScriptedProxy silent({ ProxyMode::Silent });
    pointAt(m_page.hostPort(), 30);
    addProxies(silent.address(), silent.portText(), 50);

    trigger(CmdTestStart);
    ASSERT_TRUE(waitForRequests(silent, 5));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(m_frame->close());
    // Destroying the window is timed as well, so a wait for the checks counts whether it sits in
    // close() or in the destructor. From here on m_frame is null.
    m_frame.reset();
    // Generous against a loaded machine, far below the 30 s a run would wait without abort.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(RunWindowTest, AnOfflineDatabaseThatCannotBeOpenedIsNotedInTheStatusBar)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    pointAt(m_page.hostPort(), 2);
    QSettings &s = m_settings->settings();
    // Overrides what pointAt stored. With no lookup host the database is the one location source
    // left, and its file is never created.
    s.setValue(u"SERVER/LookupHost"_s, QString());
    s.setValue(u"SERVER/LocationDatabase"_s, path(u"missing.ipdb"_s));
    s.sync();
    addProxies(answering.address(), answering.portText(), 1);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    ASSERT_TRUE(waitForIdle(testing, 30));
    EXPECT_TRUE(m_messages.warnings.isEmpty());
    const auto *notice = m_frame->findChild<QLabel *>(u"noticePane"_s);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().contains(path(u"missing.ipdb"_s))) << notice->text().toStdString();
    EXPECT_FALSE(notice->isHidden());
    // The run itself went on: the proxy was timed, only its location stays empty.
    EXPECT_TRUE(table().cell(0, ColDelay).endsWith(u" ms"_s));
    EXPECT_EQ(table().cell(0, ColCountry), QString());
    EXPECT_EQ(pane0(), u"测试完成"_s);

    // A run with a usable source takes the notice away.
    s.setValue(u"SERVER/LookupHost"_s, m_lookup.hostPort());
    s.sync();
    trigger(CmdTestStart);
    ASSERT_TRUE(waitForIdle(testing, 30));
    // The missing database is still configured; the lookup service is enough. The label is hidden
    // and not deleted, so the pointer found after the first run still holds.
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(RunWindowTest, ATestServerFromTheSettingsThatIsNoHostStartsNothingAndSaysSo)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    // The address behind the prefix is a live server and the user part alone makes the text
    // unusable. A request at m_page would show that the prefix had been dropped and the rest used.
    const QString unusable = u"user:pw@"_s + m_page.hostPort();
    pointAt(unusable, 2);
    addProxies(answering.address(), answering.portText(), 2);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    // A run begins from the event loop, so the loop gets 100 ms in which a start that should not
    // happen would show itself.
    QTest::qWait(100);
    EXPECT_TRUE(testing.isEmpty());
    const auto *notice = m_frame->findChild<QLabel *>(u"noticePane"_s);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().contains(unusable)) << notice->text().toStdString();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_EQ(answering.connectionCount(), 0);
    EXPECT_EQ(m_page.requests().size(), 0);
}

// A clear command during a run, with the result that it removes.
struct ClearCase {
    const char *name;
    int command;
    CheckStatus removed;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ClearCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ClearCase &c, std::ostream *out)
{
    *out << c.name;
}

class ClearDuringARunTest : public RunWindowTest,
                            public ::testing::WithParamInterface<ClearCase> { };

TEST_P(ClearDuringARunTest, IsAllowedAndEveryRowLeftGetsItsOwnResult)
{
    ScriptedProxy slow({ ProxyMode::Answer, 300ms });
    pointAt(m_page.hostPort(), 5);
    addProxies(slow.address(), slow.portText(), 4);
    CheckResult earlier;
    // Row 1 begins with the result that the command removes, and the other three have none. The
    // row is named by its id, not by its number.
    earlier.status = GetParam().removed;
    const RowResult failed[] = { { table().rowId(1), earlier } };
    table().setResults(failed);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    // One request is enough to wait for. The answer takes 300 ms, so row 1 still has its earlier
    // result when the command runs; a fresh "可用" there would save it from removal.
    ASSERT_TRUE(waitForRequests(slow, 1));
    EXPECT_TRUE(action(GetParam().command)->isEnabled());
    trigger(GetParam().command);
    // 4 - 1 = 3. The rows behind the removed one move up while the run goes on, so their results
    // must not be matched by row number.
    EXPECT_EQ(table().count(), 3);
    ASSERT_TRUE(waitForIdle(testing, 30));
    // Every remaining row got its own result.
    for (int row = 0; row < table().count(); ++row) {
        EXPECT_TRUE(table().cell(row, ColDelay).endsWith(u" ms"_s)) << row;
        EXPECT_EQ(table().cell(row, ColStatus), u"可用"_s) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ClearDuringARunTest,
    ::testing::Values(ClearCase { "ClearTimeouts", CmdFilterClearTimeout, CheckStatus::Timeout },
        ClearCase { "ClearUnusable", CmdFilterClearUnusable, CheckStatus::AuthRequired }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RunWindowTest, TheProtocolsSavedInTheSettingsAreTheOnesTried)
{
    ScriptedProxy answering({ ProxyMode::Answer });
    pointAt(m_page.hostPort(), 2);
    addProxies(answering.address(), answering.portText(), 2);
    bool saved = false;
    onNextModal([&saved](QWidget *modal) {
        auto *dialog = qobject_cast<SettingsDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        for (const Protocol protocol : { Protocol::Https, Protocol::Socks4, Protocol::Socks5 })
            dialog->protocolBox(protocol)->setChecked(false);
        dialog->saveButton()->click();
        saved = dialog->result() == QDialog::Accepted;
    });
    trigger(CmdSetting);
    ASSERT_TRUE(saved);

    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    trigger(CmdTestStart);
    ASSERT_TRUE(waitForIdle(testing, 30));
    EXPECT_EQ(answering.connectionCount(), 2) << "one forward GET for each row, nothing else";
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(table().cell(row, ColStatus), u"可用"_s) << row;
        EXPECT_EQ(table().cell(row, ColProtocols), u"HTTP"_s) << row;
    }
}

} // namespace
} // namespace korvel::test
