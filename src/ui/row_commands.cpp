#include "ui/row_commands.h"

#include "lists/row_counts.h"
#include "lists/row_text.h"
#include "table/proxy_sort_model.h"
#include "table/proxy_table.h"
#include "ui/commands.h"
#include "ui/file_commands.h"
#include "ui/io_messages.h"
#include "ui/main_menu.h"
#include "ui/message_boxes.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace korvel {

namespace {

// Above this many rows a deletion tells the views once, at the end, instead of row by row.
constexpr size_t kBulkDelete = 100;

// The action is a child of the list, which therefore owns it; a command without a key leaves the
// shortcut empty and is reached through menus.
QAction *addRowCommand(
    QWidget &list, const QString &text, Command command, const QKeySequence &shortcut = {})
{
    auto *action = new QAction(text, &list);
    action->setData(int(command));
    action->setShortcut(shortcut);
    // Only while the list has the keyboard: a text field beside it keeps its own clipboard keys.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with widget context works only through a widget that holds the action, so without
    // this the keys would do nothing.
    list.addAction(action);
    return action;
}

std::vector<CheckEntry> checkEntriesOf(const ProxyTable &table, const std::vector<RowId> &ids)
{
    std::vector<CheckEntry> entries;
    entries.reserve(ids.size());
    for (const ProxyRecord &record : recordsOf(table, ids))
        entries.push_back(checkEntryOf(record, record.id));
    return entries;
}

// Gives an empty list for null data, for data without URLs and for links that are all remote;
// eventFilter reads empty as "not for us". In a mixed drop only the local files are kept.
QStringList localFiles(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

} // namespace

RowCommands::RowCommands(QWidget &window, QTableView &list, ProxySortModel &view,
    FileCommands &files, MessageBoxes &messages, const MainMenu &menu, StartRun startRun)
    : QObject(&window), m_window(window), m_list(list), m_view(view), m_files(files),
      m_messages(messages), m_startRun(std::move(startRun))
{
    m_copy = addRowCommand(list, tr("复制"), CmdEditCopy, QKeySequence::Copy);
    m_copyTable = addRowCommand(list, tr("复制为表格"), CmdEditCopyTable);
    m_paste = addRowCommand(list, tr("粘贴"), CmdEditPaste, QKeySequence::Paste);
    m_delete = addRowCommand(list, tr("删除"), CmdEditDelete, QKeySequence::Delete);
    m_testSelected = addRowCommand(list, tr("测试所选"), CmdTestSelected);
    // This action belongs to the main menu and is shared with the context menu, so disabling it in
    // setTesting greys it in both.
    m_retestFailed = menu.testRetestFailed;

    connect(m_copy, &QAction::triggered, this, &RowCommands::copy);
    connect(m_copyTable, &QAction::triggered, this, &RowCommands::copyTable);
    connect(m_paste, &QAction::triggered, this, &RowCommands::paste);
    connect(m_delete, &QAction::triggered, this, &RowCommands::removeSelected);
    // The selection is read when the action fires, not when it is connected.
    connect(m_testSelected, &QAction::triggered, this, [this] { testRows(selectedIds()); });
    connect(m_retestFailed, &QAction::triggered, this,
        [this] { testRows(failedRowIds(m_view.table())); });
    connect(menu.fileSaveSelected, &QAction::triggered, this, &RowCommands::saveSelected);

    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&list, &QWidget::customContextMenuRequested, this, &RowCommands::showContextMenu);
    window.setAcceptDrops(true);
    // The window must accept drops to be sent drag events at all; the filter then sees them before
    // the window does.
    window.installEventFilter(this);
}

// testRows does not ask whether a run is active, so disabling these two actions is what holds
// their runs back.
void RowCommands::setTesting(bool testing)
{
    m_testSelected->setEnabled(!testing);
    m_retestFailed->setEnabled(!testing);
}

// Returning true ends the event here; false lets the window handle it as usual, as happens for
// drags without local files.
bool RowCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window)
        return false;
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so this cast holds for both event types.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (localFiles(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList files = localFiles(drop->mimeData());
        if (files.isEmpty())
            return false;
        drop->acceptProposedAction();
        for (const QString &file : files)
            m_files.openPath(&m_window, file);
        return true;
    }
    return false;
}

// selectedRows() gives one index per row and counts a row only if all its columns are selected.
std::vector<RowId> RowCommands::selectedIds() const
{
    return m_view.rowIds(m_list.selectionModel()->selectedRows());
}

void RowCommands::copy()
{
    const std::vector<RowId> ids = selectedIds();
    if (ids.empty())
        return;
    QByteArray text;
    const IoResult result = proxyLines(m_view.table(), ids, text);
    if (!result.ok) {
        m_messages.warning(&m_window, tr("无法复制所选的代理：%1").arg(ioErrorText(result)));
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
}

// Copies the columns as the user sees them, in header order and without hidden ones. With logical
// columns 0 to 3, column 3 dragged to the front and column 1 hidden, the list becomes 3, 0, 2.
void RowCommands::copyTable()
{
    const std::vector<RowId> ids = selectedIds();
    if (ids.empty())
        return;
    const QHeaderView *header = m_list.horizontalHeader();
    std::vector<int> columns;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            columns.push_back(column);
    }
    QGuiApplication::clipboard()->setText(tableText(m_view.table(), ids, columns));
}

void RowCommands::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    const IoResult result = appendProxyLines(text.toUtf8(), m_view.table());
    if (result.ok)
        return;
    QString message = tr("无法读取剪贴板中的代理：%1").arg(ioErrorText(result));
    if (result.rows > 0)
        message += u'\n' + tr("已读入的 %1 行保留在表中。").arg(result.rows);
    m_messages.warning(&m_window, message);
}

void RowCommands::removeSelected()
{
    ProxyTable &table = m_view.table();
    std::vector<int> rows;
    // deleteRow takes table positions, which differ from the view's under a sort or filter, so
    // each id is looked up in the table.
    for (const RowId id : selectedIds())
        rows.push_back(table.indexOf(id));
    if (rows.empty())
        return;
    // From the bottom up, so that each index still names its row.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Exactly 100 rows still go one by one; 101 are bulk. Of rows 2 and 5, 5 goes first: removing
    // 2 first would shift 5 to 4.
    const bool bulk = rows.size() > kBulkDelete;
    if (bulk)
        table.beginBulkChange();
    for (const int row : rows)
        table.deleteRow(row);
    if (bulk)
        table.endBulkChange();
}

void RowCommands::testRows(const std::vector<RowId> &ids)
{
    if (!ids.empty())
        m_startRun(checkEntriesOf(m_view.table(), ids));
}

void RowCommands::saveSelected()
{
    std::vector<RowId> ids = selectedIds();
    if (ids.empty())
        ids = m_view.visibleRowIds();
    ProxyList rows;
    rows.appendRecords(recordsOf(m_view.table(), ids));
    m_files.save(&m_window, rows);
}

// For a scroll area the position is in viewport coordinates, hence the mapping through the
// viewport. The menu only borrows its actions, so they outlive it.
void RowCommands::showContextMenu(const QPoint &position)
{
    QMenu menu(&m_list);
    menu.addAction(m_copy);
    menu.addAction(m_copyTable);
    menu.addSeparator();
    menu.addAction(m_testSelected);
    menu.addAction(m_retestFailed);
    menu.addSeparator();
    menu.addAction(m_delete);
    menu.exec(m_list.viewport()->mapToGlobal(position));
}

} // namespace korvel
