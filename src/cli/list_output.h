#pragma once

#include "cli/command_line.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace korvel {
class ProxyList;
class ProxyRecord;
} // namespace korvel

namespace korvel::cli {

// How rows are written to standard output.
struct OutputStyle {
    OutputFormat format = OutputFormat::Tsv;
    // On a terminal, control characters of the cells are shown as U+FFFD, so that a list from
    // elsewhere cannot drive the terminal with escape sequences, and passwords as "***".
    bool terminal = false;
};

// The format that Automatic stands for.
OutputFormat resolvedFormat(OutputFormat format, bool terminal);

// Writes every row in the style; false when the device refused a write.
bool writeRows(QIODevice &device, const ProxyList &table, const OutputStyle &style);

// Line by line, for the formats whose rows each stand on a line of their own: TSV, CSV and JSON
// lines. The aligned table's widths depend on every row, so TSV stands in for it and for
// Automatic. The header line of TSV or CSV; JSON lines have none.
void appendHeaderLine(QByteArray &out, const OutputStyle &style);
// The row's line. TSV holds the six columns, the status and the protocols; a text list the line
// that names the row; CSV and JSON lines are those of the list files,
// with every field of the record: after the six, delay_ms and response_ms (the numbers of a
// check that got an answer, empty or null for any other row), then the status, the protocols,
// their times and the declaration.
void appendRowLine(QByteArray &out, const ProxyRecord &record, const OutputStyle &style);

// Says on standard error that the archive at the path will not hold all of the table.
void warnIfArchiveLoses(const QString &path, const ProxyList &table);

// The columns a terminal needs for the text: two for East Asian wide characters, none for
// combining marks.
int displayWidth(QStringView text);

} // namespace korvel::cli
