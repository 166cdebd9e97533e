#pragma once

#include "table/proxy_table.h"

#include <QString>

namespace korvel {

// One proxy waiting to be checked: taken from the table when the run starts.
struct PendingEntry {
    QString address;
    QString port;
    int row = -1;
    RowId id = 0;
};

// What the checks found for one entry; the tick writes it into the row with that id.
struct RowResult {
    int row = -1;
    RowId id = 0;
    QString country;
    QString province;
    QString city;
    QString isp;
    QString delay;
};

} // namespace korvel
