#pragma once

#include "lists/proxy_list.h"
#include "table/columns.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

namespace korvel {

// A list of proxies shown through the column table: the list's changes reach the views as the
// model's signals.
class ProxyTable : public QAbstractTableModel, public ProxyList, private ProxyListObserver {
    Q_OBJECT

public:
    explicit ProxyTable(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A row outside 0..count-1 yields empty text.
    QString cell(int row, int column) const;

    // The names of the target columns, after the fixed ones: every target site a row's result
    // named since the table was made, in the order they came.
    const QStringList &targetNames() const { return m_targetNames; }

private:
    void rowsInserting(int first, int last) override;
    void rowsInserted() override;
    void rowsRemoving(int first, int last) override;
    void rowsRemoved() override;
    void resetting() override;
    void reset() override;
    void resultsWritten(int first, int last) override;
    void standingsWritten(int first, int last) override;
    QVariant targetData(const ProxyRecord &record, int column, int role) const;
    // The record's target names that have no column yet, into added.
    void noteTargets(const ProxyRecord &record, QStringList &added) const;
    // Columns for the names, after the others; announced to the views unless a reset's end
    // announces them.
    void addTargetColumns(const QStringList &added, bool announce);

    QStringList m_targetNames;
    // The rows being inserted, from rowsInserting to rowsInserted.
    int m_insertedFirst = 0;
    int m_insertedLast = -1;
};

} // namespace korvel
