#pragma once

#include "engine/check_run.h"
#include "ui/file_commands.h"
#include "ui/main_menu.h"

#include <QMainWindow>

#include <optional>
#include <vector>

class QStatusBar;
class QTableView;
class QToolBar;

namespace korvel {

class CheckRun;
class FileDialogs;
class MessageBoxes;
class PoolSession;
class ProxySortModel;
class ProxyTable;
class RowCommands;
class RowProblemNotice;
class RowRemovals;
class SettingsStore;
class StatusPanes;
class TestPageCheck;
class UrlImport;

// The main window: the proxy table above the status bar and the menu, the statistics dock
// beside it. It only wires the menu's actions to their handlers; the work is done by the table,
// the run, the file commands, the panels and the dialogs.
class MainFrame : public QMainWindow {
    Q_OBJECT

public:
    MainFrame(SettingsStore &settings, FileDialogs &fileDialogs, MessageBoxes &messages,
        QWidget *parent = nullptr);
    ~MainFrame() override;

    const MainMenu &mainMenu() const { return m_menu; }
    // Reads a file named without the Open dialog, as on the command line.
    void openFile(const QString &path);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QSize firstSize(const QToolBar &toolBar) const;
    void createList();
    void createStatusBar();
    void createStatisticsDock();
    void connectActions();

    void newFile();
    // The file's name, with a mark while the table holds changes it has not got.
    void updateTitle();
    void open();
    void save();
    void startTest();
    // Checks these entries with the settings as they stand now, once the test page has answered
    // directly; when it does not, asks whether to go on (or, unasked, does not start).
    void startRun(std::vector<CheckEntry> entries, bool ask = true);
    void testPageChecked(bool reached, const QString &why);
    void stopTest();
    // Pane 0 during a run, and after a stopped one how far it got.
    void showProgress(int percent);
    void showRunEnd();
    void setTesting(bool testing);
    void clearTimeouts();
    void clearUnusable();
    void editSettings();
    void setRecheck(bool on);
    void recheck();
    void showAbout();

    SettingsStore &m_settings;
    MessageBoxes &m_messages;
    FileDialogs &m_fileDialogs;
    ProxyTable *m_table = nullptr;
    ProxySortModel *m_view = nullptr;
    CheckRun *m_run = nullptr;
    PoolSession *m_pool = nullptr;
    FileCommands m_fileCommands;
    MainMenu m_menu;
    QTableView *m_listView = nullptr;
    QStatusBar *m_statusBar = nullptr;
    StatusPanes *m_panes = nullptr;
    RowCommands *m_rows = nullptr;
    UrlImport *m_urlImport = nullptr;
    RowProblemNotice *m_problemNotice = nullptr;
    RowRemovals *m_removals = nullptr;
    // Stop was chosen once in this run: the checks in flight are finishing.
    bool m_stopping = false;
    TestPageCheck *m_pageCheck = nullptr;
    // The run that waits for the test page's answer.
    struct WaitingRun {
        std::vector<CheckEntry> entries;
        RunConfig config;
        QByteArray page;
        bool ask = true;
    };
    std::optional<WaitingRun> m_waitingRun;
};

} // namespace korvel
