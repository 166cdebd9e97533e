#include "ui/unsaved_changes.h"

#include "table/proxy_table.h"

namespace korvel {

UnsavedChanges::UnsavedChanges(ProxyTable &table, QObject *parent) : QObject(parent)
{
    connect(&table, &QAbstractItemModel::rowsInserted, this, &UnsavedChanges::markModified);
    connect(&table, &QAbstractItemModel::rowsRemoved, this, &UnsavedChanges::markModified);
    connect(&table, &QAbstractItemModel::dataChanged, this, &UnsavedChanges::markModified);
    connect(&table, &QAbstractItemModel::modelReset, this, &UnsavedChanges::markModified);
}

void UnsavedChanges::setModified(bool modified)
{
    // Every tick of a run changes the table: only the turns are told.
    if (modified == m_modified)
        return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

} // namespace korvel
