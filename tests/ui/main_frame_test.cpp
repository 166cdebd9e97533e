/*
 * Drives the main window as a user would and checks what then shows: menus, list columns, status
 * bar, filters, dialogs, the help key and lists named on the command line. The tests build on the
 * WindowTest fixture: they trigger a command or send an event, then read the table's cells, the
 * text of pane zero or the widgets themselves. Dialog checks are handed over before the command
 * that opens the dialog, because they run while it is open. For the help key, a derived fixture
 * puts a recorder in place of the desktop's URL opening. That recorder is a QObject declared in
 * this source file, which is why the generated moc file is included at the end.
 */
#include "window_fixture.h"

#include "app/korvel_app.h"

#include "engine/check_run.h"
#include "table/proxy_table.h"
#include "ui/about_dialog.h"
#include "ui/commands.h"
#include "ui/number_field.h"
#include "ui/settings_dialog.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <variant>

using namespace Qt::StringLiterals;

namespace korvel::test {
namespace {

// One line of the expected menu tree: an item with its command and prompt, a separator, or a
// submenu with its own items.
struct Item {
    QString text;
    // Stays 0 for separators and for items that open a submenu; expectItems moves on before it
    // compares a command for those.
    int command = 0;
    QString prompt;
    QList<Item> submenu;
    bool separator = false;
};

// The flag is the last member, so a brace list would have to spell out the four before it. Setting
// it by name keeps the tree below readable.
Item separator()
{
    Item item;
    item.separator = true;
    return item;
}

// Built on the first call and kept until the program ends, so the reference stays valid. Order
// counts: menus and items are compared by position, so a new command must be entered here at the
// place where the window shows it. An empty prompt is an expectation too, that the item has no
// status tip.
const QList<std::pair<QString, QList<Item>>> &expectedMenus()
{
    static const QList<std::pair<QString, QList<Item>>> menus = {
        { u"文件(&F)"_s,
            { { u"新建"_s, CmdFileNew, u"清空列表，开始一个新的列表"_s, {} },
                { u"打开"_s, CmdFileOpen, {}, {} }, { u"保存"_s, CmdFileSave, {}, {} },
                { u"保存所选"_s, CmdFileSaveSelected, {}, {} },
                { u"从网址导入"_s, CmdFileImportUrl,
                    u"从 http 或 https 网址下载代理列表，加入表中"_s, {} },
                separator(), { u"退出(&X)"_s, CmdAppExit, u"退出应用程序；提示保存文档"_s, {} } } },
        { u"操作"_s,
            { { u"测试代理"_s, 0, {},
                { { u"开始"_s, CmdTestStart, {}, {} }, { u"停止"_s, CmdTestStop, {}, {} },
                    { u"重测失败"_s, CmdTestRetestFailed, {}, {} } } } } },
        { u"筛选"_s,
            { { u"清除超时"_s, CmdFilterClearTimeout, {}, {} },
                { u"清除不可用"_s, CmdFilterClearUnusable, {}, {} },
                { u"清除无效"_s, CmdFilterClearInvalid,
                    u"删除不是代理的行：空行、注释、缺少端口、地址无效"_s, {} },
                { u"去除重复"_s, CmdFilterRemoveDuplicates,
                    u"删除地址、端口、协议和登录都相同的重复行，保留第一行"_s, {} },
                separator(), { u"撤消删除"_s, CmdEditUndo, u"恢复上一次清除或去除的行"_s, {} } } },
        { u"选项(&V)"_s,
            { { u"设置"_s, CmdSetting, {}, {} },
                { u"状态栏(&S)"_s, CmdViewStatusBar, u"显示或隐藏状态栏"_s, {} },
                { u"统计"_s, CmdViewStatistics, u"显示或隐藏统计面板"_s, {} },
                { u"定时重测"_s, CmdOptionRecheck, u"每隔一段时间重新测试表中的全部代理"_s,
                    {} } } },
        { u"帮助(&H)"_s,
            { { u"关于 Korvel(&A)..."_s, CmdAppAbout, u"显示程序信息、版本号和版权信息"_s, {} } } },
    };
    return menus;
}

// Walks the real menu and the expected items in step, and calls itself for a submenu. A failed
// ASSERT leaves just the current call, so a fault inside a submenu still lets the rest of the
// parent menu be checked.
void expectItems(const QMenu *menu, const QList<Item> &items)
{
    const QList<QAction *> actions = menu->actions();
    // Must hold before the loop, which indexes the actions by the number of expected items.
    ASSERT_EQ(actions.size(), items.size()) << menu->title().toStdString();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item &want = items[i];
        QAction *got = actions[i];
        SCOPED_TRACE(want.text.toStdString());
        EXPECT_EQ(got->isSeparator(), want.separator);
        if (want.separator)
            continue;
        EXPECT_EQ(got->text(), want.text);
        // For an item with a submenu, its text and its children are compared, not its command or
        // prompt.
        if (!want.submenu.isEmpty()) {
            ASSERT_NE(got->menu(), nullptr);
            expectItems(got->menu(), want.submenu);
            continue;
        }
        EXPECT_EQ(got->menu(), nullptr);
        EXPECT_EQ(got->data().toInt(), want.command);
        EXPECT_EQ(got->statusTip(), want.prompt);
    }
}

class MainFrameTest : public WindowTest { };

TEST_F(MainFrameTest, MenuTreeHasEveryTextCommandAndPrompt)
{
    EXPECT_EQ(m_frame->windowTitle(), u"Korvel"_s);
    const QList<QAction *> top = m_frame->menuBar()->actions();
    const auto &menus = expectedMenus();
    ASSERT_EQ(top.size(), menus.size());
    for (qsizetype i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(top[i]->text(), menus[i].first);
        ASSERT_NE(top[i]->menu(), nullptr);
        expectItems(top[i]->menu(), menus[i].second);
    }
    // The expected tree says nothing of check marks, so the one item tested for them is looked at
    // here.
    QAction *statusBar = action(CmdViewStatusBar);
    EXPECT_TRUE(statusBar->isCheckable());
    EXPECT_TRUE(statusBar->isChecked());
}

TEST_F(MainFrameTest, ListFillsTheWindowWithSixLeftAlignedColumnsThenTheChecksFindings)
{
    auto *list = m_frame->findChild<QTableView *>(u"listView"_s);
    ASSERT_NE(list, nullptr);
    // The list fills the central widget under the filter bar.
    EXPECT_TRUE(m_frame->centralWidget()->isAncestorOf(list));
    // The view shows the table through its sort model.
    auto *view = qobject_cast<QAbstractProxyModel *>(list->model());
    // Null here would mean that the list's model is no proxy, and the next line could not ask for
    // its source.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->sourceModel(), &table());
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(list->verticalHeader()->isVisible());
    EXPECT_FALSE(list->hasFocus());
    const QStringList headers
        = { u"IP地址"_s, u"端口号"_s, u"国家"_s, u"省份"_s, u"城市"_s, u"延迟"_s, u"状态"_s,
              u"协议"_s, u"匿名度"_s, u"出口IP"_s, u"在线率"_s, u"上次检测"_s, u"速度"_s };
    QHeaderView *header = list->horizontalHeader();
    // Asserted first because the loop below reads header texts for 13 columns.
    ASSERT_EQ(list->model()->columnCount(), 13);
    // A pool's uptime and last check show once a pool is opened.
    EXPECT_TRUE(header->isSectionHidden(ColUptime));
    EXPECT_TRUE(header->isSectionHidden(ColLastChecked));
    // The speed shows once a run measured one.
    EXPECT_TRUE(header->isSectionHidden(ColSpeed));
    for (int column = 0; column < 13; ++column) {
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        // The first six columns are exactly 100 pixels wide; later ones may be wider to fit their
        // texts. Hidden columns are left out because a header reports their size as 0.
        if (column < 6) {
            EXPECT_EQ(header->sectionSize(column), 100) << column;
        } else if (!header->isSectionHidden(column)) {
            EXPECT_GE(header->sectionSize(column), 100) << column;
        }
    }
    EXPECT_TRUE(header->defaultAlignment().testFlag(Qt::AlignLeft));
    // The window opens wide enough to show every column.
    EXPECT_LE(header->sectionViewportPosition(ColExitIp) + header->sectionSize(ColExitIp),
        list->viewport()->width());
    // And tall enough for twenty rows under the header, with nothing cut.
    EXPECT_GE(list->viewport()->height(), 20 * list->verticalHeader()->defaultSectionSize());

    // The longest status and protocols texts show whole.
    CheckResult longest;
    // The reply code ends up in the status text, "回复异常 (403)", and the full protocol set lists
    // four names, which makes both cells as wide as this test needs them.
    longest.status = CheckStatus::HttpError;
    longest.httpStatus = 403;
    longest.protocols = ProtocolSet::all();
    std::vector<ProxyRecord> records(1);
    records[0].address = u"10.0.0.1"_s;
    records[0].setResult(longest);
    table().appendRecords(std::move(records));
    EXPECT_EQ(table().cell(0, ColStatus), u"回复异常 (403)"_s);
    EXPECT_EQ(table().cell(0, ColProtocols), u"HTTP, HTTPS, SOCKS4, SOCKS5"_s);
    for (const int column : { int(ColStatus), int(ColProtocols) }) {
        // Taken before the column is fitted to its contents. If fitting makes it wider, the text
        // had been cut: 150 before and 140 after passes, 150 before and 160 after fails.
        const int width = header->sectionSize(column);
        list->resizeColumnToContents(column);
        EXPECT_LE(header->sectionSize(column), width) << column;
    }

    // The table keeps filling the window above the status bar when the window grows.
    m_frame->resize(1200, 700);
    // The new size reaches the layout through events, so they have to be handled before positions
    // are read.
    QApplication::processEvents();
    // The list's bottom edge, in window coordinates, must be the status bar's top edge, which
    // leaves neither a gap nor an overlap.
    EXPECT_EQ(list->mapTo(m_frame.get(), QPoint(0, list->height())).y(),
        m_frame->statusBar()->geometry().top());
    EXPECT_EQ(list->width(), m_frame->width());
}

TEST_F(MainFrameTest, ToolBarButtonsForSettingsAndStatisticsShowACogAndAChart)
{
    const QStyle *style = m_frame->style();
    // Icons are drawn to images of one size so that they compare by their pixels; two QIcon
    // objects have no comparison by content.
    const auto image = [](const QIcon &icon) { return icon.pixmap(24, 24).toImage(); };
    // These two standard pictures of the style are the ones the buttons must not show.
    const QImage list = image(style->standardIcon(QStyle::SP_FileDialogDetailedView));
    const QImage info = image(style->standardIcon(QStyle::SP_FileDialogInfoView));
    for (const int command : { int(CmdSetting), int(CmdViewStatistics) }) {
        const QImage shown = image(action(command)->icon());
        // A null image differs from both pictures, so without this check a missing icon would pass
        // the comparisons below.
        ASSERT_FALSE(shown.isNull()) << command;
        EXPECT_NE(shown, list) << command;
        EXPECT_NE(shown, info) << command;
        // Something is drawn.
        EXPECT_GT(shown.pixelColor(12, 12).alpha() + shown.pixelColor(12, 20).alpha(), 0)
            << command;
    }
    EXPECT_NE(image(action(CmdSetting)->icon()), image(action(CmdViewStatistics)->icon()));
}

TEST_F(MainFrameTest, NonPublicAddressesShowAsLocalNotWhereADatabasePutsTheirRange)
{
    const std::pair<QString, bool> rows[]
        = { { u"::1"_s, true }, { u"127.0.0.1"_s, true }, { u"192.168.1.20"_s, true },
              { u"100.64.3.4"_s, true }, { u"1.0.0.1"_s, false }, { u"proxy.example"_s, false } };
    ResultBatch results;
    for (const auto &[address, local] : rows) {
        const int row = table().appendProxy(address, u"8080"_s);
        CheckResult result;
        result.status = CheckStatus::Timeout;
        // The same place goes into every result, so whatever differs on screen comes from the
        // address alone.
        result.location = { u"纯真网络"_s, u"省"_s, u"市"_s, u"ISP"_s };
        // Results name their row by its id, not by its position in the table.
        results.push_back({ table().rowId(row), result });
    }
    // Unchecked, a row shows nothing either way.
    EXPECT_TRUE(table().index(0, ColCountry).data().toString().isEmpty());
    table().setResults(results);
    for (int row = 0; row < int(std::size(rows)); ++row) {
        SCOPED_TRACE(rows[row].first.toStdString());
        // Reads what the view displays. cell(), used at the end of the loop, reads the stored
        // text, and the two are meant to differ for local rows: "本地地址" on screen, "纯真网络" in the
        // cell.
        const auto shown = [&](int column) { return table().index(row, column).data().toString(); };
        if (rows[row].second) {
            EXPECT_EQ(shown(ColCountry), u"本地地址"_s);
            EXPECT_TRUE(shown(ColProvince).isEmpty());
            EXPECT_TRUE(shown(ColCity).isEmpty());
        } else {
            EXPECT_EQ(shown(ColCountry), u"纯真网络"_s);
            EXPECT_EQ(shown(ColCity), u"市"_s);
        }
        // What a file gets stays as the check found it.
        EXPECT_EQ(table().cell(row, ColCountry), u"纯真网络"_s);
    }
}

TEST_F(MainFrameTest, StatusBarCommandShowsAndHidesIt)
{
    QStatusBar *bar = m_frame->statusBar();
    EXPECT_TRUE(bar->isVisible());
    trigger(CmdViewStatusBar);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(action(CmdViewStatusBar)->isChecked());
    trigger(CmdViewStatusBar);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(MainFrameTest, PaneZeroShowsPromptsWhileAMenuIsOpenThenReady)
{
    EXPECT_EQ(pane0(), u"就绪"_s);
    // A progress text stands until a menu opens; after the menu it is "就绪".
    Q_EMIT run().progressChanged(42);
    // The signal is sent by hand, so no test has to run; the value 42 turns straight into "42%".
    EXPECT_EQ(pane0(), u"测试进度:42%"_s);

    // Opened from the menu bar, as a click or Alt+H would open it.
    QMenuBar *bar = m_frame->menuBar();
    QMenu *help = bar->actions().last()->menu();
    bar->setActiveAction(bar->actions().last());
    // The menu has to be on screen before one of its items is highlighted, since the highlight is
    // what sends the prompt to the pane.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    help->setActiveAction(action(CmdAppAbout));
    EXPECT_EQ(pane0(), u"显示程序信息、版本号和版权信息"_s);

    QMenu *file = bar->actions().first()->menu();
    bar->setActiveAction(bar->actions().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    // Opening one menu closes the other. The prompt checked next must survive that, with no "就绪"
    // written over it by the menu that closed.
    EXPECT_FALSE(help->isVisible());
    file->setActiveAction(action(CmdAppExit));
    EXPECT_EQ(pane0(), u"退出应用程序；提示保存文档"_s);
    // The tool's own commands have no prompt.
    file->setActiveAction(action(CmdFileOpen));
    // An item without a prompt blanks the pane; it keeps neither the previous prompt nor "就绪"
    // while the menu is open.
    EXPECT_EQ(pane0(), QString());
    file->hide();
    // The text may come back a little after the menu hides, so it is waited for. Handling events
    // once more then shows that nothing still queued replaces it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane0() == u"就绪"_s; }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(pane0(), u"就绪"_s);

    // A status tip from outside a menu leaves the pane alone.
    QStatusTipEvent tip(u"stray"_s);
    // sendEvent delivers before it returns, so the pane can be read right away. No menu is open at
    // this point, and that is what makes the tip a stray one.
    QApplication::sendEvent(m_frame.get(), &tip);
    EXPECT_EQ(pane0(), u"就绪"_s);
}

TEST_F(MainFrameTest, LockIndicatorsAreBlankWithoutAnXServer)
{
    for (const QString &name : { u"capPane"_s, u"numPane"_s, u"scrlPane"_s }) {
        auto *pane = m_frame->findChild<QLabel *>(name);
        ASSERT_NE(pane, nullptr) << name.toStdString();
        EXPECT_TRUE(pane->text().isEmpty());
        // An empty pane keeps a width of its own, so its place in the bar does not collapse while
        // the lamp is off.
        EXPECT_GT(pane->minimumWidth(), 0);
    }
}

TEST_F(MainFrameTest, StartWithAnEmptyTableDoesNothing)
{
    // Connected before the command, because a signal sent during the trigger would otherwise be
    // missed.
    QSignalSpy testing(&run(), &CheckRun::testingChanged);
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_FALSE(action(CmdTestStop)->isEnabled());
    trigger(CmdTestStart);
    // Gives a run that starts late, from the event loop, time to show itself before the count is
    // read.
    QTest::qWait(50);
    EXPECT_EQ(testing.count(), 0);
    EXPECT_FALSE(run().isTesting());
    EXPECT_TRUE(action(CmdTestStart)->isEnabled());
    EXPECT_EQ(pane0(), u"就绪"_s);
}

TEST_F(MainFrameTest, ClearTimeoutsRemovesOnlyTimedOutRows)
{
    // Three cells hold exactly the timeout text, two of them in adjoining rows, where a removal
    // loop could skip one. The last cell has a trailing space and must stay, as the match is
    // exact. Six rows less three leaves "12 ms", the empty cell and the one with the space.
    const QStringList delays
        = { u"响应超时"_s, u"12 ms"_s, u"响应超时"_s, u"响应超时"_s, QString(), u"响应超时 "_s };
    // The rows as an archive with these delay cells loads them.
    std::vector<ProxyRecord> records;
    for (const QString &delay : delays)
        records.push_back(recordFromCells({ u"10.0.0.1"_s, {}, {}, {}, {}, delay }));
    // The delay is the sixth cell, so the four between it and the address are left empty.
    table().appendRecords(std::move(records));
    trigger(CmdFilterClearTimeout);
    ASSERT_EQ(table().count(), 3);
    EXPECT_EQ(table().cell(0, ColDelay), u"12 ms"_s);
    EXPECT_EQ(table().cell(1, ColDelay), QString());
    EXPECT_EQ(table().cell(2, ColDelay), u"响应超时 "_s);
}

TEST_F(MainFrameTest, ClearUnusableRemovesOnlyCheckedRowsThatDoNotWork)
{
    struct Row {
        CheckStatus status;
        bool kept;
    };
    // Both working rows and the unchecked one stay, and each failing status goes. NotChecked
    // counts as unknown, not as a failure.
    const Row rows[] = { { CheckStatus::Works, true }, { CheckStatus::AuthRequired, false },
        { CheckStatus::NotChecked, true }, { CheckStatus::AuthFailed, false },
        { CheckStatus::Refused, false }, { CheckStatus::Timeout, false },
        { CheckStatus::BadGateway, false }, { CheckStatus::HttpError, false },
        { CheckStatus::Works, true }, { CheckStatus::NotProxy, false },
        { CheckStatus::Invalid, false } };
    std::vector<ProxyRecord> records;
    for (const Row &row : rows) {
        // The address is made from the size before the record is added, so the first row is
        // 10.0.0.1. The rows marked as kept are the first, third and ninth, hence .1, .3 and .9 in
        // the expected list.
        records.emplace_back(u"10.0.0.%1"_s.arg(records.size() + 1), u"80"_s);
        CheckResult result;
        result.status = row.status;
        // A failure with a reply keeps its delay: the delay alone does not make a row usable.
        if (row.status == CheckStatus::Works || row.status == CheckStatus::BadGateway)
            result.delayMs = 12;
        records.back().setResult(result);
    }
    // What an archive told, a delay or another tool's text, is not known to fail.
    records.push_back(recordFromCells({ u"10.0.1.1"_s, {}, {}, {}, {}, u"12 ms"_s }));
    records.push_back(recordFromCells({ u"10.0.1.2"_s, {}, {}, {}, {}, u"fast"_s }));
    table().appendRecords(std::move(records));

    trigger(CmdFilterClearUnusable);
    QStringList kept;
    // Collects the addresses in table order, so the comparison also proves that the remaining rows
    // were not reordered.
    for (int row = 0; row < table().count(); ++row)
        kept << table().cell(row, ColAddress);
    EXPECT_EQ(kept,
        (QStringList {
            u"10.0.0.1"_s, u"10.0.0.3"_s, u"10.0.0.9"_s, u"10.0.1.1"_s, u"10.0.1.2"_s }));
    // The fifth row left is the last one added, and its foreign text comes through unchanged.
    EXPECT_EQ(table().cell(4, ColDelay), u"fast"_s);
}

// Receives the URLs that the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this slot by its name, so a rename must also be made in the "open"
    // strings passed to setUrlHandler.
    void open(const QUrl &url) { urls.append(url); }
};

// Records addresses instead of letting the desktop open them, so that no browser starts during a
// test.
class HelpKeyTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QDesktopServices::setUrlHandler(u"http"_s, &m_recorder, "open");
        QDesktopServices::setUrlHandler(u"https"_s, &m_recorder, "open");
        // File addresses are caught too, so that one handed over by mistake would appear in the
        // recorder.
        QDesktopServices::setUrlHandler(u"file"_s, &m_recorder, "open");
    }
    void TearDown() override
    {
        // The handlers hold for the whole process and point to m_recorder, which dies with this
        // fixture, so they are removed before the next test starts.
        for (const QString &scheme : { u"http"_s, u"https"_s, u"file"_s })
            QDesktopServices::unsetUrlHandler(scheme);
        WindowTest::TearDown();
    }
    void press(QWidget *target, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
    {
        // Built by hand because the auto-repeat flag and the receiving widget both have to be
        // chosen. The event can live on the stack, since sendEvent returns after delivery.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_F1, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }

    UrlRecorder m_recorder;
};

TEST_F(HelpKeyTest, F1OpensTheHelpPageOncePerPressButNotWithAlt)
{
    // Set when the window already exists, so the address has to be read at the key press, not once
    // at construction.
    m_settings->settings().setValue(u"SERVER/HelpUrl"_s, u"http://127.0.0.1:9/Software/248.html"_s);
    QWidget *list = m_frame->findChild<QTableView *>(u"listView"_s);

    press(m_frame.get(), Qt::NoModifier);
    ASSERT_EQ(m_recorder.urls.size(), 1);
    EXPECT_EQ(m_recorder.urls[0], QUrl(u"http://127.0.0.1:9/Software/248.html"_s));

    // Held down: the key repeats, and every repeat opens it again; a child's press counts once.
    press(list, Qt::NoModifier, true);
    // One press on the window and two on the list make 3. A press that was counted again on its
    // way from the list to its parent would give more.
    press(list, Qt::NoModifier, true);
    EXPECT_EQ(m_recorder.urls.size(), 3);
    // Shift and Ctrl do not stop the key: 3 + 2 = 5. The two presses with Alt that follow, one of
    // them with Shift as well, leave it at 5.
    press(list, Qt::ShiftModifier);
    press(m_frame.get(), Qt::ControlModifier);
    EXPECT_EQ(m_recorder.urls.size(), 5);
    press(m_frame.get(), Qt::AltModifier);
    press(list, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_recorder.urls.size(), 5);

    // Key releases and other keys open nothing.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(m_frame.get(), &release);
    QTest::keyClick(m_frame.get(), Qt::Key_F2);
    EXPECT_EQ(m_recorder.urls.size(), 5);

    // A real key press through the window system reaches the filter the same way.
    QTest::keyClick(m_frame.get(), Qt::Key_F1);
    EXPECT_EQ(m_recorder.urls.size(), 6);
}

TEST_F(HelpKeyTest, OnlyAWebAddressIsHandedToTheDesktop)
{
    // A local file, a web scheme with no host and plain text: none may reach the desktop.
    for (const QString &url : { u"file:///etc/passwd"_s, u"http://"_s, u"not a url"_s }) {
        m_settings->settings().setValue(u"SERVER/HelpUrl"_s, url);
        press(m_frame.get(), Qt::NoModifier);
    }
    EXPECT_TRUE(m_recorder.urls.isEmpty());
    // Shows that the key still works, so the empty list above comes from the addresses and not
    // from presses that went nowhere.
    m_settings->settings().setValue(u"SERVER/HelpUrl"_s, u"https://127.0.0.1:9/help"_s);
    press(m_frame.get(), Qt::NoModifier);
    EXPECT_EQ(m_recorder.urls.size(), 1);
}

TEST_F(MainFrameTest, AboutBoxShowsIconVersionAndOnlyOk)
{
    bool seen = false;
    // The checks are set up first because they run while the box is open, inside the trigger
    // below. An ASSERT in here leaves just the lambda, and a box that never opens runs none of it,
    // so seen is tested afterwards.
    onNextModal([&seen](QWidget *modal) {
        auto *about = qobject_cast<AboutDialog *>(modal);
        ASSERT_NE(about, nullptr);
        seen = true;
        EXPECT_EQ(about->windowTitle(), u"关于 Korvel"_s);
        auto *icon = about->findChild<QLabel *>(u"programIcon"_s);
        ASSERT_NE(icon, nullptr);
        // The program's own picture, not an empty square.
        const QImage picture = icon->pixmap().toImage();
        ASSERT_FALSE(picture.isNull());
        // One painted pixel in the middle tells a real picture from a transparent one of the same
        // size.
        EXPECT_GT(picture.pixelColor(picture.width() / 2, picture.height() / 2).alpha(), 0);
        QStringList texts;
        for (const QLabel *label : about->findChildren<QLabel *>()) {
            // Labels without text, such as one that holds a picture, are passed over; two with
            // text must be left.
            if (label->text().isEmpty())
                continue;
            texts.append(label->text());
            // Whole, not cut at the label's edge.
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        }
        ASSERT_EQ(texts.size(), 2);
        EXPECT_EQ(texts[0], u"Korvel，1.0 版"_s);
        EXPECT_TRUE(texts[1].contains(u"Halvane"_s));
        // The whole version, as the package and korvel-cli --version give it.
        EXPECT_TRUE(texts[1].contains(u"1.0.0.1"_s)) << texts[1].toStdString();
        EXPECT_EQ(programVersion(), u"1.0.0.1"_s);
        const QList<QPushButton *> buttons = about->findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), u"确定"_s);
        EXPECT_TRUE(buttons[0]->isDefault());
        // Closes the box, so that no modal window is active once the command is done.
        buttons[0]->click();
    });
    trigger(CmdAppAbout);
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainFrameTest, SettingsCommandShowsTheStoredValuesAndEscapeWritesNothing)
{
    // Zero is stored on purpose: it must show as "0", not be taken for a missing value.
    // ThreadNumber is not stored, and its field shows 10.
    m_settings->settings().setValue(u"SETTING/TimeOut"_s, 0);
    m_settings->settings().sync();
    bool seen = false;
    onNextModal([&seen](QWidget *modal) {
        auto *dialog = qobject_cast<SettingsDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(dialog->threadNumberField()->numberText(), u"10"_s);
        EXPECT_EQ(dialog->timeOutField()->numberText(), u"0"_s);
        // Leaves the dialog without accepting it.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    trigger(CmdSetting);
    EXPECT_TRUE(seen);
    // Looks at the settings file's contents through an object of its own. The 10 seen in the
    // dialog must not have been written back, and the stored 0 must still be there.
    const QSettings stored(settingsPath(), QSettings::IniFormat);
    EXPECT_FALSE(stored.contains(u"SETTING/ThreadNumber"_s));
    EXPECT_EQ(stored.value(u"SETTING/TimeOut"_s).toInt(), 0);
}

TEST_F(MainFrameTest, ExitClosesTheWindow)
{
    trigger(CmdAppExit);
    EXPECT_FALSE(m_frame->isVisible());
}

// `korvel a.txt /elsewhere/b.txt`: names relative to the folder the program started in, each list
// appended in turn; a name that is no file is reported, and the rest still opens.
TEST_F(MainFrameTest, ListsNamedOnTheCommandLineOpenInTurn)
{
    const QDir folder(m_dir.path());
    for (const auto &[name, text] :
        { std::pair("a.txt", "127.0.0.1:1\n"), std::pair("b.txt", "127.0.0.2:2\n127.0.0.3:3\n") }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The first argument is the program's own name and is left out of the result. Relative names
    // are joined to the folder, "./" is dropped, and an absolute path stays as it is.
    const QStringList files = listsToOpen(
        { u"korvel"_s, u"a.txt"_s, u"./missing.txt"_s, folder.filePath(u"b.txt"_s) }, folder);
    // The missing file is still in the list; that it cannot be opened comes out later, in
    // openFile.
    EXPECT_EQ(files,
        (QStringList { folder.filePath(u"a.txt"_s), folder.filePath(u"missing.txt"_s),
            folder.filePath(u"b.txt"_s) }));
    for (const QString &file : files)
        m_frame->openFile(file);
    // One row from a.txt and two from b.txt. The third row holds the last line of b.txt, so the
    // second list was added after the first and did not replace it.
    ASSERT_EQ(table().count(), 3);
    EXPECT_EQ(table().cell(2, ColAddress), u"127.0.0.3"_s);
    // One warning for three names: the missing file is reported once, and b.txt after it still
    // opens.
    ASSERT_EQ(m_messages.warnings.size(), 1);
    EXPECT_TRUE(m_messages.warnings.front().contains(u"missing.txt"_s))
        << m_messages.warnings.front().toStdString();
}

} // namespace
} // namespace korvel::test

#include "main_frame_test.moc"
