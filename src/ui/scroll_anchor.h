#pragma once

#include <QObject>

class QTableView;

namespace korvel {

class ProxySortModel;

// Keeps the row at the top of the list in place when the rows move under it (a tick of a run
// with a sort or a filter active, a new sort, a new filter): its id is taken before the layout
// changes and the list scrolls back to it after.
class ScrollAnchor : public QObject {
    Q_OBJECT

public:
    ScrollAnchor(QTableView &list, ProxySortModel &rows);

private:
    QTableView &m_list;
    ProxySortModel &m_rows;
    quint64 m_topId = 0;
};

} // namespace korvel
