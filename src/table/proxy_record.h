#pragma once

#include "location/location.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvel {

// Stable identity of a row: given when the row is inserted and never reused, so that a late
// result still finds its own row after rows above it were inserted or deleted.
using RowId = quint64;

enum class CheckStatus : quint8 {
    NotChecked,
    // Some HTTP reply came back through the proxy.
    Answered,
    // No reply within the time-out, or none at all.
    TimedOut,
};

// What one check of a proxy found.
struct CheckResult {
    CheckStatus status = CheckStatus::NotChecked;
    // Half the time until the reply's status line and headers, rounded down: the delay column.
    std::optional<int> delayMs;
    // The whole time until the reply's headers.
    std::optional<int> responseMs;
    Location location;

    friend bool operator==(const CheckResult &, const CheckResult &) = default;
};

// One row of the proxy table.
struct ProxyRecord {
    RowId id = 0;
    // Both exactly as they were read.
    QString address;
    QString port;
    CheckResult result;
    // A delay cell of an archive that holds no result Korvel writes (another tool's text): shown
    // and saved as it stands until the row is checked.
    QString delayNote;
};

// A finished check, addressed to its row.
struct RowResult {
    RowId id = 0;
    CheckResult result;
};
using ResultBatch = std::vector<RowResult>;

} // namespace korvel
