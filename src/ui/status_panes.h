#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QMenu;
class QStatusBar;
class QTimer;

namespace korvel {

// The panes of the main window's status bar: pane 0 with the idle text, menu prompts and the
// run's progress, then the CAP, NUM and SCRL indicators.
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

private:
    void refreshLockKeys();
    void idleAfterMenu();

    QLabel *m_message = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_caps = nullptr;
    QLabel *m_num = nullptr;
    QLabel *m_scroll = nullptr;
    QTimer *m_lockTimer = nullptr;
};

} // namespace korvel
