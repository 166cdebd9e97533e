#include "table/proxy_sort_model.h"

#include "table/columns.h"
#include "table/proxy_table.h"

#include <algorithm>

namespace korvel {

ProxySortModel::ProxySortModel(ProxyTable &table, QObject *parent)
    : QSortFilterProxyModel(parent), m_table(table)
{
    setSourceModel(&table);
    setSortRole(SortRole);
}

std::vector<RowId> ProxySortModel::rowIds(const QModelIndexList &viewIndexes) const
{
    std::vector<int> viewRows;
    viewRows.reserve(size_t(viewIndexes.size()));
    for (const QModelIndex &index : viewIndexes)
        viewRows.push_back(index.row());
    std::sort(viewRows.begin(), viewRows.end());
    viewRows.erase(std::unique(viewRows.begin(), viewRows.end()), viewRows.end());
    std::vector<RowId> ids;
    ids.reserve(viewRows.size());
    for (const int row : viewRows)
        ids.push_back(m_table.rowId(mapToSource(index(row, 0)).row()));
    return ids;
}

std::vector<RowId> ProxySortModel::visibleRowIds() const
{
    std::vector<RowId> ids;
    ids.reserve(size_t(rowCount()));
    for (int row = 0; row < rowCount(); ++row)
        ids.push_back(m_table.rowId(mapToSource(index(row, 0)).row()));
    return ids;
}

} // namespace korvel
