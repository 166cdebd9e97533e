#include "ui/main_frame.h"

#include "engine/check_run.h"
#include "settings/settings_store.h"
#include "sources/list_fetch.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/about_dialog.h"
#include "ui/filter_bar.h"
#include "ui/help_key_filter.h"
#include "ui/main_toolbar.h"
#include "ui/message_boxes.h"
#include "ui/pool_session.h"
#include "ui/row_commands.h"
#include "ui/row_problems.h"
#include "ui/row_removals.h"
#include "ui/run_messages.h"
#include "ui/scroll_anchor.h"
#include "ui/settings_dialog.h"
#include "ui/statistics_panel.h"
#include "ui/status_panes.h"
#include "ui/test_page_check.h"
#include "ui/url_import.h"
#include "ui/window_state.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

constexpr int kColumnWidth = 100;
constexpr QSize kWindowSize { 720, 480 };
constexpr int kRowsShown = 20;

// The width the list's cells take to show the text whole, with the grid line beside it.
int cellWidth(const QTableView &list, const QString &text)
{
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.font = list.font();
    option.text = text;
    option.features = QStyleOptionViewItem::HasDisplay;
    const QSize size = list.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, &list);
    return size.width() + (list.showGrid() ? 1 : 0);
}

// The longest texts the columns beside the six show.
QStringList widestTexts(int column)
{
    if (column == ColProtocols)
        return { protocolsText(ProtocolSet::all()) };
    if (column == ColAnonymity)
        return { anonymityText(Anonymity::Transparent), anonymityText(Anonymity::Elite) };
    if (column == ColExitIp)
        return { u"255.255.255.255"_s };
    QStringList texts;
    CheckResult result;
    result.httpStatus = 999;
    for (quint8 status = quint8(CheckStatus::Works); status <= quint8(kLastCheckStatus); ++status) {
        result.status = CheckStatus(status);
        texts << statusText(result);
    }
    return texts;
}

// The six archive columns keep their width; the status and the protocols are never cut.
int columnWidth(const QTableView &list, int column)
{
    if (column < kArchiveColumnCount)
        return kColumnWidth;
    int width = std::max(kColumnWidth, list.horizontalHeader()->sectionSizeHint(column));
    for (const QString &text : widestTexts(column))
        width = std::max(width, cellWidth(list, text));
    return width;
}

} // namespace

MainFrame::MainFrame(
    SettingsStore &settings, FileDialogs &fileDialogs, MessageBoxes &messages, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_messages(messages), m_fileDialogs(fileDialogs),
      m_table(new ProxyTable(this)), m_view(new ProxySortModel(*m_table, this)),
      m_run(new CheckRun(this)), m_pool(new PoolSession(*m_table, this)),
      m_fileCommands(*m_table, *m_pool, fileDialogs, messages, settings.settings())
{
    setWindowTitle(tr("Korvel"));
    m_menu = createMainMenu(menuBar());
    createList();
    createStatusBar();
    QToolBar *toolBar = createMainToolBar(*this, m_menu);
    createStatisticsDock();
    m_rows = new RowCommands(*this, *m_listView, *m_view, m_fileCommands, messages, m_menu,
        [this](std::vector<CheckEntry> entries) { startRun(std::move(entries)); });
    m_urlImport = new UrlImport(*this, *m_table, fileDialogs, messages);
    m_removals = new RowRemovals(*m_table, *m_menu.editUndo, this);
    m_pageCheck = new TestPageCheck(this);
    connect(m_pageCheck, &TestPageCheck::finished, this, &MainFrame::testPageChecked);
    connectActions();
    setTesting(false);
    new HelpKeyFilter(this, [this] { return m_settings.helpUrl(); });
    resize(firstSize(*toolBar));
    // Only now: a stretched last column would change the width measured above.
    m_listView->horizontalHeader()->setStretchLastSection(true);
    addColumnMenu(*m_listView->horizontalHeader());
    restoreWindowState(*this, *m_listView, m_settings.settings());
}

MainFrame::~MainFrame()
{
    // The run ends, with its last tick, while the table and the menu it reports to are still here.
    m_run->abort();
}

QSize MainFrame::firstSize(const QToolBar &toolBar) const
{
    // Every column, with room for the scroll bar of a long list, over twenty rows under the
    // header, with the bars around them; no taller than the screen's free room.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_listView);
    const int frames = 2 * m_listView->frameWidth();
    const int width = m_listView->horizontalHeader()->length() + frames + scrollBar;
    const int list = m_listView->horizontalHeader()->sizeHint().height()
        + kRowsShown * m_listView->verticalHeader()->defaultSectionSize() + frames + scrollBar;
    const int bars = menuBar()->sizeHint().height() + toolBar.sizeHint().height()
        + findChild<FilterBar *>()->sizeHint().height() + m_statusBar->sizeHint().height();
    QSize size(std::max(kWindowSize.width(), width), std::max(kWindowSize.height(), list + bars));
    if (const QScreen *shown = screen())
        size.setHeight(std::min(size.height(), shown->availableGeometry().height()));
    return size;
}

void MainFrame::createList()
{
    m_listView = new QTableView(this);
    m_listView->setObjectName(QStringLiteral("listView"));
    m_listView->setModel(m_view);
    m_listView->setSortingEnabled(true);
    // Unsorted until the user clicks a header: the rows in list order.
    m_listView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_listView->setShowGrid(true);
    m_listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setWordWrap(false);
    // The window does not hand the keyboard to the table; a click does.
    m_listView->setFocusPolicy(Qt::ClickFocus);
    // Compact rows of one text line, as in a report list.
    m_listView->verticalHeader()->hide();
    m_listView->verticalHeader()->setMinimumSectionSize(0);
    m_listView->verticalHeader()->setDefaultSectionSize(m_listView->fontMetrics().height() + 6);
    QHeaderView *header = m_listView->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setDefaultSectionSize(kColumnWidth);
    for (int column = 0; column < ColumnCount; ++column)
        header->resizeSection(column, columnWidth(*m_listView, column));
    // Shown once a pool is opened: other lists have no uptime.
    header->hideSection(ColUptime);
    header->hideSection(ColLastChecked);
    // Shown once a run measured a speed.
    header->hideSection(ColSpeed);
    // The filter bar above the list, in one central widget.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *filterBar = new FilterBar(*m_table, m_settings.settings(), central);
    layout->addWidget(filterBar);
    m_problemNotice = new RowProblemNotice(*m_table, central);
    layout->addWidget(m_problemNotice);
    layout->addWidget(m_listView);
    setCentralWidget(central);
    m_view->setFilter(filterBar->filter());
    connect(filterBar, &FilterBar::filterChanged, m_view, &ProxySortModel::setFilter);
    new ScrollAnchor(*m_listView, *m_view);
    addInvalidReasonTips(*m_listView, *m_view);
}

void MainFrame::createStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(m_statusBar);
    m_panes = new StatusPanes(m_statusBar);
    for (QMenu *menu : std::as_const(m_menu.menus))
        m_panes->watchMenu(menu);
    m_panes->watchRows(*m_view);
    m_panes->watchRun(*m_run);
}

void MainFrame::createStatisticsDock()
{
    // Named as its menu item is.
    auto *dock = new QDockWidget(m_menu.viewStatistics->text(), this);
    dock->setObjectName(QStringLiteral("statisticsDock"));
    dock->setWidget(
        new StatisticsPanel(*m_view, m_fileDialogs, m_messages, m_settings.settings(), dock));
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // Hidden on a first start; the saved window state brings it back where the user left it.
    dock->hide();
    // The dock's own action follows it closed by its title bar's button or restored.
    connect(m_menu.viewStatistics, &QAction::toggled, dock, &QWidget::setVisible);
    connect(
        dock->toggleViewAction(), &QAction::toggled, m_menu.viewStatistics, &QAction::setChecked);
}

void MainFrame::connectActions()
{
    connect(m_menu.fileNew, &QAction::triggered, this, &MainFrame::newFile);
    connect(m_menu.fileOpen, &QAction::triggered, this, &MainFrame::open);
    connect(&m_fileCommands.unsavedChanges(), &UnsavedChanges::modifiedChanged, this,
        &MainFrame::updateTitle);
    m_fileCommands.onCurrentPathChanged([this] { updateTitle(); });
    connect(m_menu.fileSave, &QAction::triggered, this, &MainFrame::save);
    connect(m_menu.appExit, &QAction::triggered, this, &QWidget::close);
    connect(m_menu.testStart, &QAction::triggered, this, &MainFrame::startTest);
    connect(m_menu.testStop, &QAction::triggered, this, &MainFrame::stopTest);
    connect(m_menu.filterClearTimeout, &QAction::triggered, this, &MainFrame::clearTimeouts);
    connect(m_menu.filterClearUnusable, &QAction::triggered, this, &MainFrame::clearUnusable);
    connect(m_menu.filterClearInvalid, &QAction::triggered, m_removals, &RowRemovals::clearInvalid);
    connect(m_menu.filterRemoveDuplicates, &QAction::triggered, m_removals,
        &RowRemovals::removeDuplicates);
    connect(m_problemNotice, &RowProblemNotice::removeRequested, m_removals,
        &RowRemovals::removeNonProxies);
    connect(m_problemNotice, &RowProblemNotice::mendRequested, m_removals, &RowRemovals::mendRows);
    connect(m_removals, &RowRemovals::said, m_panes, &StatusPanes::setNotice);
    connect(m_menu.setting, &QAction::triggered, this, &MainFrame::editSettings);
    connect(m_menu.viewStatusBar, &QAction::toggled, m_statusBar, &QWidget::setVisible);
    connect(m_menu.appAbout, &QAction::triggered, this, &MainFrame::showAbout);
    connect(m_menu.fileImportUrl, &QAction::triggered, m_urlImport, &UrlImport::start);
    connect(m_urlImport, &UrlImport::statusChanged, m_panes, &StatusPanes::setNotice);

    // Direct, so that each tick's results are in the table before its progress text shows.
    connect(
        m_run, &CheckRun::resultsReady, m_table,
        [this](const ResultBatch &results) {
            m_table->setResults(results);
            m_pool->record(results);
            if (std::any_of(results.begin(), results.end(),
                    [](const RowResult &row) { return row.result.speedBps.has_value(); }))
                m_listView->horizontalHeader()->showSection(ColSpeed);
        },
        Qt::DirectConnection);
    connect(m_run, &CheckRun::testingChanged, m_pool, [this](bool testing) {
        if (!testing)
            m_pool->refreshStandings();
    });
    connect(m_pool, &PoolSession::failed, m_panes, &StatusPanes::setNotice);
    connect(m_pool, &PoolSession::opened, this, [this] {
        m_listView->horizontalHeader()->showSection(ColUptime);
        m_listView->horizontalHeader()->showSection(ColLastChecked);
    });
    connect(m_menu.optionRecheck, &QAction::toggled, this, &MainFrame::setRecheck);
    connect(m_pool, &PoolSession::recheckDue, this, &MainFrame::recheck);
    connect(m_run, &CheckRun::progressChanged, this, &MainFrame::showProgress);
    connect(m_run, &CheckRun::testingChanged, this, &MainFrame::setTesting);
    // A run's notice stands in the status bar until the next run starts.
    connect(m_run, &CheckRun::testingChanged, m_panes, [this](bool testing) {
        if (testing)
            m_panes->setNotice(QString());
    });
    connect(m_run, &CheckRun::notice, m_panes,
        [this](const RunNotice &notice) { m_panes->setNotice(runNoticeText(notice)); });
}

bool MainFrame::event(QEvent *event)
{
    // Prompts of menu items go to pane 0; the base would show them as a temporary message that
    // hides the pane.
    if (event->type() == QEvent::StatusTip) {
        m_panes->showPrompt(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void MainFrame::closeEvent(QCloseEvent *event)
{
    if (!m_fileCommands.confirmClose(this)) {
        event->ignore();
        return;
    }
    saveWindowState(*this, *m_listView, m_settings.settings());
    // Ends the transfers in flight and joins the run's threads, so the window can go at once.
    m_pageCheck->abort();
    m_run->abort();
    m_urlImport->abort();
    QMainWindow::closeEvent(event);
}

void MainFrame::newFile()
{
    if (!m_fileCommands.confirmClose(this))
        return;
    // The run's results would have no rows to go to.
    m_run->abort();
    m_fileCommands.startNewList();
    m_removals->forget();
}

void MainFrame::updateTitle()
{
    const QString name = QFileInfo(m_fileCommands.currentPath()).fileName();
    const QString mark = m_fileCommands.modified() ? u"*"_s : QString();
    if (!name.isEmpty())
        setWindowTitle(tr("%1%2 — Korvel").arg(name, mark));
    else if (m_fileCommands.modified())
        setWindowTitle(tr("未命名%1 — Korvel").arg(mark));
    else
        setWindowTitle(tr("Korvel"));
}

void MainFrame::open()
{
    m_fileCommands.open(this);
}

void MainFrame::save()
{
    m_fileCommands.save(this);
}

void MainFrame::startTest()
{
    if (m_table->count() == 0)
        return;
    startRun(checkEntriesOf(*m_table));
}

void MainFrame::startRun(std::vector<CheckEntry> entries, bool ask)
{
    if (m_pageCheck->isBusy() || m_run->isTesting())
        return;
    RunConfig config = m_settings.runConfig();
    const std::optional<QByteArray> page = TestPageCheck::pageOf(config);
    if (!page) {
        m_run->start(std::move(entries), config);
        return;
    }
    const std::chrono::milliseconds timeout = config.timeout;
    m_waitingRun = WaitingRun { std::move(entries), std::move(config), *page, ask };
    setTesting(true);
    m_panes->setMessage(tr("正在检查测试网页…"));
    m_pageCheck->start(*page, timeout);
}

void MainFrame::testPageChecked(bool reached, const QString &why)
{
    if (!m_waitingRun)
        return;
    WaitingRun waiting = std::move(*m_waitingRun);
    m_waitingRun.reset();
    setTesting(false);
    m_panes->showIdle();
    if (!reached) {
        const QString text = tr("无法直接打开测试网页 %1：%2。测试网页打不开时，每个代理都会失败。")
                                 .arg(displayUrl(QString::fromUtf8(waiting.page)), why);
        if (!waiting.ask) {
            m_panes->setNotice(text);
            return;
        }
        if (!m_messages.question(this, text + u'\n' + tr("仍然开始测试吗？"))) {
            m_panes->setMessage(tr("测试没有开始"));
            return;
        }
    }
    if (!m_run->start(std::move(waiting.entries), waiting.config))
        setTesting(false);
}

void MainFrame::setRecheck(bool on)
{
    m_pool->setRecheckEvery(on ? m_settings.recheckPeriod() : std::chrono::minutes(0));
}

void MainFrame::recheck()
{
    // Nobody may be there to answer a question: an unreachable test page skips the round.
    if (!m_run->isTesting() && m_table->count() > 0)
        startRun(checkEntriesOf(*m_table), false);
}

void MainFrame::openFile(const QString &path)
{
    m_fileCommands.openPath(this, path);
}

void MainFrame::stopTest()
{
    if (m_pageCheck->isBusy()) {
        m_pageCheck->abort();
        m_waitingRun.reset();
        setTesting(false);
        m_panes->showIdle();
        return;
    }
    if (!m_run->isTesting())
        return;
    // A second Stop does not wait for the checks in flight: it ends them, as a second Ctrl+C
    // does for korvel-cli.
    if (m_stopping) {
        m_run->abort();
        return;
    }
    m_stopping = true;
    m_panes->setMessage(tr("正在停止…"));
    m_run->stop();
}

void MainFrame::showProgress(int percent)
{
    const QString text = progressText(percent);
    if (m_stopping && m_run->isTesting())
        m_panes->setMessage(tr("正在停止… %1").arg(text));
    else
        m_panes->setMessage(text);
}

void MainFrame::showRunEnd()
{
    const RunCounts counts = m_run->counts();
    if (!m_stopping || counts.finished >= counts.entries)
        return;
    const int percent
        = counts.entries > 0 ? int(qint64(counts.finished) * 100 / counts.entries) : 0;
    m_panes->setMessage(tr("测试已停止：已测 %1 / %2 个（%3%）")
                            .arg(counts.finished)
                            .arg(counts.entries)
                            .arg(percent));
}

void MainFrame::setTesting(bool testing)
{
    if (!testing) {
        showRunEnd();
        m_stopping = false;
    }
    m_menu.testStart->setEnabled(!testing);
    m_menu.testStop->setEnabled(testing);
    m_rows->setTesting(testing);
}

void MainFrame::clearTimeouts()
{
    m_removals->clearTimeouts();
}

void MainFrame::clearUnusable()
{
    m_removals->clearUnusable();
}

void MainFrame::editSettings()
{
    SettingsDialog dialog(m_settings, m_messages, m_fileDialogs, this);
    if (dialog.exec() == QDialog::Accepted)
        findChild<FilterBar *>()->refreshTargets();
}

void MainFrame::showAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

} // namespace korvel
