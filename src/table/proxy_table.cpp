#include "table/proxy_table.h"

namespace korvel {

ProxyTable::ProxyTable(QObject *parent) : QAbstractTableModel(parent)
{
    setObserver(this);
}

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
        return displayText((*this)[index.row()], index.column());
    case SortRole:
        return sortKey((*this)[index.row()], index.column());
    case Qt::ToolTipRole: {
        const QString tip = cellToolTip((*this)[index.row()], index.column());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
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
    return columnHeader(section);
}

QString ProxyTable::cell(int row, int column) const
{
    const ProxyRecord *found = record(row);
    return found ? cellText(*found, column) : QString();
}

void ProxyTable::rowsInserting(int first, int last)
{
    beginInsertRows({}, first, last);
}

void ProxyTable::rowsInserted()
{
    endInsertRows();
}

void ProxyTable::rowsRemoving(int first, int last)
{
    beginRemoveRows({}, first, last);
}

void ProxyTable::rowsRemoved()
{
    endRemoveRows();
}

void ProxyTable::resetting()
{
    beginResetModel();
}

void ProxyTable::reset()
{
    endResetModel();
}

void ProxyTable::resultsWritten(int first, int last)
{
    Q_EMIT dataChanged(index(first, ColCountry), index(last, ColumnCount - 1),
        { Qt::DisplayRole, SortRole, Qt::ToolTipRole });
}

void ProxyTable::standingsWritten(int first, int last)
{
    Q_EMIT dataChanged(
        index(first, ColUptime), index(last, ColLastChecked), { Qt::DisplayRole, SortRole });
}

} // namespace korvel
