/*
 * Stores the window's geometry, its tool bar and dock layout and the table header's state as byte
 * arrays under three settings keys, and offers a menu on the header to hide or show columns. That
 * menu saves nothing itself: hidden columns are part of the header's state and are kept by the
 * next saveWindowState.
 */
#include "ui/window_state.h"

#include <QAction>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QTableView>

namespace korvel {

namespace {

const QString kGeometry = QStringLiteral("Window/Geometry");
const QString kHeader = QStringLiteral("Window/Header");
const QString kState = QStringLiteral("Window/State");

int shownColumns(const QHeaderView &header)
{
    return header.count() - header.hiddenSectionCount();
}

void showColumnMenu(QHeaderView &header, const QPoint &position)
{
    auto *menu = new QMenu(&header);
    // popup() returns while the menu is still open, so the menu deletes itself on closing;
    // otherwise each request would leave one more under the header.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QAbstractItemModel *model = header.model();
    for (int column = 0; column < header.count(); ++column) {
        QAction *action
            = menu->addAction(model->headerData(column, header.orientation()).toString());
        action->setData(column);
        action->setCheckable(true);
        action->setChecked(!header.isSectionHidden(column));
        // The last visible column cannot be unticked: with one of eight shown, its entry is
        // disabled and the seven hidden ones stay enabled.
        action->setEnabled(header.isSectionHidden(column) || shownColumns(header) > 1);
        // Connected after setChecked, so that setting the initial tick does not touch the header.
        QObject::connect(action, &QAction::toggled, &header,
            [&header, column](bool shown) { header.setSectionHidden(column, !shown); });
    }
    menu->popup(header.viewport()->mapToGlobal(position));
}

} // namespace

void restoreWindowState(QMainWindow &window, QTableView &list, const QSettings &settings)
{
    window.restoreGeometry(settings.value(kGeometry).toByteArray());
    // Qt matches tool bars and docks by object name, so they must already exist in the window.
    window.restoreState(settings.value(kState).toByteArray());
    QHeaderView *header = list.horizontalHeader();
    // On a first start the stored value is empty and this fails, leaving the header's columns and
    // sorting as they were.
    if (!header->restoreState(settings.value(kHeader).toByteArray()))
        return;
    // Restoring the indicator does not sort the rows by it.
    if (header->sortIndicatorSection() >= 0)
        list.sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void saveWindowState(const QMainWindow &window, const QTableView &list, QSettings &settings)
{
    settings.setValue(kGeometry, window.saveGeometry());
    settings.setValue(kState, window.saveState());
    settings.setValue(kHeader, list.horizontalHeader()->saveState());
    settings.sync();
}

void addColumnMenu(QHeaderView &header)
{
    header.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&header, &QWidget::customContextMenuRequested, &header,
        [&header](const QPoint &position) { showColumnMenu(header, position); });
}

} // namespace korvel
