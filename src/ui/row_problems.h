#pragma once

#include "lists/row_problem.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QTableView;

namespace korvel {

class ProxySortModel;
class ProxyTable;

// Why a row that shows "地址无效" names no proxy, as its tool tip says; empty for a row without
// a problem.
QString rowProblemReason(RowProblem problem);

// The notice above the table after a list was read: how many of the rows it brought name no
// proxy and why, with a command that removes them and one that mends those a mend turns into
// proxies. Whenever rows come in (open, paste, drop, a URL, the command line) it counts the new
// ones, which are told by their ids, so that a paste into a long list costs only the pasted
// rows; it hides when none is left or the user closes it.
class RowProblemNotice : public QFrame {
    Q_OBJECT

public:
    RowProblemNotice(ProxyTable &table, QWidget *parent = nullptr);

    QString text() const;
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *mendButton() const { return m_mend; }

Q_SIGNALS:
    // For the rows of the last read: those with ids above after.
    void removeRequested(RowId after);
    void mendRequested(RowId after);

private:
    void tableChanged();
    void recount();

    ProxyTable &m_table;
    QLabel *m_text = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_mend = nullptr;
    int m_lastCount = 0;
    // Every id up to this one was seen by an earlier count; the last read's rows have ids above
    // m_readAfter.
    RowId m_seenUpTo = 0;
    RowId m_readAfter = 0;
    bool m_pending = false;
};

// Gives the status cell of a row that shows "地址无效" a tool tip naming the reason.
void addInvalidReasonTips(QTableView &list, const ProxySortModel &view);

} // namespace korvel
