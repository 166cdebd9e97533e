#pragma once

#include <QByteArray>

namespace korvel {

struct PoolEntry;

// The fields of a pool's proxy after the list files' ones, in CSV and JSON.
inline constexpr const char *kPoolFieldNames[] = { "uptime_hour", "uptime_day", "uptime_week",
    "median_delay_ms", "first_seen", "last_seen", "last_checked", "checks" };

// Appends the entry's figures, each after a comma: CSV cells (empty for none), or JSON members
// (null for none; uptimes as percentages, times as ISO 8601 in UTC).
void appendPoolFigures(QByteArray &out, const PoolEntry &entry, bool json);

// A share (0 to 1) as a percentage with one decimal, as the pool's uptimes are written.
QByteArray poolPercent(double share);

// A time of the pool as ISO 8601 in UTC, to the second.
QByteArray poolTime(qint64 ms);

} // namespace korvel
