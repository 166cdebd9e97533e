#pragma once

#include "lists/proxy_record.h"

#include <QHash>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace korvel {

inline constexpr int kCheckStatusCount = int(CheckStatus::Invalid) + 1;
inline constexpr int kAnonymityCount = int(Anonymity::Elite) + 1;

// The delay histogram's buckets, by the delay column's value: [0, 50), [50, 100), …, [5000, ∞).
// Fixed edges, so that a bucket keeps its meaning from one tick to the next and between runs.
inline constexpr std::array<int, 9> kDelayBucketFloors { 0, 50, 100, 200, 300, 500, 1000, 2000,
    5000 };
inline constexpr int kDelayBucketCount = int(kDelayBucketFloors.size());
// The bucket a delay falls in.
int delayBucketOf(int delayMs);
// "0–50 ms", …, "≥5000 ms".
QString delayBucketLabel(int bucket);

// How many countries the statistics name; the rest are left out.
inline constexpr int kTopCountryCount = 10;

// What a set of rows adds up to. Protocols, anonymity, countries and delays count the working
// rows only (a check found them working, or an archive told their delay), as the charts and the
// summary show them.
struct RunStatistics {
    int rows = 0;
    int works = 0;
    std::array<int, kCheckStatusCount> statuses {};
    std::array<int, kProtocolCount> protocols {};
    std::array<int, kAnonymityCount> anonymity {};
    // Most working rows first, then by name; at most kTopCountryCount.
    std::vector<std::pair<QString, int>> countries;
    std::array<int, kDelayBucketCount> delays {};
    // Each target site a working row was asked for, by name, with the rows that reached it.
    std::vector<std::pair<QString, int>> targets;

    int status(CheckStatus s) const { return statuses[size_t(s)]; }
    friend bool operator==(const RunStatistics &, const RunStatistics &) = default;
};

// Adds rows up one at a time: the window over the rows its filter shows, the command line over
// the rows it reads.
class StatisticsCounter {
public:
    void add(const ProxyRecord &record);
    RunStatistics result() const;

private:
    RunStatistics m_stats;
    QHash<QString, int> m_countries;
    QHash<QString, int> m_targets;
};

} // namespace korvel
