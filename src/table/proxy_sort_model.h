#pragma once

#include "lists/proxy_record.h"
#include "table/proxy_filter.h"

#include <QAbstractProxyModel>
#include <QCollator>
#include <QHash>
#include <QModelIndexList>

#include <functional>
#include <tuple>
#include <vector>

namespace korvel {

class ProxyTable;

// What the view shows of the table: the rows the filter lets through, sorted by a column's
// key. Every command that acts on rows takes their ids through mapToSource, never view rows,
// so a result or a removal lands on the row the user meant whatever the order.
//
// A tick of a run changes a wide range of rows at once; the model finds the rows whose key or
// filter verdict really changed and moves only those, keeping every other row's place and every
// persistent index (the selection, the current row) on its own row.
class ProxySortModel : public QAbstractProxyModel {
    Q_OBJECT

public:
    explicit ProxySortModel(ProxyTable &table, QObject *parent = nullptr);

    ProxyTable &table() const { return m_table; }
    // The ids of the rows behind these view indexes, in view order, each once.
    std::vector<RowId> rowIds(const QModelIndexList &viewIndexes) const;
    // The ids of every row the view shows, in view order.
    std::vector<RowId> visibleRowIds() const;

    const ProxyFilter &filter() const { return m_filter; }
    void setFilter(const ProxyFilter &filter);
    bool filterAcceptsRow(int sourceRow) const;

    // -1 while the rows are in list order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // A row's place in the sort column's order. Texts are held as ids into a dictionary whose
    // collation ranks are recomputed when a new text appears; the ranks of the texts already
    // there keep their order, so the sorted rows stay sorted.
    struct Key {
        quint32 group = 0;
        // 0: none; else a dictionary id + 1.
        quint32 text = 0;
        quint64 high = 0;
        quint64 low = 0;
        friend bool operator==(const Key &, const Key &) = default;
    };

    bool sorted() const { return m_sortColumn >= 0; }
    Key keyOf(int sourceRow);
    quint32 textId(const QString &text);
    void rankTexts();
    // A row's key as the view orders it: the text as its rank, every part turned over for a
    // descending sort and the list index last, so that rows compare as plain numbers.
    struct Placed {
        quint32 group = 0;
        quint32 rank = 0;
        quint64 high = 0;
        quint64 low = 0;
        int row = 0;
        friend bool operator<(const Placed &x, const Placed &y)
        {
            return std::tie(x.group, x.rank, x.high, x.low, x.row)
                < std::tie(y.group, y.rank, y.high, y.low, y.row);
        }
    };
    Placed placed(int sourceRow) const;
    bool less(int a, int b) const;
    // These rows in view order, each with its key beside it, not looked up at each comparison.
    std::vector<Placed> inViewOrder(const std::vector<int> &rows) const;
    void sortRows(std::vector<int> &rows) const;
    // Merges rows in view order into the rows shown.
    void mergeRows(const std::vector<Placed> &rows);
    // Fills the mapping from scratch, without signals.
    void fill();
    void rebuildSourceToProxy(size_t from = 0);
    // Runs change between the layout signals, moving the persistent indexes with their rows.
    void changeLayout(
        QAbstractItemModel::LayoutChangeHint hint, const std::function<void()> &change);
    void emitVisibleChanged(int firstColumn, int lastColumn, const QList<int> &roles);

    void onDataChanged(
        const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void onRowsAboutToBeRemoved(int first, int last);
    void onRowsRemoved(int first, int last);
    void onRowsInserted(int first, int last);

    ProxyTable &m_table;
    ProxyFilter m_filter;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<int> m_proxyToSource;
    // -1 for a hidden row.
    std::vector<int> m_sourceToProxy;
    // By source row, while sorted.
    std::vector<Key> m_keys;
    QHash<QString, quint32> m_textIds;
    std::vector<QString> m_texts;
    // By id + 1; 0 for no text.
    std::vector<quint32> m_ranks;
    bool m_ranksStale = false;
    QCollator m_collator;
};

} // namespace korvel
