#pragma once

#include "table/row_problem.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QTableView;

namespace korvel {

class ProxySortModel;
class ProxyTable;

// A problem in a few words, as the notice counts it ("空行"), and why a row that shows
// "地址无效" names no proxy, as its tool tip says. Empty for a row without a problem.
QString rowProblemName(RowProblem problem);
QString rowProblemReason(RowProblem problem);

// The notice above the table after a list was read: how many rows name no proxy and why, with
// a command that removes them and one that mends those a mend turns into proxies. It counts
// again whenever rows come in (open, paste, drop, a URL, the command line) and hides when none
// is left or the user closes it.
class RowProblemNotice : public QFrame {
    Q_OBJECT

public:
    RowProblemNotice(ProxyTable &table, QWidget *parent = nullptr);

    QString text() const;
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *mendButton() const { return m_mend; }

Q_SIGNALS:
    void removeRequested();
    void mendRequested();

private:
    void tableChanged();
    void recount();

    ProxyTable &m_table;
    QLabel *m_text = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_mend = nullptr;
    int m_lastCount = 0;
    bool m_pending = false;
};

// Gives the status cell of a row that shows "地址无效" a tool tip naming the reason.
void addInvalidReasonTips(QTableView &list, const ProxySortModel &view);

} // namespace korvel
