#pragma once

#include "table/io_result.h"
#include "table/proxy_record.h"

#include <QByteArrayView>

class QIODevice;

namespace korvel {

class ProxyTable;

// One proxy a line: "address:port", split at the first colon with nothing trimmed, or, when the
// whole line reads so, "scheme://host:port", "scheme://user:pass@host:port" (user and password
// percent-encoded), "user:pass@host:port" or "host:port:user:pass", each with an IPv6 host in
// brackets if need be. Bytes are UTF-8; an ASCII list round-trips byte for byte.
namespace TextList {

// Appends one row per line after the existing rows. On a read error the rows read so far stay.
IoResult importFrom(QIODevice &device, ProxyTable &table);
// Writes every row as a line in the form it was read in, with CR LF; the result columns are not
// written. A row that no line could carry without losing its scheme or login fails the write.
IoResult exportTo(QIODevice &device, const ProxyTable &table);
// The row one line names, its line end already taken off.
ProxyRecord rowOfLine(QByteArrayView line);

} // namespace TextList
} // namespace korvel
