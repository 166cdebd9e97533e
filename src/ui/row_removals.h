#pragma once

#include "table/proxy_table.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;

namespace korvel {

// The commands that remove rows by what they hold (清除超时, 清除不可用, 清除无效, 去除重复, and
// the notice's removal and mend of rows that name no proxy): each says how many rows it took,
// and the undo action brings the last one's rows back where they were.
class RowRemovals : public QObject {
    Q_OBJECT

public:
    RowRemovals(ProxyTable &table, QAction &undo, QObject *parent = nullptr);

    // Each returns the number of rows it removed or mended.
    int clearTimeouts();
    int clearUnusable();
    int clearInvalid();
    int removeDuplicates();
    // The rows that name no proxy, or that a mend makes proxies of, among those with ids above
    // after.
    int removeNonProxies(RowId after = 0);
    int mendRows(RowId after = 0);
    void undo();
    // Nothing to bring back: the rows are no longer the table's (a new list).
    void forget();

Q_SIGNALS:
    // What the last command did, for the status bar.
    void said(const QString &text);

private:
    int remove(const std::function<bool(const ProxyRecord &)> &take, const QString &command);
    void remember(std::vector<TakenRow> &&taken, std::vector<RowId> &&replacements);

    ProxyTable &m_table;
    QAction &m_undo;
    // The rows the last command took, and the ids of the rows it put in their place (a mend).
    std::vector<TakenRow> m_taken;
    std::vector<RowId> m_replacements;
};

} // namespace korvel
