#pragma once

#include "lists/run_statistics.h"

#include <QJsonObject>
#include <QString>

namespace korvel {

// A status by its code, with "not_checked" and "answered" for the two that the list formats
// write without one.
QString statisticsStatusKey(CheckStatus status);
// An anonymity by its code, "unknown" when no judge told.
QString statisticsAnonymityKey(Anonymity anonymity);

// The figures as one object: {"rows", "works", "statuses" (only those that occur), "protocols",
// "anonymity" (unknown last), "countries": [{"country", "count"}], "delays": [{"from_ms",
// "to_ms" (null for the last), "count"}]}.
QJsonObject statisticsJson(const RunStatistics &stats);

} // namespace korvel
