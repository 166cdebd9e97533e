#include "lists/run_statistics.h"

#include <algorithm>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace korvel {

int delayBucketOf(int delayMs)
{
    const auto above = std::upper_bound(
        kDelayBucketFloors.begin(), kDelayBucketFloors.end(), std::max(delayMs, 0));
    return int(above - kDelayBucketFloors.begin()) - 1;
}

QString delayBucketLabel(int bucket)
{
    const int floor = kDelayBucketFloors[size_t(bucket)];
    if (bucket + 1 == kDelayBucketCount)
        return u"≥%1 ms"_s.arg(floor);
    return u"%1–%2 ms"_s.arg(floor).arg(kDelayBucketFloors[size_t(bucket) + 1]);
}

void StatisticsCounter::add(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    ++m_stats.rows;
    ++m_stats.statuses[size_t(result.status)];
    if (!isWorking(result.status))
        return;
    ++m_stats.works;
    for (const Protocol p : kAllProtocols) {
        if (result.protocols.contains(p))
            ++m_stats.protocols[size_t(p)];
    }
    ++m_stats.anonymity[size_t(result.anonymity)];
    if (!result.location.country.isEmpty())
        ++m_countries[result.location.country];
    if (result.delayMs)
        ++m_stats.delays[size_t(delayBucketOf(*result.delayMs))];
    for (const TargetResult &target : result.targets)
        m_targets[target.name] += target.verdict == TargetVerdict::Reached;
}

RunStatistics StatisticsCounter::result() const
{
    RunStatistics stats = m_stats;
    stats.countries.reserve(size_t(m_countries.size()));
    for (auto it = m_countries.cbegin(); it != m_countries.cend(); ++it)
        stats.countries.emplace_back(it.key(), it.value());
    const auto byCount = [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    const size_t kept = std::min(stats.countries.size(), size_t(kTopCountryCount));
    std::partial_sort(stats.countries.begin(), stats.countries.begin() + std::ptrdiff_t(kept),
        stats.countries.end(), byCount);
    stats.countries.resize(kept);
    for (auto it = m_targets.cbegin(); it != m_targets.cend(); ++it)
        stats.targets.emplace_back(it.key(), it.value());
    std::sort(stats.targets.begin(), stats.targets.end());
    return stats;
}

} // namespace korvel
