#pragma once

#include <QString>

#include <chrono>

namespace korvel::cli {

struct ProgressCounts {
    qint64 done = 0;
    qint64 total = 0;
    qint64 reachable = 0;
    std::chrono::milliseconds elapsed { 0 };
};

// "  42%  4200/10000  reachable 1234  350/s  left 0:12": the rate and the time left once
// something is done.
QString progressLine(const ProgressCounts &counts);

} // namespace korvel::cli
