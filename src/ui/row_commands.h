#pragma once

#include "engine/check_run.h"
#include "lists/proxy_record.h"

#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QTableView;
class QWidget;

namespace korvel {

class FileCommands;
class MessageBoxes;
class ProxySortModel;
struct MainMenu;

// The commands that act on the rows the user picks in the list: copying them, as proxy lines
// or as a table, pasting proxy lines, deleting, checking only some rows, saving only some, and
// opening files dropped on the window. Rows are named by id, so a sort or a run's removals never
// make a command act on another row than the one shown.
class RowCommands : public QObject {
    Q_OBJECT

public:
    using StartRun = std::function<void(std::vector<CheckEntry>)>;

    RowCommands(QWidget &window, QTableView &list, ProxySortModel &view, FileCommands &files,
        MessageBoxes &messages, const MainMenu &menu, StartRun startRun);

    // The commands that start a run wait while one is in progress.
    void setTesting(bool testing);

    QAction *copyAction() const { return m_copy; }
    QAction *copyTableAction() const { return m_copyTable; }
    QAction *pasteAction() const { return m_paste; }
    QAction *deleteAction() const { return m_delete; }
    QAction *testSelectedAction() const { return m_testSelected; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<RowId> selectedIds() const;
    void copy();
    void copyTable();
    void paste();
    void removeSelected();
    void testRows(const std::vector<RowId> &ids);
    void saveSelected();
    void showContextMenu(const QPoint &position);

    QWidget &m_window;
    QTableView &m_list;
    ProxySortModel &m_view;
    FileCommands &m_files;
    MessageBoxes &m_messages;
    StartRun m_startRun;
    QAction *m_copy = nullptr;
    QAction *m_copyTable = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_testSelected = nullptr;
    QAction *m_retestFailed = nullptr;
};

} // namespace korvel
