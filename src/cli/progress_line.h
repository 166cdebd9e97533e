#pragma once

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

} // namespace korvel::cli
