#include "lists/proxy_list.h"

#include <algorithm>

namespace korvel {

ProxyList::ProxyList(ProxyList &&other) noexcept
{
    *this = std::move(other);
}

ProxyList &ProxyList::operator=(ProxyList &&other) noexcept
{
    if (&other == this)
        return *this;
    beginBulkChange();
    other.beginBulkChange();
    m_rows = std::move(other.m_rows);
    other.m_rows.clear();
    // Ids stay unique: the next is past both lists' ids.
    m_nextId = std::max(m_nextId, other.m_nextId);
    m_index.release();
    other.m_index.release();
    m_indexValid = false;
    other.m_indexValid = true;
    other.endBulkChange();
    endBulkChange();
    return *this;
}

int ProxyList::appendProxy(const QString &address, const QString &port)
{
    return insertProxy(count(), address, port);
}

int ProxyList::insertProxy(int index, const QString &address, const QString &port)
{
    std::vector<ProxyRecord> one(1);
    one.front().address = address;
    one.front().port = port;
    index = std::clamp(index, 0, count());
    insertRecords(index, std::move(one));
    return index;
}

void ProxyList::insertRecords(int index, std::vector<ProxyRecord> &&records)
{
    if (records.empty())
        return;
    index = std::clamp(index, 0, count());
    ProxyListObserver *const observer = told();
    if (observer)
        observer->rowsInserting(index, index + int(records.size()) - 1);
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
    if (observer)
        observer->rowsInserted();
}

const ProxyRecord *ProxyList::record(int row) const
{
    if (row < 0 || row >= count())
        return nullptr;
    return &m_rows[size_t(row)];
}

std::vector<ProxyRecord> ProxyList::takeRecords()
{
    beginBulkChange();
    std::vector<ProxyRecord> records(
        std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()));
    m_rows.clear();
    m_index.release();
    m_indexValid = true;
    endBulkChange();
    return records;
}

void ProxyList::deleteRow(int row)
{
    if (row < 0 || row >= count())
        return;
    ProxyListObserver *const observer = told();
    if (observer)
        observer->rowsRemoving(row, row);
    m_rows.erase(m_rows.begin() + row);
    structureChanged();
    if (observer)
        observer->rowsRemoved();
}

void ProxyList::clear()
{
    beginBulkChange();
    m_rows.clear();
    m_index.release();
    m_indexValid = true;
    endBulkChange();
}

void ProxyList::beginBulkChange()
{
    if (m_bulkDepth++ == 0 && m_observer)
        m_observer->resetting();
}

void ProxyList::endBulkChange()
{
    if (m_bulkDepth == 0)
        return;
    if (--m_bulkDepth == 0 && m_observer)
        m_observer->reset();
}

void ProxyList::clearResults()
{
    beginBulkChange();
    for (ProxyRecord &record : m_rows) {
        record.clearResult();
    }
    endBulkChange();
}

int ProxyList::clearTimeouts()
{
    return removeRowsWhere([](const ProxyRecord &row) { return row.result().showsTimeout(); });
}

int ProxyList::clearUnusable()
{
    return removeRowsWhere([](const ProxyRecord &row) { return isFailed(row.result().status); });
}

int ProxyList::removeRowsWhere(bool (*remove)(const ProxyRecord &))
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

std::vector<TakenRow> ProxyList::takeRowsWhere(const std::function<bool(const ProxyRecord &)> &take)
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

void ProxyList::restoreRows(std::vector<TakenRow> &&rows)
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

RowId ProxyList::rowId(int row) const
{
    if (row < 0 || row >= count())
        return 0;
    return m_rows[size_t(row)].id;
}

void ProxyList::rebuildIndex() const
{
    m_index.clear();
    m_index.reserve(m_rows.size());
    int row = 0;
    for (const ProxyRecord &record : m_rows)
        m_index.insert(record.id, row++);
    m_indexValid = true;
}

int ProxyList::indexOf(RowId id) const
{
    if (!m_indexValid)
        rebuildIndex();
    return m_index.find(id);
}

int ProxyList::setResults(std::span<const RowResult> results)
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
    if (ProxyListObserver *const observer = told())
        observer->resultsWritten(m_written.front(), m_written.back());
    m_written.clear();
    return int(m_pending.size());
}

int ProxyList::setPoolStandings(std::span<const std::pair<RowId, PoolStanding>> standings)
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
    if (written > 0) {
        if (ProxyListObserver *const observer = told())
            observer->standingsWritten(first, last);
    }
    return written;
}

} // namespace korvel
