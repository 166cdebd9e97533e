#pragma once

#include "table/proxy_record.h"

#include <QModelIndexList>
#include <QSortFilterProxyModel>

#include <vector>

namespace korvel {

class ProxyTable;

// What the view shows of the table: its rows sorted by a column's sort key and, later, filtered.
// Every command that acts on rows takes their ids through mapToSource, never view rows, so a
// result or a removal lands on the row the user meant whatever the order.
class ProxySortModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit ProxySortModel(ProxyTable &table, QObject *parent = nullptr);

    ProxyTable &table() const { return m_table; }
    // The ids of the rows behind these view indexes, in view order, each once.
    std::vector<RowId> rowIds(const QModelIndexList &viewIndexes) const;
    // The ids of every row the view shows, in view order.
    std::vector<RowId> visibleRowIds() const;

private:
    ProxyTable &m_table;
};

} // namespace korvel
