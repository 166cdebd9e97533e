#pragma once

class QHeaderView;
class QMainWindow;
class QSettings;
class QTableView;

namespace korvel {

// The main window's size and place, its docks and tool bar (which are shown, and where), and its
// list's columns (widths, order, which are shown, the sort) across runs, in the "Window" group of
// the settings. The docks must be in the window before the restore.
void restoreWindowState(QMainWindow &window, QTableView &list, const QSettings &settings);
void saveWindowState(const QMainWindow &window, const QTableView &list, QSettings &settings);

// A context menu on the header with a checkable entry per column that shows or hides it; the
// last column shown cannot be hidden.
void addColumnMenu(QHeaderView &header);

} // namespace korvel
