#include "table/proxy_table.h"

#include "table/target_columns.h"

#include <algorithm>

namespace korvel {

ProxyTable::ProxyTable(QObject *parent) : QAbstractTableModel(parent) { }

int ProxyTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int ProxyTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount + int(m_targetNames.size());
}

QVariant ProxyTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || index.column() >= columnCount())
        return {};
    if (index.column() >= ColumnCount)
        return targetData(m_rows[size_t(index.row())], index.column(), role);
    switch (role) {
    case Qt::DisplayRole:
        return displayText(m_rows[size_t(index.row())], index.column());
    case SortRole:
        return sortKey(m_rows[size_t(index.row())], index.column());
    case Qt::ToolTipRole: {
        const QString tip = cellToolTip(m_rows[size_t(index.row())], index.column());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant ProxyTable::targetData(const ProxyRecord &record, int column, int role) const
{
    const QString &name = m_targetNames[size_t(column - ColumnCount)];
    switch (role) {
    case Qt::DisplayRole:
        return targetCellText(record, name);
    case SortRole:
        return targetSortKey(record, name);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant ProxyTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    return section < ColumnCount ? columnHeader(section)
                                 : m_targetNames[size_t(section - ColumnCount)];
}

void ProxyTable::addTargetColumns(std::span<const RowResult> results)
{
    const QStringList added = newTargetNames(m_targetNames, results);
    if (added.isEmpty())
        return;
    if (inBulk()) {
        m_targetNames += added;
        return;
    }
    beginInsertColumns({}, columnCount(), columnCount() + int(added.size()) - 1);
    m_targetNames += added;
    endInsertColumns();
}

int ProxyTable::appendProxy(const QString &address, const QString &port)
{
    return insertProxy(count(), address, port);
}

int ProxyTable::insertProxy(int index, const QString &address, const QString &port)
{
    std::vector<ProxyRecord> one(1);
    one.front().address = address;
    one.front().port = port;
    index = std::clamp(index, 0, count());
    insertRecords(index, std::move(one));
    return index;
}

void ProxyTable::insertRecords(int index, std::vector<ProxyRecord> &&records)
{
    if (records.empty())
        return;
    index = std::clamp(index, 0, count());
    if (!inBulk())
        beginInsertRows({}, index, index + int(records.size()) - 1);
    for (ProxyRecord &record : records)
        record.id = nextId();
    if (index == count()) {
        // Appending keeps every existing index, so the id index can grow in place; a bulk load
        // leaves it to be built when a result first needs it.
        const bool grow = m_indexValid && !inBulk();
        for (ProxyRecord &record : records) {
            m_rows.push_back(std::move(record));
            if (grow)
                m_index.insert(m_rows.back().id, count() - 1);
        }
        if (!grow)
            structureChanged();
    } else {
        m_rows.insert(m_rows.begin() + index, std::make_move_iterator(records.begin()),
            std::make_move_iterator(records.end()));
        structureChanged();
    }
    if (!inBulk())
        endInsertRows();
}

const ProxyRecord *ProxyTable::record(int row) const
{
    if (row < 0 || row >= count())
        return nullptr;
    return &m_rows[size_t(row)];
}

QString ProxyTable::cell(int row, int column) const
{
    const ProxyRecord *found = record(row);
    return found ? cellText(*found, column) : QString();
}

void ProxyTable::deleteRow(int row)
{
    if (row < 0 || row >= count())
        return;
    if (!inBulk())
        beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    structureChanged();
    if (!inBulk())
        endRemoveRows();
}

void ProxyTable::clear()
{
    beginBulkChange();
    m_rows.clear();
    m_index.release();
    m_indexValid = true;
    endBulkChange();
}

void ProxyTable::beginBulkChange()
{
    if (m_bulkDepth++ == 0)
        beginResetModel();
}

void ProxyTable::endBulkChange()
{
    if (m_bulkDepth == 0)
        return;
    if (--m_bulkDepth == 0)
        endResetModel();
}

void ProxyTable::clearResults()
{
    beginBulkChange();
    for (ProxyRecord &record : m_rows) {
        record.clearResult();
    }
    endBulkChange();
}

int ProxyTable::clearTimeouts()
{
    return removeRowsWhere([](const ProxyRecord &row) { return row.result().showsTimeout(); });
}

int ProxyTable::clearUnusable()
{
    return removeRowsWhere([](const ProxyRecord &row) { return isFailed(row.result().status); });
}

int ProxyTable::removeRowsWhere(bool (*remove)(const ProxyRecord &))
{
    const auto first = std::find_if(m_rows.begin(), m_rows.end(), remove);
    if (first == m_rows.end())
        return 0;
    beginBulkChange();
    const auto kept = std::remove_if(first, m_rows.end(), remove);
    const int removed = int(m_rows.end() - kept);
    m_rows.erase(kept, m_rows.end());
    structureChanged();
    endBulkChange();
    return removed;
}

std::vector<TakenRow> ProxyTable::takeRowsWhere(
    const std::function<bool(const ProxyRecord &)> &take)
{
    std::vector<TakenRow> taken;
    auto kept = m_rows.begin();
    for (auto row = m_rows.begin(); row != m_rows.end(); ++row) {
        if (take(*row)) {
            if (taken.empty())
                beginBulkChange();
            taken.push_back({ int(row - m_rows.begin()), std::move(*row) });
            continue;
        }
        if (kept != row)
            *kept = std::move(*row);
        ++kept;
    }
    if (taken.empty())
        return taken;
    m_rows.erase(kept, m_rows.end());
    structureChanged();
    endBulkChange();
    return taken;
}

void ProxyTable::restoreRows(std::vector<TakenRow> &&rows)
{
    if (rows.empty())
        return;
    beginBulkChange();
    std::deque<ProxyRecord> merged;
    size_t present = 0;
    for (TakenRow &row : rows) {
        while (int(merged.size()) < row.index && present < m_rows.size())
            merged.push_back(std::move(m_rows[present++]));
        merged.push_back(std::move(row.record));
    }
    while (present < m_rows.size())
        merged.push_back(std::move(m_rows[present++]));
    m_rows.swap(merged);
    structureChanged();
    endBulkChange();
}

RowId ProxyTable::rowId(int row) const
{
    if (row < 0 || row >= count())
        return 0;
    return m_rows[size_t(row)].id;
}

void ProxyTable::rebuildIndex() const
{
    m_index.clear();
    m_index.reserve(m_rows.size());
    int row = 0;
    for (const ProxyRecord &record : m_rows)
        m_index.insert(record.id, row++);
    m_indexValid = true;
}

int ProxyTable::indexOf(RowId id) const
{
    if (!m_indexValid)
        rebuildIndex();
    return m_index.find(id);
}

int ProxyTable::setResults(std::span<const RowResult> results)
{
    // Each result's row, then the rows in memory order: the records and their result blocks are
    // walked front to back instead of at random, and a row named twice gets its last result.
    m_pending.clear();
    m_pending.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const int row = indexOf(results[i].id);
        if (row >= 0)
            m_pending.push_back((quint64(row) << 32) | i);
    }
    if (m_pending.empty())
        return 0;
    addTargetColumns(results);
    std::sort(m_pending.begin(), m_pending.end());
    m_written.clear();
    m_writtenFrom.clear();
    for (size_t at = 0; at < m_pending.size(); ++at) {
        const int row = int(m_pending[at] >> 32);
        if (at + 1 < m_pending.size() && int(m_pending[at + 1] >> 32) == row)
            continue;
        m_written.push_back(row);
        m_writtenFrom.push_back(quint32(m_pending[at]));
    }
    for (size_t at = 0; at < m_written.size(); ++at) {
        prefetchAhead(m_written, at);
        m_rows[size_t(m_written[at])].updateResult(results[m_writtenFrom[at]].result);
    }
    if (!inBulk())
        Q_EMIT dataChanged(index(m_written.front(), ColCountry),
            index(m_written.back(), columnCount() - 1),
            { Qt::DisplayRole, SortRole, Qt::ToolTipRole });
    m_written.clear();
    return int(m_pending.size());
}

int ProxyTable::setPoolStandings(std::span<const std::pair<RowId, PoolStanding>> standings)
{
    int first = count();
    int last = -1;
    int written = 0;
    for (const auto &[id, standing] : standings) {
        const int row = indexOf(id);
        if (row < 0)
            continue;
        m_rows[size_t(row)].setPoolStanding(standing);
        first = std::min(first, row);
        last = std::max(last, row);
        ++written;
    }
    if (written > 0 && !inBulk())
        Q_EMIT dataChanged(
            index(first, ColUptime), index(last, ColLastChecked), { Qt::DisplayRole, SortRole });
    return written;
}

} // namespace korvel
