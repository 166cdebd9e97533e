#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTimer;

namespace korvel {

class CheckRun;
class ProxySortModel;
struct RowCounts;

// The panes of the main window's status bar: pane 0 with the idle text, menu prompts and the
// run's progress beside a progress bar shown during a run, a standing notice, the row counts,
// then the CAP, NUM and SCRL indicators.
class StatusPanes : public QObject {
    Q_OBJECT

public:
    explicit StatusPanes(QStatusBar *bar);

    QString message() const;
    // A run's progress text, shown at once.
    void setMessage(const QString &text);
    void showIdle();
    // The prompt of the menu item under the selection; ignored while no menu is open.
    void showPrompt(const QString &prompt);
    // When the menu closes, pane 0 goes back to the idle text.
    void watchMenu(QMenu *menu);
    // A standing notice beside pane 0, such as why locations stay empty; empty hides it.
    QString notice() const;
    void setNotice(const QString &text);

    // Keeps the counts in step with the table behind the view and with what the view shows.
    void watchRows(const ProxySortModel &view);
    // Shows the run's progress bar while it runs, fed from each tick's counts.
    void watchRun(const CheckRun &run);
    void showCounts(const RowCounts &counts, int shown);

private:
    void refreshLockKeys();
    void idleAfterMenu();
    void countsLater();
    void refreshCounts();

    QLabel *m_message = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_works = nullptr;
    QLabel *m_failed = nullptr;
    QLabel *m_untested = nullptr;
    QLabel *m_shown = nullptr;
    const ProxySortModel *m_view = nullptr;
    // Many changes in one turn of the event loop (a tick, a re-sort) cost one count.
    QTimer *m_countTimer = nullptr;
    QLabel *m_caps = nullptr;
    QLabel *m_num = nullptr;
    QLabel *m_scroll = nullptr;
    QTimer *m_lockTimer = nullptr;
};

} // namespace korvel
