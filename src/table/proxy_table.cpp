#include "table/proxy_table.h"

#include "table/target_columns.h"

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
    return parent.isValid() ? 0 : ColumnCount + int(m_targetNames.size());
}

QVariant ProxyTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || index.column() >= columnCount())
        return {};
    if (index.column() >= ColumnCount)
        return targetData((*this)[index.row()], index.column(), role);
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

void ProxyTable::noteTargets(const ProxyRecord &record, QStringList &added) const
{
    for (const TargetResult &target : record.result().targets) {
        if (!m_targetNames.contains(target.name) && !added.contains(target.name))
            added << target.name;
    }
}

void ProxyTable::addTargetColumns(const QStringList &added, bool announce)
{
    if (added.isEmpty())
        return;
    if (announce)
        beginInsertColumns({}, columnCount(), columnCount() + int(added.size()) - 1);
    m_targetNames += added;
    if (announce)
        endInsertColumns();
}

QString ProxyTable::cell(int row, int column) const
{
    const ProxyRecord *found = record(row);
    return found ? cellText(*found, column) : QString();
}

void ProxyTable::rowsInserting(int first, int last)
{
    m_insertedFirst = first;
    m_insertedLast = last;
    beginInsertRows({}, first, last);
}

void ProxyTable::rowsInserted()
{
    endInsertRows();
    QStringList added;
    for (int row = m_insertedFirst; row <= m_insertedLast; ++row)
        noteTargets((*this)[row], added);
    addTargetColumns(added, true);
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
    QStringList added;
    for (int row = 0; row < count(); ++row)
        noteTargets((*this)[row], added);
    // Announced by the reset's end.
    addTargetColumns(added, false);
    endResetModel();
}

void ProxyTable::resultsWritten(int first, int last)
{
    QStringList added;
    for (const int row : writtenRows())
        noteTargets((*this)[row], added);
    addTargetColumns(added, true);
    Q_EMIT dataChanged(index(first, ColCountry), index(last, columnCount() - 1),
        { Qt::DisplayRole, SortRole, Qt::ToolTipRole });
}

void ProxyTable::standingsWritten(int first, int last)
{
    Q_EMIT dataChanged(
        index(first, ColUptime), index(last, ColLastChecked), { Qt::DisplayRole, SortRole });
}

} // namespace korvel
