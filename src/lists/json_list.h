#pragma once

#include "lists/io_result.h"

#include <QByteArray>

class QIODevice;

namespace korvel {

class ProxyList;
class ProxyRecord;

// JSON lines (UTF-8, one object a line, LF): the fields of a CSV file by the same names, with
// numbers as numbers or null, the protocols as an array of names and their times as one object,
// "protocol_ms", so that a list goes through them without loss.
namespace JsonList {

// Appends the file's rows after the existing rows. Blank lines are skipped; unknown keys are
// ignored and missing ones are empty. On damage the rows before it stay.
IoResult importFrom(QIODevice &device, ProxyList &list);
IoResult exportTo(QIODevice &device, const ProxyList &list);

// A row's line, for output written a row at a time.
void appendRow(QByteArray &out, const ProxyRecord &record);

} // namespace JsonList
} // namespace korvel
