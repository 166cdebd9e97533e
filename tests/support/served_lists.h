#pragma once

// Lists as the tests of fetched lists serve and compare them: rows named "address:port".
#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"

#include <QBuffer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::test {

// "address:port" of each row, in the table's order.
inline QStringList rowsOf(const ProxyList &table)
{
    QStringList rows;
    for (int row = 0; row < table.count(); ++row)
        rows.append(table.record(row)->address + u':' + table.record(row)->port);
    return rows;
}

// The rows written as a list of the format, as a server sends it.
inline std::string listBytes(ListFormat format, const QStringList &rows)
{
    ProxyList table;
    std::vector<ProxyRecord> records;
    for (const QString &row : rows)
        records.emplace_back(row.section(u':', 0, 0), row.section(u':', 1));
    table.appendRecords(std::move(records));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeList(buffer, format, table).ok);
    return buffer.data().toStdString();
}

} // namespace korvel::test
