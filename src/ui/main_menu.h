#pragma once

#include <QList>

class QAction;
class QMenu;
class QMenuBar;

namespace korvel {

// The actions of the main window's menu bar, one per command.
struct MainMenu {
    QAction *fileNew = nullptr;
    QAction *fileOpen = nullptr;
    QAction *fileSave = nullptr;
    QAction *appExit = nullptr;
    QAction *testStart = nullptr;
    QAction *testStop = nullptr;
    QAction *filterClearTimeout = nullptr;
    QAction *filterClearUnusable = nullptr;
    QAction *filterClearInvalid = nullptr;
    QAction *filterRemoveDuplicates = nullptr;
    // Brings back the rows the last removal took.
    QAction *editUndo = nullptr;
    QAction *setting = nullptr;
    QAction *viewStatusBar = nullptr;
    QAction *viewStatistics = nullptr;
    // Checked: every row is checked again on the period of SETTING/RecheckMinutes.
    QAction *optionRecheck = nullptr;
    QAction *appAbout = nullptr;
    QAction *fileSaveSelected = nullptr;
    QAction *fileImportUrl = nullptr;
    QAction *testRetestFailed = nullptr;
    // Every drop-down menu, submenus included.
    QList<QMenu *> menus;
};

// Fills the menu bar with the main window's menu tree.
MainMenu createMainMenu(QMenuBar *bar);

} // namespace korvel
