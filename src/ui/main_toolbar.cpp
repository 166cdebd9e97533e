/*
 * Gives four of the menu's actions their shortcuts and places seven actions on a new tool bar
 * owned by the window. The actions must already exist, so the menu has to be created first. Icons
 * and tool tips are set on the shared actions, not on the buttons.
 */
#include "ui/main_toolbar.h"

#include "ui/main_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QStyle>
#include <QToolBar>

namespace korvel {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("MainToolBar", text);
}

void addButton(QToolBar *bar, QAction *action, QStyle::StandardPixmap icon, const QString &tip)
{
    action->setIcon(bar->style()->standardIcon(icon));
    // The menus keep their look: the picture is for the button.
    action->setIconVisibleInMenu(false);
    // Without its own tip the button would show one that Qt derives from the menu text.
    action->setToolTip(tip);
    bar->addAction(action);
}

} // namespace

QToolBar *createMainToolBar(QMainWindow &window, const MainMenu &menu)
{
    menu.fileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu.fileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    menu.testStart->setShortcut(QKeySequence(Qt::Key_F5));
    // The first sequence is the primary one, shown beside the menu item. While the action is
    // disabled, as it is when no run is going, Escape does not trigger it.
    menu.testStop->setShortcuts(
        { QKeySequence(Qt::SHIFT | Qt::Key_F5), QKeySequence(Qt::Key_Escape) });

    auto *bar = new QToolBar(tr("工具栏"), &window);
    // QMainWindow::saveState() and restoreState() identify a tool bar by its object name, so
    // renaming it loses its saved position.
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addButton(bar, menu.fileOpen, QStyle::SP_DialogOpenButton, tr("打开"));
    addButton(bar, menu.fileSave, QStyle::SP_DialogSaveButton, tr("保存"));
    bar->addSeparator();
    addButton(bar, menu.testStart, QStyle::SP_MediaPlay, tr("开始"));
    addButton(bar, menu.testStop, QStyle::SP_MediaStop, tr("停止"));
    bar->addSeparator();
    addButton(bar, menu.setting, QStyle::SP_FileDialogDetailedView, tr("设置"));
    addButton(bar, menu.filterClearTimeout, QStyle::SP_TrashIcon, tr("清除超时"));
    addButton(bar, menu.viewStatistics, QStyle::SP_FileDialogInfoView, tr("统计"));
    window.addToolBar(bar);
    return bar;
}

} // namespace korvel
