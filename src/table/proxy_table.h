#pragma once

#include "table/columns.h"
#include "lists/proxy_record.h"
#include "lists/row_index.h"

#include <QAbstractTableModel>
#include <QString>

#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace korvel {

// A row taken out of the table, with the index it had there.
struct TakenRow {
    int index = 0;
    ProxyRecord record;
};

// The one store of proxies and results: a typed record per row, shown through the column table.
class ProxyTable : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit ProxyTable(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int count() const { return int(m_rows.size()); }
    // Both return the index of the new row, which has no result.
    int appendProxy(const QString &address, const QString &port = {});
    int insertProxy(int index, const QString &address, const QString &port = {});
    // Inserts whole records at one position with a single notification; each gets a new id,
    // whatever id it carried.
    void insertRecords(int index, std::vector<ProxyRecord> &&records);
    void appendRecords(std::vector<ProxyRecord> &&records)
    {
        insertRecords(count(), std::move(records));
    }

    // A row outside 0..count-1 yields nullptr / empty text.
    const ProxyRecord *record(int row) const;
    QString cell(int row, int column) const;
    void deleteRow(int row);
    void clear();

    // Brackets bulk changes so that attached views are told once, at the end. Nests.
    void beginBulkChange();
    void endBulkChange();

    // Forgets every row's result, as if none had been checked.
    void clearResults();

    // Removes every row that shows the timeout text in its delay cell, in one pass.
    // Returns the number of rows removed.
    int clearTimeouts();
    // Removes every checked row whose status is not works; rows never checked and rows whose
    // archive told only a delay stay.
    int clearUnusable();

    // Removes every row the predicate picks, visiting the rows top down, in one pass; returns
    // them, ids and results kept, with the indexes they had, ascending.
    std::vector<TakenRow> takeRowsWhere(const std::function<bool(const ProxyRecord &)> &take);
    // Puts taken rows back where they were, with their ids: each at its index among the rows
    // then present (ascending indexes, as takeRowsWhere gives them; past the end, at the end).
    void restoreRows(std::vector<TakenRow> &&rows);

    RowId rowId(int row) const;
    // The current index of the row with this id, or -1 when the row is gone.
    int indexOf(RowId id) const;

    // Writes each result into the row named by its id; results for deleted rows are skipped.
    // Views get one ranged change. Returns how many rows were written.
    int setResults(std::span<const RowResult> results);
    // Writes each row's standing in its pool; rows that are gone are skipped. Views get one
    // ranged change of the pool's columns. Returns how many rows were written.
    int setPoolStandings(std::span<const std::pair<RowId, PoolStanding>> standings);
    // While the ranged change of setResults is being announced: the rows it wrote, ascending,
    // each once, so that a listener need not look at every row of the range. Empty otherwise.
    std::span<const int> writtenRows() const { return m_written; }
    // Asks the processor for what a walk over these rows reads a few steps after rows[at], so
    // that a walk over scattered rows does not wait for memory at each one.
    void prefetchAhead(std::span<const int> rows, size_t at) const
    {
        if (at + 2 * kAhead < rows.size())
            prefetchLine(&m_rows[size_t(rows[at + 2 * kAhead])]);
        if (at + kAhead < rows.size())
            m_rows[size_t(rows[at + kAhead])].prefetchResult();
    }

private:
    // Far enough ahead for a load from memory to arrive in time.
    static constexpr size_t kAhead = 8;
    RowId nextId() { return m_nextId++; }
    void structureChanged() { m_indexValid = false; }
    void rebuildIndex() const;
    int removeRowsWhere(bool (*remove)(const ProxyRecord &));
    bool inBulk() const { return m_bulkDepth > 0; }

    // Grows in blocks, without the copy and the double room of a vector that outgrows itself.
    std::deque<ProxyRecord> m_rows;
    RowId m_nextId = 1;
    int m_bulkDepth = 0;
    // id -> index, rebuilt lazily after inserts and deletes; plain result updates keep it valid.
    mutable RowIndex m_index;
    mutable bool m_indexValid = true;
    // setResults' rows with the places of their results in the batch; then the rows it writes,
    // each with its result's place. Kept for the next tick.
    std::vector<quint64> m_pending;
    std::vector<int> m_written;
    std::vector<quint32> m_writtenFrom;
};

} // namespace korvel
