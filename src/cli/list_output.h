#pragma once

#include "cli/command_line.h"

#include <QString>

class QIODevice;

namespace korvel {
class ProxyTable;
}

namespace korvel::cli {

// How rows are written to standard output.
struct OutputStyle {
    OutputFormat format = OutputFormat::Tsv;
    // On a terminal, control characters of the cells are shown as U+FFFD, so that a list from
    // elsewhere cannot drive the terminal with escape sequences.
    bool terminal = false;
};

// The format that Automatic stands for.
OutputFormat resolvedFormat(OutputFormat format, bool terminal);

// Writes every row in the style; false when the device refused a write.
bool writeRows(QIODevice &device, const ProxyTable &table, const OutputStyle &style);

// The columns a terminal needs for the text: two for East Asian wide characters, none for
// combining marks.
int displayWidth(QStringView text);

} // namespace korvel::cli
