#pragma once

#include "engine/check_run.h"

#include <QString>

#include <chrono>

namespace korvel::cli {

struct ProgressCounts {
    qint64 done = 0;
    qint64 total = 0;
    // Checks that found a working proxy.
    qint64 working = 0;
    std::chrono::milliseconds elapsed { 0 };
};

// "  42%  4200/10000  working 1234  350/s  left 0:12": the rate and the time left once
// something is done.
QString progressLine(const ProgressCounts &counts);

// "checked 1000 of 1000: 412 working, 588 failed in 0:12", once a run is over: every check
// done either found a working proxy or failed, and the time is the run's, to the nearest
// second.
QString summaryLine(const ProgressCounts &counts);

ProgressCounts progressCounts(const RunCounts &run, std::chrono::milliseconds elapsed);

// The progress line on a terminal's standard error, redrawn in place at every tick.
class ProgressDisplay {
public:
    void update(const RunCounts &run, std::chrono::milliseconds elapsed);
    // Wipes the line, so that rows or messages written to the same terminal do not land inside
    // it.
    void clear();
    // Ends the line, so that what follows starts on a line of its own.
    void breakLine();

private:
    bool m_shown = false;
};

} // namespace korvel::cli
