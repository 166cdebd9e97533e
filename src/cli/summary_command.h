#pragma once

#include "cli/command_line.h"
#include "lists/run_statistics.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace korvel::cli {

// The widest bar of the delay histogram on a terminal, in columns.
inline constexpr int kDelayBarWidth = 40;

// The delay histogram, a line per bucket. On a terminal each bucket's label is followed by a bar
// of block characters, the largest bucket's barWidth columns long and the others in proportion
// to within an eighth of a column, then its count; otherwise by a tab and its count.
QString delayHistogram(
    const std::array<int, kDelayBucketCount> &delays, bool terminal, int barWidth = kDelayBarWidth);

// The figures as text: aligned sections under headings on a terminal; otherwise a line per
// figure of tab-separated fields ("status\ttimeout\t3"), for scripts to cut.
QString summaryText(const RunStatistics &stats, bool terminal, int barWidth = kDelayBarWidth);

// The figures as one JSON object on one line, ending in a newline.
QByteArray summaryJson(const RunStatistics &stats);

// Reads the inputs and writes their figures to standard output. Returns the exit status.
int runSummary(const SummaryOptions &options);

} // namespace korvel::cli
