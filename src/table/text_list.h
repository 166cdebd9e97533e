#pragma once

#include "table/io_result.h"

class QIODevice;

namespace korvel {

class ProxyTable;

// Plain "address:port" lines. Bytes are UTF-8; an ASCII list round-trips byte for byte.
namespace TextList {

// Appends one row per line after the existing rows. On a read error the rows read so far stay.
IoResult importFrom(QIODevice &device, ProxyTable &table);
// Writes "address:port" and CR LF for every row; the result columns are not written.
IoResult exportTo(QIODevice &device, const ProxyTable &table);

} // namespace TextList
} // namespace korvel
