#include "ui/main_frame.h"

#include "engine/check_run.h"
#include "engine/settings_store.h"
#include "table/proxy_table.h"
#include "ui/about_dialog.h"
#include "ui/help_key_filter.h"
#include "ui/message_boxes.h"
#include "ui/settings_dialog.h"
#include "ui/status_panes.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTableView>

namespace korvel {

namespace {

constexpr int kColumnWidth = 100;

} // namespace

CKorvelMainFrame::CKorvelMainFrame(
    SettingsStore &settings, FileDialogs &fileDialogs, MessageBoxes &messages, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_messages(messages),
      m_table(new ProxyTable(this)), m_run(new CheckRun(this)),
      m_fileCommands(*m_table, fileDialogs, messages)
{
    setWindowTitle(tr("Korvel"));
    m_menu = createMainMenu(menuBar());
    createList();
    createStatusBar();
    connectActions();
    OnUpdateTest(false);
    new HelpKeyFilter(this, [this] { return m_settings.helpUrl(); });
    resize(720, 480);
}

CKorvelMainFrame::~CKorvelMainFrame()
{
    // The run ends, with its last tick, while the table and the menu it reports to are still here.
    m_run->abort();
}

void CKorvelMainFrame::createList()
{
    m_wndList = new QTableView(this);
    m_wndList->setObjectName(QStringLiteral("m_wndList"));
    m_wndList->setModel(m_table);
    m_wndList->setShowGrid(true);
    m_wndList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_wndList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_wndList->setWordWrap(false);
    // The window does not hand the keyboard to the table; a click does.
    m_wndList->setFocusPolicy(Qt::ClickFocus);
    // Compact rows of one text line, as in a report list.
    m_wndList->verticalHeader()->hide();
    m_wndList->verticalHeader()->setMinimumSectionSize(0);
    m_wndList->verticalHeader()->setDefaultSectionSize(m_wndList->fontMetrics().height() + 6);
    QHeaderView *header = m_wndList->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    header->setDefaultSectionSize(kColumnWidth);
    for (int column = 0; column < ColumnCount; ++column)
        header->resizeSection(column, kColumnWidth);
    setCentralWidget(m_wndList);
}

void CKorvelMainFrame::createStatusBar()
{
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("m_wndStatusBar"));
    setStatusBar(m_wndStatusBar);
    m_panes = new StatusPanes(m_wndStatusBar);
    for (QMenu *menu : std::as_const(m_menu.menus))
        m_panes->watchMenu(menu);
}

void CKorvelMainFrame::connectActions()
{
    connect(m_menu.fileOpen, &QAction::triggered, this, &CKorvelMainFrame::OnFileOpen);
    connect(m_menu.fileSave, &QAction::triggered, this, &CKorvelMainFrame::OnFileSave);
    connect(m_menu.appExit, &QAction::triggered, this, &QWidget::close);
    connect(m_menu.testStart, &QAction::triggered, this, &CKorvelMainFrame::OnTestStart);
    connect(m_menu.testStop, &QAction::triggered, this, &CKorvelMainFrame::OnTestStop);
    connect(m_menu.filterClearTimeout, &QAction::triggered, this,
        &CKorvelMainFrame::OnFilterClearTimeout);
    connect(m_menu.setting, &QAction::triggered, this, &CKorvelMainFrame::OnSetting);
    connect(m_menu.viewStatusBar, &QAction::toggled, m_wndStatusBar, &QWidget::setVisible);
    connect(m_menu.appAbout, &QAction::triggered, this, &CKorvelMainFrame::OnAppAbout);

    // Direct, so that each tick's results are in the table before its progress text shows.
    connect(
        m_run, &CheckRun::resultsReady, m_table,
        [this](const ResultBatch &results) { m_table->setResults(results); }, Qt::DirectConnection);
    connect(m_run, &CheckRun::progressChanged, m_panes, &StatusPanes::setMessage);
    connect(m_run, &CheckRun::testingChanged, this, &CKorvelMainFrame::OnUpdateTest);
    // A run's notice stands in the status bar until the next run starts.
    connect(m_run, &CheckRun::testingChanged, m_panes, [this](bool testing) {
        if (testing)
            m_panes->setNotice(QString());
    });
    connect(m_run, &CheckRun::notice, m_panes, &StatusPanes::setNotice);
}

bool CKorvelMainFrame::event(QEvent *event)
{
    // Prompts of menu items go to pane 0; the base would show them as a temporary message that
    // hides the pane.
    if (event->type() == QEvent::StatusTip) {
        m_panes->showPrompt(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void CKorvelMainFrame::closeEvent(QCloseEvent *event)
{
    // Ends the transfers in flight and joins the run's threads, so the window can go at once.
    m_run->abort();
    QMainWindow::closeEvent(event);
}

void CKorvelMainFrame::OnFileOpen()
{
    m_fileCommands.open(this);
}

void CKorvelMainFrame::OnFileSave()
{
    m_fileCommands.save(this);
}

void CKorvelMainFrame::OnTestStart()
{
    if (m_table->count() == 0)
        return;
    m_run->start(checkEntriesOf(*m_table), m_settings.runConfig());
}

void CKorvelMainFrame::OnTestStop()
{
    m_run->stop();
}

void CKorvelMainFrame::OnUpdateTest(bool testing)
{
    m_menu.testStart->setEnabled(!testing);
    m_menu.testStop->setEnabled(testing);
}

void CKorvelMainFrame::OnFilterClearTimeout()
{
    m_table->clearTimeouts();
}

void CKorvelMainFrame::OnSetting()
{
    CSettingDialog dialog(m_settings, m_messages, this);
    dialog.exec();
}

void CKorvelMainFrame::OnAppAbout()
{
    CAboutDlg dialog(this);
    dialog.exec();
}

} // namespace korvel
