#pragma once

class QHeaderView;
class QSettings;
class QTableView;
class QWidget;

namespace korvel {

// The main window's size and place and its list's columns (widths, order, which are shown,
// the sort) across runs, in the "Window" group of the settings.
void restoreWindowState(QWidget &window, QTableView &list, const QSettings &settings);
void saveWindowState(const QWidget &window, const QTableView &list, QSettings &settings);

// A context menu on the header with a checkable entry per column that shows or hides it; the
// last column shown cannot be hidden.
void addColumnMenu(QHeaderView &header);

} // namespace korvel
