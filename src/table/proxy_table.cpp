#include "table/proxy_table.h"

#include <algorithm>

namespace korvel {

QString timeoutText()
{
    return QStringLiteral("响应超时");
}

ProxyTable::ProxyTable(QObject *parent) : QAbstractTableModel(parent) { }

int ProxyTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int ProxyTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ProxyTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_rows[size_t(index.row())].cells[size_t(index.column())];
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant ProxyTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    static const char16_t *const headers[ColumnCount]
        = { u"IP地址", u"端口号", u"国家", u"省份", u"城市", u"延迟" };
    return QString::fromUtf16(headers[section]);
}

int ProxyTable::appendRow(const QString &address)
{
    return insertProxyRow(count(), address);
}

int ProxyTable::insertProxyRow(int index, const QString &address)
{
    Cells cells;
    cells[ColAddress] = address;
    index = std::clamp(index, 0, count());
    insertRows(index, std::span<const Cells>(&cells, 1));
    return index;
}

void ProxyTable::insertRows(int index, std::span<const Cells> rows)
{
    insertRows(index, std::vector<Cells>(rows.begin(), rows.end()));
}

void ProxyTable::insertRows(int index, std::vector<Cells> &&rows)
{
    if (rows.empty())
        return;
    index = std::clamp(index, 0, count());
    if (!inBulk())
        beginInsertRows({}, index, index + int(rows.size()) - 1);
    if (index == count()) {
        // Appending keeps every existing index, so the id index can grow in place.
        for (Cells &cells : rows) {
            m_rows.push_back(Row { nextId(), std::move(cells) });
            if (m_indexValid)
                m_index.emplace(m_rows.back().id, count() - 1);
        }
    } else {
        std::vector<Row> fresh;
        fresh.reserve(rows.size());
        for (Cells &cells : rows)
            fresh.push_back(Row { nextId(), std::move(cells) });
        m_rows.insert(m_rows.begin() + index, std::make_move_iterator(fresh.begin()),
            std::make_move_iterator(fresh.end()));
        structureChanged();
    }
    if (!inBulk())
        endInsertRows();
}

void ProxyTable::reserve(int extraRows)
{
    if (extraRows > 0)
        m_rows.reserve(m_rows.size() + size_t(extraRows));
}

void ProxyTable::setCell(int row, int column, const QString &text)
{
    if (row < 0 || row >= count() || column < 0 || column >= ColumnCount)
        return;
    m_rows[size_t(row)].cells[size_t(column)] = text;
    if (!inBulk()) {
        const QModelIndex changed = index(row, column);
        Q_EMIT dataChanged(changed, changed, { Qt::DisplayRole });
    }
}

QString ProxyTable::cell(int row, int column) const
{
    const Cells *cells = rowCells(row);
    if (!cells || column < 0 || column >= ColumnCount)
        return {};
    return (*cells)[size_t(column)];
}

const ProxyTable::Cells *ProxyTable::rowCells(int row) const
{
    if (row < 0 || row >= count())
        return nullptr;
    return &m_rows[size_t(row)].cells;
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
    m_index.clear();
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

int ProxyTable::clearTimeouts()
{
    const QString timedOut = timeoutText();
    const auto isTimedOut = [&timedOut](const Row &row) { return row.cells[ColDelay] == timedOut; };
    const auto first = std::find_if(m_rows.begin(), m_rows.end(), isTimedOut);
    if (first == m_rows.end())
        return 0;
    beginBulkChange();
    const auto kept = std::remove_if(first, m_rows.end(), isTimedOut);
    const int removed = int(m_rows.end() - kept);
    m_rows.erase(kept, m_rows.end());
    structureChanged();
    endBulkChange();
    return removed;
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
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_index.emplace(m_rows[i].id, int(i));
    m_indexValid = true;
}

int ProxyTable::indexOf(RowId id) const
{
    if (!m_indexValid)
        rebuildIndex();
    const auto found = m_index.find(id);
    return found == m_index.end() ? -1 : found->second;
}

int ProxyTable::setResults(std::span<const RowCells> results)
{
    int first = count();
    int last = -1;
    int written = 0;
    for (const RowCells &result : results) {
        const int row = indexOf(result.id);
        if (row < 0)
            continue;
        Cells &cells = m_rows[size_t(row)].cells;
        cells[ColCountry] = result.country;
        cells[ColProvince] = result.province;
        cells[ColCity] = result.city;
        cells[ColDelay] = result.delay;
        first = std::min(first, row);
        last = std::max(last, row);
        ++written;
    }
    if (written > 0 && !inBulk())
        Q_EMIT dataChanged(index(first, ColCountry), index(last, ColDelay), { Qt::DisplayRole });
    return written;
}

} // namespace korvel
