#pragma once

#include "lists/io_result.h"
#include "lists/proxy_record.h"

#include <QByteArrayView>

#include <optional>
#include <span>

class QIODevice;

namespace korvel {

class ProxyList;

// One proxy a line: "address:port", split at the first colon with nothing trimmed, or, when the
// whole line reads so, "scheme://host:port", "scheme://user:pass@host:port" (user and password
// percent-encoded), "user:pass@host:port" or "host:port:user:pass", each with an IPv6 host in
// brackets if need be. Bytes are UTF-8; an ASCII list round-trips byte for byte.
namespace TextList {

// Appends one row per line after the existing rows. On a read error the rows read so far stay.
IoResult importFrom(QIODevice &device, ProxyList &list);
// How a row with no address is written.
enum class EmptyAddress {
    // ":port", as the window saves every row.
    WithColon,
    // The port alone when it holds no colon: the line such a row came from ("# my list",
    // "1.2.3.4 8080", an empty line) comes back as it was.
    AsRead,
};

// Writes every row as a line in the form it was read in, with CR LF; the result columns are not
// written. A row that no line could carry without losing its scheme or login fails the write.
IoResult exportTo(
    QIODevice &device, const ProxyList &list, EmptyAddress empty = EmptyAddress::WithColon);
IoResult exportTo(QIODevice &device, std::span<const ProxyRecord> records,
    EmptyAddress empty = EmptyAddress::WithColon);
// The line that names the row as it was read, without its line end; nothing for a row that no
// line could carry without losing its scheme or login.
std::optional<QByteArray> lineOf(
    const ProxyRecord &record, EmptyAddress empty = EmptyAddress::WithColon);
// The row one line names, its line end already taken off.
ProxyRecord rowOfLine(QByteArrayView line);

} // namespace TextList
} // namespace korvel
