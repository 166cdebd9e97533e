#pragma once

#include "lists/proxy_list.h"
#include "table/columns.h"

#include <QAbstractTableModel>
#include <QString>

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

private:
    void rowsInserting(int first, int last) override;
    void rowsInserted() override;
    void rowsRemoving(int first, int last) override;
    void rowsRemoved() override;
    void resetting() override;
    void reset() override;
    void resultsWritten(int first, int last) override;
    void standingsWritten(int first, int last) override;
};

} // namespace korvel
