#include "table/proxy_sort_model.h"

#include "table/columns.h"
#include "table/proxy_table.h"
#include "table/target_columns.h"

#include <algorithm>
#include <numeric>
#include <span>

namespace korvel {

namespace {

// Inserting or removing rows one block at a time costs a pass over the mapping per block; past
// this many blocks a single layout change is cheaper.
constexpr size_t kMaxBlocks = 32;

// Puts the first byte in the most significant place, so comparing two results as numbers orders
// them as comparing the bytes from left to right would. Bytes 0, 0, 0, 0, 0, 0, 1, 2 give 1 * 256
// + 2 = 258.
quint64 bigEndian(const quint8 *bytes)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

ProxySortModel::ProxySortModel(ProxyTable &table, QObject *parent)
    : QAbstractProxyModel(parent), m_table(table)
{
    QAbstractProxyModel::setSourceModel(&table);
    connect(&table, &QAbstractItemModel::dataChanged, this, &ProxySortModel::onDataChanged);
    connect(&table, &QAbstractItemModel::rowsAboutToBeRemoved, this,
        [this](const QModelIndex &, int first, int last) { onRowsAboutToBeRemoved(first, last); });
    connect(&table, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { onRowsRemoved(first, last); });
    connect(&table, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { onRowsInserted(first, last); });
    connect(&table, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&table, &QAbstractItemModel::modelReset, this, [this] {
        fill();
        endResetModel();
    });
    connect(&table, &QAbstractItemModel::headerDataChanged, this,
        &QAbstractItemModel::headerDataChanged);
    // A target column comes after the others; rows and their order stay.
    connect(&table, &QAbstractItemModel::columnsAboutToBeInserted, this,
        [this](const QModelIndex &, int first, int last) { beginInsertColumns({}, first, last); });
    connect(&table, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
    fill();
}

// A selection of whole rows brings one index per column, so the row numbers are sorted and made
// unique first: 3, 1, 3 becomes 1, 3. Rows outside the current view are left out.
std::vector<RowId> ProxySortModel::rowIds(const QModelIndexList &viewIndexes) const
{
    std::vector<int> viewRows;
    viewRows.reserve(size_t(viewIndexes.size()));
    for (const QModelIndex &index : viewIndexes)
        viewRows.push_back(index.row());
    std::sort(viewRows.begin(), viewRows.end());
    viewRows.erase(std::unique(viewRows.begin(), viewRows.end()), viewRows.end());
    std::vector<RowId> ids;
    ids.reserve(viewRows.size());
    for (const int row : viewRows) {
        if (row >= 0 && row < rowCount())
            ids.push_back(m_table.rowId(m_proxyToSource[size_t(row)]));
    }
    return ids;
}

std::vector<RowId> ProxySortModel::visibleRowIds() const
{
    std::vector<RowId> ids;
    ids.reserve(m_proxyToSource.size());
    for (const int source : m_proxyToSource)
        ids.push_back(m_table.rowId(source));
    return ids;
}

void ProxySortModel::setFilter(const ProxyFilter &filter)
{
    if (filter == m_filter)
        return;
    changeLayout(QAbstractItemModel::NoLayoutChangeHint, [&] {
        m_filter = filter;
        fill();
    });
}

bool ProxySortModel::filterAcceptsRow(int sourceRow) const
{
    const ProxyRecord *record = m_table.record(sourceRow);
    return record && (m_filter.isEmpty() || m_filter.matches(*record));
}

void ProxySortModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= m_table.columnCount())
        column = -1;
    changeLayout(QAbstractItemModel::VerticalSortHint, [&] {
        m_sortColumn = column;
        m_sortOrder = order;
        fill();
    });
}

QModelIndex ProxySortModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0
        || column >= m_table.columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ProxySortModel::parent(const QModelIndex &) const
{
    return {};
}

int ProxySortModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_proxyToSource.size());
}

int ProxySortModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table.columnCount();
}

// Answered from the filtered rows and not from the table, so a filter that hides everything leaves
// the root without children.
bool ProxySortModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

QModelIndex ProxySortModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= rowCount())
        return {};
    return m_table.index(m_proxyToSource[size_t(proxyIndex.row())], proxyIndex.column());
}

// A hidden row holds -1 and gives an invalid index. The size check covers a table row the mapping
// has not taken in yet, as when the table has grown but onRowsInserted has not run.
QModelIndex ProxySortModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != &m_table
        || size_t(sourceIndex.row()) >= m_sourceToProxy.size())
        return {};
    const int row = m_sourceToProxy[size_t(sourceIndex.row())];
    return row < 0 ? QModelIndex() : createIndex(row, sourceIndex.column());
}

QVariant ProxySortModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal)
        return m_table.headerData(section, orientation, role);
    if (role == Qt::DisplayRole && section >= 0 && section < rowCount())
        return section + 1;
    return {};
}

ProxySortModel::Key ProxySortModel::keyOf(int sourceRow)
{
    const ProxyRecord &record = *m_table.record(sourceRow);
    Key key;
    if (m_sortColumn >= ColumnCount) {
        const QString &name = m_table.targetNames()[size_t(m_sortColumn - ColumnCount)];
        key.high = quint64(targetSortKey(record, name)) ^ (quint64(1) << 63);
        return key;
    }
    switch (sortKind(m_sortColumn)) {
    case SortKind::Number:
        // Flipping the sign bit orders signed keys as unsigned ones.
        key.high = quint64(numberSortKey(record, m_sortColumn)) ^ (quint64(1) << 63);
        break;
    case SortKind::Address: {
        const QString text = cellText(record, m_sortColumn);
        const AddressSortKey address = addressSortKey(text);
        key.group = address.family;
        if (address.family == AddressSortKey::Name) {
            key.text = textId(text) + 1;
        } else {
            key.high = bigEndian(address.address.bytes.data());
            key.low = bigEndian(address.address.bytes.data() + 8);
        }
        break;
    }
    case SortKind::Text:
        key.text = textId(displayText(record, m_sortColumn)) + 1;
        break;
    }
    return key;
}

// Equal texts share an id, which lets two keys be tested for equality without a collation. A new
// text has no slot in m_ranks until rankTexts runs, hence the stale mark.
quint32 ProxySortModel::textId(const QString &text)
{
    const auto found = m_textIds.constFind(text);
    if (found != m_textIds.cend())
        return *found;
    const quint32 id = quint32(m_texts.size());
    m_textIds.insert(text, id);
    m_texts.push_back(text);
    m_ranksStale = true;
    return id;
}

// Sorts the dictionary and hands out ranks from 1 without gaps; texts the collator finds equal
// share one. Texts b (id 0) and a (id 1) sort to ids 1, 0, so m_ranks becomes 0, 2, 1.
void ProxySortModel::rankTexts()
{
    if (!m_ranksStale)
        return;
    m_ranksStale = false;
    std::vector<quint32> ids(m_texts.size());
    std::iota(ids.begin(), ids.end(), 0);
    // The collation of each distinct text once, not of each row.
    std::sort(ids.begin(), ids.end(),
        [this](quint32 a, quint32 b) { return m_collator.compare(m_texts[a], m_texts[b]) < 0; });
    m_ranks.assign(m_texts.size() + 1, 0);
    quint32 rank = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0 && m_collator.compare(m_texts[ids[i - 1]], m_texts[ids[i]]) != 0)
            ++rank;
        m_ranks[ids[i] + 1] = rank + 1;
    }
}

ProxySortModel::Placed ProxySortModel::placed(int sourceRow) const
{
    // Without a sort column m_keys is empty and must not be read; the row number alone gives the
    // order.
    if (!sorted()) {
        Placed at;
        at.row = sourceRow;
        return at;
    }
    const Key &key = m_keys[size_t(sourceRow)];
    Placed at { key.group, m_ranks[key.text], key.high, key.low, sourceRow };
    // Inverting an unsigned number reverses its order: ranks 1 and 2 become 0xFFFFFFFE and
    // 0xFFFFFFFD, so 2 comes first. The row is not inverted, or ties would run backwards.
    if (m_sortOrder == Qt::DescendingOrder) {
        at.group = ~at.group;
        at.rank = ~at.rank;
        at.high = ~at.high;
        at.low = ~at.low;
    }
    return at;
}

bool ProxySortModel::less(int a, int b) const
{
    // Equal keys keep the list order, in either direction.
    return placed(a) < placed(b);
}

std::vector<ProxySortModel::Placed> ProxySortModel::inViewOrder(const std::vector<int> &rows) const
{
    std::vector<Placed> ordered;
    ordered.reserve(rows.size());
    for (const int row : rows)
        ordered.push_back(placed(row));
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

void ProxySortModel::sortRows(std::vector<int> &rows) const
{
    const std::vector<Placed> ordered = inViewOrder(rows);
    for (size_t i = 0; i < ordered.size(); ++i)
        rows[i] = ordered[i].row;
}

// One linear pass that needs both inputs sorted by the current keys and no row in both. In table
// order, shown rows 0, 3 and new row 2 give 0, 2, 3: 2 is not below 0, but it is below 3 and goes
// in ahead of it.
void ProxySortModel::mergeRows(const std::vector<Placed> &rows)
{
    // The rows shown are walked in view order, which is not the keys' memory order: each key is
    // asked for a few steps before it is compared.
    constexpr size_t kAhead = 16;
    const std::vector<int> &shown = m_proxyToSource;
    std::vector<int> merged;
    merged.reserve(shown.size() + rows.size());
    size_t next = 0;
    for (size_t at = 0; at < shown.size(); ++at) {
        if (sorted() && at + kAhead < shown.size())
            prefetchLine(&m_keys[size_t(shown[at + kAhead])]);
        if (next < rows.size()) {
            const Placed current = placed(shown[at]);
            while (next < rows.size() && rows[next] < current)
                merged.push_back(rows[next++].row);
        }
        merged.push_back(shown[at]);
    }
    for (; next < rows.size(); ++next)
        merged.push_back(rows[next].row);
    m_proxyToSource = std::move(merged);
}

// Computes keys for hidden rows too, so a row that the filter lets in later already has one.
// Starting the dictionary over drops texts no row uses any more. After construction it must run
// inside a reset or layout change, as it moves rows silently.
void ProxySortModel::fill()
{
    const int count = m_table.count();
    m_proxyToSource.clear();
    m_proxyToSource.reserve(size_t(count));
    for (int row = 0; row < count; ++row) {
        if (filterAcceptsRow(row))
            m_proxyToSource.push_back(row);
    }
    m_keys.clear();
    m_textIds.clear();
    m_texts.clear();
    // Slot 0 is the rank of a key without a text, so it has to exist even while the dictionary is
    // empty.
    m_ranks.assign(1, 0);
    m_ranksStale = false;
    if (sorted()) {
        m_keys.resize(size_t(count));
        for (int row = 0; row < count; ++row)
            m_keys[size_t(row)] = keyOf(row);
        rankTexts();
        sortRows(m_proxyToSource);
    }
    m_sourceToProxy.assign(size_t(count), -1);
    rebuildSourceToProxy();
}

// Entries for view rows before from must already be right: after a removal at view row 5, rows 0
// to 4 keep their numbers, so passing 5 is enough. Rows that left the view are not touched here;
// the caller sets them to -1.
void ProxySortModel::rebuildSourceToProxy(size_t from)
{
    for (size_t row = from; row < m_proxyToSource.size(); ++row)
        m_sourceToProxy[size_t(m_proxyToSource[row])] = int(row);
}

// Persistent indexes are noted as table rows, which survive the reordering, and are looked up
// again afterwards. change must therefore leave both arrays in agreement and must not renumber
// table rows.
void ProxySortModel::changeLayout(
    QAbstractItemModel::LayoutChangeHint hint, const std::function<void()> &change)
{
    Q_EMIT layoutAboutToBeChanged({}, hint);
    // Read after the signal, so indexes a view makes persistent while handling it are included.
    const QModelIndexList from = persistentIndexList();
    std::vector<std::pair<int, int>> sources;
    sources.reserve(size_t(from.size()));
    for (const QModelIndex &index : from) {
        const bool mapped = index.row() >= 0 && index.row() < rowCount();
        sources.emplace_back(mapped ? m_proxyToSource[size_t(index.row())] : -1, index.column());
    }
    change();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto &[source, column] : sources) {
        const int row = source >= 0 && size_t(source) < m_sourceToProxy.size()
            ? m_sourceToProxy[size_t(source)]
            : -1;
        // A row that change hid gets an invalid index, instead of leaving the persistent index on
        // whichever row took its place.
        to.append(row < 0 ? QModelIndex() : createIndex(row, column));
    }
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, hint);
}

// A run of table rows can be scattered over the view, so the whole shown height is reported. An
// empty view has no valid corner indexes, so nothing is sent.
void ProxySortModel::emitVisibleChanged(int firstColumn, int lastColumn, const QList<int> &roles)
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, firstColumn), index(rowCount() - 1, lastColumn), roles);
}

void ProxySortModel::onDataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const int first = topLeft.row();
    const int last = std::min(bottomRight.row(), m_table.count() - 1);
    const bool keysChange
        = sorted() && m_sortColumn >= topLeft.column() && m_sortColumn <= bottomRight.column();
    const bool filtered = !m_filter.isEmpty() && topLeft.column() <= ProxyFilter::kLastColumnRead;
    if (!keysChange && !filtered) {
        if (!sorted() && rowCount() > 0)
            Q_EMIT dataChanged(
                index(first, topLeft.column()), index(last, bottomRight.column()), roles);
        else
            emitVisibleChanged(topLeft.column(), bottomRight.column(), roles);
        return;
    }
    // The rows that leave their place, and the rows that take a new one (moved rows are both).
    std::vector<int> leaving;
    std::vector<int> entering;
    // The new key is stored even for a hidden row, which needs no layout change. Once a shown
    // row's key changes, m_proxyToSource is out of key order until that row is taken out, so
    // nothing may search or merge it in between.
    const auto place = [&](int row) {
        const bool was = m_sourceToProxy[size_t(row)] >= 0;
        const bool now = filterAcceptsRow(row);
        bool moved = false;
        if (keysChange) {
            const Key key = keyOf(row);
            if (!(key == m_keys[size_t(row)])) {
                m_keys[size_t(row)] = key;
                moved = true;
            }
        }
        if (was && (!now || moved))
            leaving.push_back(row);
        if (now && (!was || moved))
            entering.push_back(row);
    };
    // A tick names the rows it wrote; any other change is looked for in its whole range.
    const std::span<const int> written = m_table.writtenRows();
    if (!written.empty()) {
        for (size_t at = 0; at < written.size(); ++at) {
            m_table.prefetchAhead(written, at);
            place(written[at]);
        }
    } else {
        for (int row = first; row <= last; ++row)
            place(row);
    }
    if (!leaving.empty() || !entering.empty()) {
        const bool sameRows = leaving.size() == entering.size();
        changeLayout(sameRows ? QAbstractItemModel::VerticalSortHint
                              : QAbstractItemModel::NoLayoutChangeHint,
            [&] {
                // Marking the leaving rows first lets one pass drop them all. It also leaves the
                // remaining rows in key order, which mergeRows relies on.
                for (const int row : leaving)
                    m_sourceToProxy[size_t(row)] = -1;
                std::erase_if(
                    m_proxyToSource, [this](int row) { return m_sourceToProxy[size_t(row)] < 0; });
                // Has to precede inViewOrder, because place may have added texts that have no rank
                // yet.
                rankTexts();
                const std::vector<Placed> ordered = inViewOrder(entering);
                mergeRows(ordered);
                rebuildSourceToProxy();
            });
    }
    emitVisibleChanged(topLeft.column(), bottomRight.column(), roles);
}

// Takes the rows out of the view while the table still has them, so the rows left can still be
// mapped by their old table numbers. onRowsRemoved renumbers afterwards.
void ProxySortModel::onRowsAboutToBeRemoved(int first, int last)
{
    std::vector<int> rows;
    for (int source = first; source <= last; ++source) {
        const int row = m_sourceToProxy[size_t(source)];
        if (row >= 0)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    // Blocks of consecutive view rows, the last first so that earlier rows keep their numbers.
    std::vector<std::pair<int, int>> blocks;
    for (const int row : rows) {
        if (!blocks.empty() && blocks.back().second + 1 == row)
            blocks.back().second = row;
        else
            blocks.emplace_back(row, row);
    }
    // Up to 32 blocks go one at a time. Beyond that, changeLayout finds -1 for the removed rows
    // and makes their persistent indexes invalid.
    if (blocks.size() > kMaxBlocks) {
        changeLayout(QAbstractItemModel::NoLayoutChangeHint, [&] {
            for (int source = first; source <= last; ++source)
                m_sourceToProxy[size_t(source)] = -1;
            std::erase_if(
                m_proxyToSource, [this](int row) { return m_sourceToProxy[size_t(row)] < 0; });
            rebuildSourceToProxy();
        });
        return;
    }
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        beginRemoveRows({}, block->first, block->second);
        for (int row = block->first; row <= block->second; ++row)
            m_sourceToProxy[size_t(m_proxyToSource[size_t(row)])] = -1;
        m_proxyToSource.erase(
            m_proxyToSource.begin() + block->first, m_proxyToSource.begin() + block->second + 1);
        rebuildSourceToProxy(size_t(block->first));
        endRemoveRows();
    }
}

// No entry of m_proxyToSource lies between first and last any more, so lowering those above is
// enough: with rows 2 to 3 removed, table row 5 becomes 3. View rows stay the same, so no signal
// is sent.
void ProxySortModel::onRowsRemoved(int first, int last)
{
    const int removed = last - first + 1;
    m_sourceToProxy.erase(m_sourceToProxy.begin() + first, m_sourceToProxy.begin() + last + 1);
    if (sorted())
        m_keys.erase(m_keys.begin() + first, m_keys.begin() + last + 1);
    for (int &source : m_proxyToSource) {
        if (source > last)
            source -= removed;
    }
}

// Moves the mapping and the keys to the table's new numbering before placing anything. With two
// rows inserted at 3, the old table row 3 becomes 5; left at 3, it would be compared by a new
// row's key.
void ProxySortModel::onRowsInserted(int first, int last)
{
    const int inserted = last - first + 1;
    for (int &source : m_proxyToSource) {
        if (source >= first)
            source += inserted;
    }
    m_sourceToProxy.insert(m_sourceToProxy.begin() + first, size_t(inserted), -1);
    if (sorted()) {
        m_keys.insert(m_keys.begin() + first, size_t(inserted), Key {});
        for (int row = first; row <= last; ++row)
            m_keys[size_t(row)] = keyOf(row);
        rankTexts();
    }
    std::vector<int> entering;
    for (int row = first; row <= last; ++row) {
        if (filterAcceptsRow(row))
            entering.push_back(row);
    }
    sortRows(entering);
    const auto byOrder = [this](int a, int b) { return less(a, b); };
    // Each new row's place among the rows shown, grouped by place.
    std::vector<std::pair<int, std::vector<int>>> blocks;
    // entering is sorted, so the places found never go down and rows for one place follow each
    // other; checking the last block is enough.
    for (const int row : entering) {
        const int at
            = int(std::lower_bound(m_proxyToSource.begin(), m_proxyToSource.end(), row, byOrder)
                - m_proxyToSource.begin());
        if (blocks.empty() || blocks.back().first != at)
            blocks.emplace_back(at, std::vector<int> {});
        blocks.back().second.push_back(row);
    }
    if (blocks.size() > kMaxBlocks) {
        changeLayout(QAbstractItemModel::NoLayoutChangeHint, [&] {
            std::vector<int> merged;
            merged.reserve(m_proxyToSource.size() + entering.size());
            std::merge(m_proxyToSource.begin(), m_proxyToSource.end(), entering.begin(),
                entering.end(), std::back_inserter(merged), byOrder);
            m_proxyToSource = std::move(merged);
            rebuildSourceToProxy();
        });
        return;
    }
    // The places were found before any insertion, so the last block goes first: with blocks at 2
    // and 5, inserting at 5 leaves place 2 correct.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        const int at = block->first;
        beginInsertRows({}, at, at + int(block->second.size()) - 1);
        m_proxyToSource.insert(
            m_proxyToSource.begin() + at, block->second.begin(), block->second.end());
        rebuildSourceToProxy(size_t(at));
        endInsertRows();
    }
}

} // namespace korvel
