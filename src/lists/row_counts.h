#pragma once

#include "lists/proxy_record.h"

#include <vector>

namespace korvel {

class ProxyList;

// How the rows of a list stand after the checks so far.
struct RowCounts {
    int total = 0;
    // Found working, or an archive told its delay: as the view's filter has it.
    int works = 0;
    int failed = 0;
    int untested = 0;
    friend bool operator==(const RowCounts &, const RowCounts &) = default;
};

// One pass over the rows, reading only each row's status: cheap enough for every tick.
RowCounts countRows(const ProxyList &list);

// The rows whose last check failed, top row first.
std::vector<RowId> failedRowIds(const ProxyList &list);

} // namespace korvel
