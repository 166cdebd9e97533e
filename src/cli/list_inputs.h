#pragma once

#include "lists/io_result.h"
#include "lists/proxy_record.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace korvel {
class ProxyList;
}

namespace korvel::cli {

// A list that could not be read, with the name to show for it.
struct InputFailure {
    QString name;
    QString cause;
};

// How the rows of an input are taken.
struct InputReading {
    // Only the rows that name a proxy, once each, mended where spaces or a note keep them from
    // it (readLeniently()); what was left out is said on standard error.
    bool lenient = false;
    // An input none of whose rows names a proxy (a text that is no list, a CSV file without an
    // address column) fails.
    bool proxiesRequired = false;
};

// What became of one input's rows.
struct RowsTaken {
    // Set when the input fails.
    QString failure;
    // What a lenient reading left out or mended, for standard error; empty when nothing.
    QString note;
};
// A text list's rows are its lines: "-", a .txt name or one of no known extension.
bool readsAsTextLines(const QString &input);
RowsTaken takeRows(std::vector<ProxyRecord> &rows, const InputReading &reading, bool textLines);

// Appends the rows of every input to the table, in the order given: a name with the archive, CSV
// or JSON lines extension in that format, "-" and any other name as a text list; an http or
// https URL is downloaded and read by its path's extension alike. Stops at the first failure.
std::optional<InputFailure> readInputs(
    const QStringList &inputs, ProxyList &table, const InputReading &reading = {});

// The name of an input or output in messages; a URL without its login or query.
QString displayName(const QString &path);

} // namespace korvel::cli
