#include "ui/main_menu.h"

#include "ui/commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace korvel {

namespace {

// Looks the text up in the "MainMenu" translation context; with no translation installed, Qt
// returns the source text itself.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainMenu", text);
}

// The prompt becomes the status tip, which the main frame's event() routes to a status pane;
// without one the tip is empty.
QAction *addCommand(QMenu *menu, const QString &text, Command command, const QString &prompt = {})
{
    QAction *action = menu->addAction(text);
    action->setData(int(command));
    action->setStatusTip(prompt);
    // Keeps the items where they are on every platform (no moving into an application menu).
    action->setMenuRole(QAction::NoRole);
    return action;
}

QMenu *addMenu(MainMenu &result, QMenu *menu)
{
    // The main frame goes through this list to have the status panes watch the menus, so a menu
    // created without this helper would be left out.
    result.menus.append(menu);
    return menu;
}

} // namespace

MainMenu createMainMenu(QMenuBar *bar)
{
    MainMenu m;

    QMenu *file = addMenu(m, bar->addMenu(tr("文件(&F)")));
    m.fileNew = addCommand(file, tr("新建"), CmdFileNew, tr("清空列表，开始一个新的列表"));
    m.fileOpen = addCommand(file, tr("打开"), CmdFileOpen);
    m.fileSave = addCommand(file, tr("保存"), CmdFileSave);
    m.fileSaveSelected = addCommand(file, tr("保存所选"), CmdFileSaveSelected);
    m.fileImportUrl = addCommand(file, tr("从网址导入"), CmdFileImportUrl,
        tr("从 http 或 https 网址下载代理列表，加入表中"));
    // Last, as in every File menu.
    file->addSeparator();
    m.appExit = addCommand(file, tr("退出(&X)"), CmdAppExit, tr("退出应用程序；提示保存文档"));

    QMenu *operation = addMenu(m, bar->addMenu(tr("操作")));
    QMenu *test = addMenu(m, operation->addMenu(tr("测试代理")));
    m.testStart = addCommand(test, tr("开始"), CmdTestStart);
    m.testStop = addCommand(test, tr("停止"), CmdTestStop);
    m.testRetestFailed = addCommand(test, tr("重测失败"), CmdTestRetestFailed);

    QMenu *filter = addMenu(m, bar->addMenu(tr("筛选")));
    m.filterClearTimeout = addCommand(filter, tr("清除超时"), CmdFilterClearTimeout);
    m.filterClearUnusable = addCommand(filter, tr("清除不可用"), CmdFilterClearUnusable);
    m.filterClearInvalid = addCommand(filter, tr("清除无效"), CmdFilterClearInvalid,
        tr("删除不是代理的行：空行、注释、缺少端口、地址无效"));
    m.filterRemoveDuplicates = addCommand(filter, tr("去除重复"), CmdFilterRemoveDuplicates,
        tr("删除地址、端口、协议和登录都相同的重复行，保留第一行"));
    filter->addSeparator();
    m.editUndo = addCommand(filter, tr("撤消删除"), CmdEditUndo, tr("恢复上一次清除或去除的行"));
    m.editUndo->setShortcut(QKeySequence::Undo);
    m.editUndo->setEnabled(false);

    QMenu *options = addMenu(m, bar->addMenu(tr("选项(&V)")));
    m.setting = addCommand(options, tr("设置"), CmdSetting);
    m.viewStatusBar
        = addCommand(options, tr("状态栏(&S)"), CmdViewStatusBar, tr("显示或隐藏状态栏"));
    m.viewStatusBar->setCheckable(true);
    m.viewStatusBar->setChecked(true);
    // Unchecked until the statistics panel is shown: a first start leaves the table its width.
    m.viewStatistics = addCommand(options, tr("统计"), CmdViewStatistics, tr("显示或隐藏统计面板"));
    m.viewStatistics->setCheckable(true);
    m.optionRecheck = addCommand(
        options, tr("定时重测"), CmdOptionRecheck, tr("每隔一段时间重新测试表中的全部代理"));
    m.optionRecheck->setCheckable(true);

    QMenu *help = addMenu(m, bar->addMenu(tr("帮助(&H)")));
    m.appAbout = addCommand(
        help, tr("关于 Korvel(&A)..."), CmdAppAbout, tr("显示程序信息、版本号和版权信息"));

    return m;
}

} // namespace korvel
