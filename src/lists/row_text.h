#pragma once

#include "lists/io_result.h"
#include "lists/proxy_record.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

namespace korvel {

class ProxyTable;

// Copies of the rows with these ids, in this order; ids of rows gone are skipped.
std::vector<ProxyRecord> recordsOf(const ProxyTable &table, std::span<const RowId> ids);

// The rows as a text list, one proxy a line in the form it was read in (CR LF).
IoResult proxyLines(const ProxyTable &table, std::span<const RowId> ids, QByteArray &text);

// The rows as tab-separated cells of these columns under a header line of their titles, one
// row a line (LF). Tabs and line breaks inside a cell become spaces, so that every cell stays
// in its place.
QString tableText(
    const ProxyTable &table, std::span<const RowId> ids, std::span<const int> columns);

// Appends the proxies of a text list, read as from a text file.
IoResult appendProxyLines(const QByteArray &text, ProxyTable &table);

} // namespace korvel
