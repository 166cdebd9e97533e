#include "window_fixture.h"

#include "engine/check_run.h"
#include "local_servers.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

class RowCommandsTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Only the forward request over HTTP, to the page on this machine.
        QSettings &s = m_settings->settings();
        s.setValue(u"SERVER/TestServer"_s, m_page.hostPort());
        s.setValue(u"SERVER/LookupHost"_s, QString());
        s.setValue(u"SETTING/Protocols"_s, u"HTTP"_s);
        s.setValue(u"SETTING/TimeOut"_s, 5);
        s.sync();
    }

    QTableView *list() const { return m_frame->findChild<QTableView *>(u"listView"_s); }
    QString pane(const QString &name) const
    {
        const auto *label = m_frame->findChild<QLabel *>(name);
        return label && !label->isHidden() ? label->text() : QString();
    }
    // The count panes, shown ones only, once the window has caught up with the table.
    QStringList counts() const
    {
        QCoreApplication::processEvents();
        QStringList texts;
        for (const QString &name :
            { u"totalPane"_s, u"worksPane"_s, u"failedPane"_s, u"untestedPane"_s, u"shownPane"_s })
            texts << pane(name);
        texts.removeAll(QString());
        return texts;
    }
    void loadList(const QByteArray &text)
    {
        QFile file(path(u"list.txt"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        m_dialogs.openName = file.fileName();
        trigger(CmdFileOpen);
    }
    void selectRows(std::initializer_list<int> rows) const
    {
        QAbstractItemModel *model = list()->model();
        list()->selectionModel()->clear();
        for (const int row : rows)
            list()->selectionModel()->select(
                model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key(key), modifiers);
    }
    QStringList addresses() const
    {
        QStringList result;
        for (int row = 0; row < table().count(); ++row)
            result << table().cell(row, ColAddress) + u':' + table().cell(row, ColPort);
        return result;
    }
    static QString proxyOf(const LocalServer &server)
    {
        return server.address() + u':' + server.portText();
    }

    TestPageServer m_page;
};

TEST_F(RowCommandsTest, CountsFollowALoadARunAndAFilter)
{
    EXPECT_EQ(counts(), (QStringList { u"总数 0"_s, u"可用 0"_s, u"失败 0"_s, u"未测 0"_s }));
    ScriptedProxy answering({ ProxyMode::Answer });
    // The answering proxy is listed twice, before and after a refused port. Loading keeps the
    // duplicate, which gives three rows, two that work and one that fails.
    loadList((proxyOf(answering) + u"\n127.0.0.1:"_s + QString::number(refusedPort()) + u"\n"_s
        + proxyOf(answering) + u"\n"_s)
                 .toUtf8());
    EXPECT_EQ(counts(), (QStringList { u"总数 3"_s, u"可用 0"_s, u"失败 0"_s, u"未测 3"_s }));

    auto *progress = m_frame->findChild<QProgressBar *>(u"progressBar"_s);
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isHidden());
    // The bar shows the counts of each tick.
    std::vector<std::pair<int, int>> ticks;
    // Qt calls slots in the order they were connected. This one is added after the window was
    // built, so it sees the bar once the window's earlier slot has set it.
    QObject::connect(&run(), &CheckRun::resultsReady, m_frame.get(),
        [&](const ResultBatch &, const RunCounts &) {
            ticks.emplace_back(progress->value(), progress->maximum());
        });
    trigger(CmdTestStart);
    EXPECT_FALSE(progress->isHidden());
    ASSERT_TRUE(runToEnd());
    ASSERT_FALSE(ticks.empty());
    // The last tick has all three rows done out of three. The bar hides again when the run is
    // over.
    EXPECT_EQ(ticks.back(), std::pair(3, 3));
    EXPECT_TRUE(progress->isHidden());
    EXPECT_EQ(counts(), (QStringList { u"总数 3"_s, u"可用 2"_s, u"失败 1"_s, u"未测 0"_s }));

    // A view that hides rows says how many it shows.
    auto *view = qobject_cast<ProxySortModel *>(list()->model());
    ASSERT_NE(view, nullptr);
    ProxyFilter failed;
    // Only the refused row passes this filter, so the fifth pane says 1. The other four still
    // count the whole table.
    failed.status = ProxyFilter::Status::Failed;
    view->setFilter(failed);
    EXPECT_EQ(counts(),
        (QStringList { u"总数 3"_s, u"可用 2"_s, u"失败 1"_s, u"未测 0"_s, u"已显示 1"_s }));
    view->setFilter({});
    // Without a filter nothing is hidden, so the fifth pane goes away again.
    EXPECT_EQ(counts().size(), 4);
}

TEST_F(RowCommandsTest, CopyPasteAndDeleteWorkOnTheSelectedRows)
{
    // Three ways to write a proxy: plain, as a URL with a login, and with the login after the
    // port. Copying must give each line back in the form it was read.
    loadList("10.0.0.1:80\nsocks5://user:pw@10.0.0.2:1080\n10.0.0.3:3128:bob:secret\n");
    ASSERT_EQ(table().count(), 3);
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::ExtendedSelection);

    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard is shared by the whole program, so text left by an earlier test could hide a
    // copy that did nothing.
    clipboard->clear();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(),
        u"10.0.0.1:80\r\nsocks5://user:pw@10.0.0.2:1080\r\n10.0.0.3:3128:bob:secret\r\n"_s);

    // Selected from the bottom up, yet the copy below comes out in row order.
    selectRows({ 2, 0 });
    trigger(CmdEditCopyTable);
    const QStringList lines = clipboard->text().split(u'\n');
    // A heading, two rows and the empty piece after the last line break make four.
    ASSERT_EQ(lines.size(), 4) << clipboard->text().toStdString();
    // The two pool columns are hidden here and are left out of the copied table.
    EXPECT_EQ(lines[0], u"IP地址\t端口号\t国家\t省份\t城市\t延迟\t状态\t协议\t匿名度\t出口IP"_s);
    EXPECT_TRUE(lines[1].startsWith(u"10.0.0.1\t80\t"_s));
    EXPECT_TRUE(lines[2].startsWith(u"10.0.0.3\t3128\t"_s));
    EXPECT_EQ(lines[3], QString());

    // Pasted lines come after the rows, read as a text list.
    clipboard->setText(u"10.0.0.4:81\nhttp://10.0.0.5:82\n"_s);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(addresses(),
        (QStringList { u"10.0.0.1:80"_s, u"10.0.0.2:1080"_s, u"10.0.0.3:3128"_s, u"10.0.0.4:81"_s,
            u"10.0.0.5:82"_s }));
    EXPECT_TRUE(m_messages.warnings.isEmpty());

    selectRows({ 1, 3 });
    key(Qt::Key_Delete);
    EXPECT_EQ(
        addresses(), (QStringList { u"10.0.0.1:80"_s, u"10.0.0.3:3128"_s, u"10.0.0.5:82"_s }));
    EXPECT_EQ(counts().first(), u"总数 3"_s);

    // The shortcuts belong to the list: elsewhere in the window the keys do nothing.
    clipboard->setText(u"10.0.0.6:83\n"_s);
    // The paste key now goes to the window while the list has no focus, so the count must stay at
    // 3.
    list()->clearFocus();
    QTest::keyClick(m_frame.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(table().count(), 3);
}

TEST_F(RowCommandsTest, AFileDroppedOnTheWindowIsOpened)
{
    QFile file(path(u"dropped.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("10.0.0.7:8080\n10.0.0.8:8081\n");
    file.close();
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(file.fileName()) });
    // A drag has to be accepted on entering before a desktop would send the drop, so both events
    // are sent in that order.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_frame.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_frame.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(addresses(), (QStringList { u"10.0.0.7:8080"_s, u"10.0.0.8:8081"_s }));
    // The file comes from the drop itself, so no dialog may have been asked for a name.
    EXPECT_EQ(m_dialogs.opens, 0);

    // Text without a file is not taken.
    QMimeData text;
    text.setText(u"10.0.0.9:80"_s);
    QDragEnterEvent textEnter(
        QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Clears the flag first, so that the event can end up accepted only if the window accepts it.
    textEnter.ignore();
    QCoreApplication::sendEvent(m_frame.get(), &textEnter);
    EXPECT_FALSE(textEnter.isAccepted());
}

TEST_F(RowCommandsTest, DeleteDuringARunDropsTheRowsAndTheirResults)
{
    ScriptedProxy slow({ ProxyMode::Answer, 300ms });
    // Thirty rows with slow answers and a low thread number keep the run going while the rows are
    // deleted.
    m_settings->settings().setValue(u"SETTING/ThreadNumber"_s, 2);
    for (int i = 0; i < 30; ++i)
        table().appendProxy(slow.address(), slow.portText());
    trigger(CmdTestStart);
    ASSERT_TRUE(run().isTesting());
    // Takes rows from both ends of the list, those a run is likely to have begun with and one it
    // has probably not reached.
    selectRows({ 0, 1, 2, 29 });
    // The ids are noted before the delete, since row numbers shift afterwards and could not tell
    // whether these rows are gone.
    std::vector<RowId> gone;
    for (const int row : { 0, 1, 2, 29 })
        gone.push_back(table().rowId(row));
    key(Qt::Key_Delete);
    // 30 less the 4 deleted. The count is checked again after the run, as a late result must not
    // bring a row back.
    EXPECT_EQ(table().count(), 26);
    trigger(CmdTestStop);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(table().count(), 26);
    for (const RowId id : gone)
        EXPECT_EQ(table().indexOf(id), -1);
}

TEST_F(RowCommandsTest, TestSelectedAndRetestFailedCheckOnlyThoseRows)
{
    ScriptedProxy first({ ProxyMode::Answer });
    ScriptedProxy second({ ProxyMode::Answer });
    ScriptedProxy failing({ ProxyMode::Status502 });
    for (const LocalServer *server :
        std::initializer_list<const LocalServer *> { &first, &second, &failing })
        table().appendProxy(server->address(), server->portText());

    // Leaves out the middle row, whose proxy must then see no request at all.
    selectRows({ 0, 2 });
    trigger(CmdTestSelected);
    ASSERT_TRUE(runToEnd());
    // One check may send more than one request, so the count is only a lower bound. Zero for the
    // other proxy is exact.
    EXPECT_GE(first.requests().size(), 1);
    EXPECT_EQ(second.requests().size(), 0);
    EXPECT_GE(failing.requests().size(), 1);
    EXPECT_EQ(table().record(1)->result().status, CheckStatus::NotChecked);
    EXPECT_EQ(table().record(2)->result().status, CheckStatus::BadGateway);

    // Requests add up over the whole test, so the retest is measured against the counts from
    // before it.
    const size_t firstBefore = first.requests().size();
    const size_t failingBefore = failing.requests().size();
    trigger(CmdTestRetestFailed);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(first.requests().size(), firstBefore);
    // A row never checked is not a failed one, so the retest passes it over too.
    EXPECT_EQ(second.requests().size(), 0);
    EXPECT_GT(failing.requests().size(), failingBefore);

    // Start still checks every row.
    trigger(CmdTestStart);
    ASSERT_TRUE(runToEnd());
    EXPECT_GE(second.requests().size(), 1);
}

// A right click on a row opens the row menu there; its Delete acts on the selected rows.
TEST_F(RowCommandsTest, TheContextMenuOfARowOffersTheRowCommandsAndRunsThem)
{
    loadList("127.0.0.1:1\n127.0.0.2:2\n127.0.0.3:3\n");
    selectRows({ 1 });
    QStringList items;
    // The menu holds the emit call below until it closes, so the test needs a timer that fires
    // inside that wait to look at the menu and use it.
    auto *poll = new QTimer(m_frame.get());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &items] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before the key is sent, so that a later tick cannot handle the menu a second
        // time.
        poll->stop();
        for (const QAction *item : menu->actions())
            items << item->text();
        for (QAction *item : menu->actions()) {
            if (item->data() == CmdEditDelete) {
                // Return runs the active item, so Delete is made active first. This also closes
                // the menu and lets the emit return.
                menu->setActiveAction(item);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        }
    });
    poll->start();
    const QRect row = list()->visualRect(list()->model()->index(1, 0));
    // Stands in for the right click, at the middle of the first cell in row 1.
    Q_EMIT list()->customContextMenuRequested(row.center());
    poll->deleteLater();

    // Separators have no text, so this leaves only the commands.
    items.removeAll(QString());
    EXPECT_EQ(items,
        (QStringList { u"复制"_s, u"复制为表格"_s, u"测试所选"_s, u"重测失败"_s, u"删除"_s }));
    EXPECT_EQ(addresses(), (QStringList { u"127.0.0.1:1"_s, u"127.0.0.3:3"_s }));
}

TEST_F(RowCommandsTest, SaveSelectedWritesOnlyThoseRowsOrTheShownOnes)
{
    loadList("10.0.0.1:80\n10.0.0.2:81\n10.0.0.3:82\n");
    struct Case {
        std::initializer_list<int> selected;
        QByteArray written;
    };
    // Rows 2 and 0 are written in the order of the list, not of the selection. With nothing
    // selected, all the rows shown are written. Lines end in CR LF although the loaded text had
    // bare line feeds.
    const Case cases[] = { { { 2, 0 }, "10.0.0.1:80\r\n10.0.0.3:82\r\n" },
        { {}, "10.0.0.1:80\r\n10.0.0.2:81\r\n10.0.0.3:82\r\n" } };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        // Each case gets its own file, saved0.txt and then saved1.txt, so the second cannot pass
        // by reading the first one's output.
        m_dialogs.saveName = path(u"saved%1.txt"_s.arg(n++));
        selectRows(c.selected);
        trigger(CmdFileSaveSelected);
        QFile saved(m_dialogs.saveName);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), c.written);
    }
    EXPECT_EQ(table().count(), 3);
}

TEST_F(RowCommandsTest, TheToolBarHoldsTheMenuActionsAndTheShortcutsTriggerThem)
{
    auto *bar = m_frame->findChild<QToolBar *>(u"mainToolBar"_s);
    ASSERT_NE(bar, nullptr);
    const int commands[] = { CmdFileOpen, CmdFileSave, CmdTestStart, CmdTestStop, CmdSetting,
        CmdFilterClearTimeout, CmdViewStatistics };
    QList<QAction *> onBar = bar->actions();
    onBar.removeIf([](QAction *a) { return a->isSeparator(); });
    ASSERT_EQ(onBar.size(), std::size(commands));
    for (size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(onBar[qsizetype(i)], action(commands[i]));
        EXPECT_FALSE(onBar[qsizetype(i)]->icon().isNull());
        EXPECT_EQ(onBar[qsizetype(i)]->toolTip(), onBar[qsizetype(i)]->text());
    }
    // Enabling follows the menu's: Stop waits for a run.
    auto *stopButton = qobject_cast<QToolButton *>(bar->widgetForAction(action(CmdTestStop)));
    ASSERT_NE(stopButton, nullptr);
    EXPECT_FALSE(stopButton->isEnabled());

    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    QTest::keyClick(m_frame.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(m_dialogs.opens, 1);
    QTest::keyClick(m_frame.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(m_dialogs.saves, 1);

    ScriptedProxy silent({ ProxyMode::Silent });
    for (int i = 0; i < 3; ++i)
        table().appendProxy(silent.address(), silent.portText());
    struct Stop {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Stop stop :
        { Stop { Qt::Key_F5, Qt::ShiftModifier }, Stop { Qt::Key_Escape, {} } }) {
        SCOPED_TRACE(stop.key);
        QTest::keyClick(m_frame.get(), Qt::Key_F5);
        waitForTestPage();
        EXPECT_TRUE(run().isTesting());
        EXPECT_TRUE(stopButton->isEnabled());
        QSignalSpy stopped(action(CmdTestStop), &QAction::triggered);
        QTest::keyClick(m_frame.get(), Qt::Key(stop.key), stop.modifiers);
        EXPECT_EQ(stopped.size(), 1);
        run().abort();
        ASSERT_FALSE(run().isTesting());
    }
}

} // namespace
} // namespace korvel::test
