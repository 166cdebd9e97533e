#pragma once

#include "lists/io_result.h"
#include "lists/proxy_record.h"

#include <QByteArray>

#include <span>
#include <vector>

namespace korvel {

class ProxyList;

// Copies of the rows with these ids, in this order; ids of rows gone are skipped.
std::vector<ProxyRecord> recordsOf(const ProxyList &list, std::span<const RowId> ids);

// The rows as a text list, one proxy a line in the form it was read in (CR LF).
IoResult proxyLines(const ProxyList &list, std::span<const RowId> ids, QByteArray &text);

// Appends the proxies of a text list, read as from a text file.
IoResult appendProxyLines(const QByteArray &text, ProxyList &list);

} // namespace korvel
