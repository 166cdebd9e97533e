#pragma once

#include "lists/io_result.h"

#include <QByteArray>

class QIODevice;

namespace korvel {

class ProxyList;
class ProxyRecord;

// A CSV file (RFC 4180, UTF-8, CR LF) with a header row naming the columns: every field of a row,
// so that a list goes through it without loss (see ListField). A cell that a spreadsheet would
// run as a formula is written after an apostrophe, which reading takes off again.
namespace CsvList {

// Appends the file's rows after the existing rows. Columns are found by the header's names:
// unknown ones are ignored, missing ones are empty. On damage the rows before it stay.
IoResult importFrom(QIODevice &device, ProxyList &list);
IoResult exportTo(QIODevice &device, const ProxyList &list);

// The header line and a row's line, for output written a row at a time.
void appendHeader(QByteArray &out);
void appendRow(QByteArray &out, const ProxyRecord &record);

} // namespace CsvList
} // namespace korvel
