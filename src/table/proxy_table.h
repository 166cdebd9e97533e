#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvel {

// Stable identity of a row: given when the row is inserted and never reused, so that a late
// result still finds its own row after rows above it were inserted or deleted.
using RowId = quint64;

enum Column : int {
    ColAddress = 0,
    ColPort = 1,
    ColCountry = 2,
    ColProvince = 3,
    ColCity = 4,
    ColDelay = 5,
    ColumnCount = 6,
};

// The delay text of a proxy that gave no answer; Clear timeouts removes rows holding exactly this.
QString timeoutText();

// The result cells of one row (country, province, city, delay), addressed by the row's id.
struct RowCells {
    RowId id = 0;
    QString country;
    QString province;
    QString city;
    QString delay;
};

// The one store of proxies and results: six text cells per row.
class ProxyTable : public QAbstractTableModel {
    Q_OBJECT

public:
    using Cells = std::array<QString, ColumnCount>;

    explicit ProxyTable(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int count() const { return int(m_rows.size()); }
    // Both return the index of the new row, which has only its address cell set.
    int appendRow(const QString &address);
    int insertProxyRow(int index, const QString &address);
    // Inserts whole rows at one position with a single notification.
    void insertRows(int index, std::span<const Cells> rows);
    void insertRows(int index, std::vector<Cells> &&rows);
    void appendRows(std::span<const Cells> rows) { insertRows(count(), rows); }
    void appendRows(std::vector<Cells> &&rows) { insertRows(count(), std::move(rows)); }
    // Makes room for this many more rows, so that a large load grows the store once.
    void reserve(int extraRows);

    // A row outside 0..count-1 changes nothing / yields empty text.
    void setCell(int row, int column, const QString &text);
    QString cell(int row, int column) const;
    const Cells *rowCells(int row) const;
    void deleteRow(int row);
    void clear();

    // Brackets bulk changes so that attached views are told once, at the end. Nests.
    void beginBulkChange();
    void endBulkChange();

    // Removes every row whose delay cell is exactly the timeout text, in one pass.
    // Returns the number of rows removed.
    int clearTimeouts();

    RowId rowId(int row) const;
    // The current index of the row with this id, or -1 when the row is gone.
    int indexOf(RowId id) const;

    // Writes result cells to the rows named by id; results for deleted rows are skipped.
    // Views get one ranged change. Returns how many rows were written.
    int setResults(std::span<const RowCells> results);

private:
    struct Row {
        RowId id;
        Cells cells;
    };

    RowId nextId() { return m_nextId++; }
    void structureChanged() { m_indexValid = false; }
    void rebuildIndex() const;
    bool inBulk() const { return m_bulkDepth > 0; }

    std::vector<Row> m_rows;
    RowId m_nextId = 1;
    int m_bulkDepth = 0;
    // id -> index, rebuilt lazily after inserts and deletes; plain result updates keep it valid.
    mutable std::unordered_map<RowId, int> m_index;
    mutable bool m_indexValid = true;
};

} // namespace korvel
