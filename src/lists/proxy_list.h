#pragma once

#include "lists/proxy_record.h"
#include "lists/row_index.h"

#include <QString>

#include <deque>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace korvel {

// A row taken out of a list, with the index it had there.
struct TakenRow {
    int index = 0;
    ProxyRecord record;
};

// Told of every change of a list, before and after it, so that a model over the list can
// announce it to its views. A bulk change is one reset, whatever happened inside it.
class ProxyListObserver {
public:
    virtual void rowsInserting(int first, int last) = 0;
    virtual void rowsInserted() = 0;
    virtual void rowsRemoving(int first, int last) = 0;
    virtual void rowsRemoved() = 0;
    virtual void resetting() = 0;
    virtual void reset() = 0;
    // The rows first..last may hold new results; writtenRows() says which.
    virtual void resultsWritten(int first, int last) = 0;
    virtual void standingsWritten(int first, int last) = 0;

protected:
    ~ProxyListObserver() = default;
};

// Proxies in order, each a typed record with a stable id, and the results written into them.
class ProxyList {
public:
    ProxyList() = default;
    ProxyList(const ProxyList &) = delete;
    ProxyList &operator=(const ProxyList &) = delete;
    // Moving takes the rows and their ids, not the observer; both lists' observers are told.
    ProxyList(ProxyList &&other) noexcept;
    ProxyList &operator=(ProxyList &&other) noexcept;

    // At most one; nullptr detaches it.
    void setObserver(ProxyListObserver *observer) { m_observer = observer; }

    int count() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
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

    // A row outside 0..count-1 yields nullptr.
    const ProxyRecord *record(int row) const;
    const ProxyRecord &operator[](int row) const { return m_rows[size_t(row)]; }
    auto begin() const { return m_rows.cbegin(); }
    auto end() const { return m_rows.cend(); }
    // Moves every record out, ids and results kept, in order, and leaves the list empty.
    std::vector<ProxyRecord> takeRecords();
    void deleteRow(int row);
    void clear();

    // Brackets bulk changes so that the observer is told once, at the end. Nests.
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

    // Removes every row the predicate picks, in one pass; returns the number removed.
    int removeRowsWhere(bool (*remove)(const ProxyRecord &));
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
    // The observer is told of one range. Returns how many rows were written.
    int setResults(std::span<const RowResult> results);
    // Writes each row's standing in its pool; rows that are gone are skipped. The observer is
    // told of one range. Returns how many rows were written.
    int setPoolStandings(std::span<const std::pair<RowId, PoolStanding>> standings);
    // While the observer is told of the results setResults wrote: the rows it wrote, ascending,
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
    bool inBulk() const { return m_bulkDepth > 0; }
    // The observer, when there is one and no bulk change holds its news back.
    ProxyListObserver *told() const { return inBulk() ? nullptr : m_observer; }

    // Grows in blocks, without the copy and the double room of a vector that outgrows itself.
    std::deque<ProxyRecord> m_rows;
    RowId m_nextId = 1;
    int m_bulkDepth = 0;
    ProxyListObserver *m_observer = nullptr;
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
