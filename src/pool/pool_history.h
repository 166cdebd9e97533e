#pragma once

#include "pool/pool_store.h"

#include <algorithm>
#include <optional>
#include <vector>

// The figures of the pool's entries, as every store computes them from its history; inline, so
// that a store's listing costs what it did before there was more than one store.
namespace korvel::pool_figures {

inline constexpr qint64 kHourMs = 3600 * 1000;
inline constexpr qint64 kDayMs = 24 * kHourMs;
inline constexpr qint64 kWeekMs = 7 * kDayMs;

// One proxy's checks over the retained week.
struct Figures {
    int hourChecks = 0, hourWorked = 0;
    int dayChecks = 0, dayWorked = 0;
    int weekChecks = 0, weekWorked = 0;
    std::vector<int> delays;

    void add(qint64 ageMs, bool ok, std::optional<int> delayMs)
    {
        weekChecks += 1;
        weekWorked += ok;
        if (ageMs < kDayMs) {
            dayChecks += 1;
            dayWorked += ok;
        }
        if (ageMs < kHourMs) {
            hourChecks += 1;
            hourWorked += ok;
        }
        if (ok && delayMs)
            delays.push_back(*delayMs);
    }
};

inline std::optional<double> share(int worked, int checks)
{
    if (checks == 0)
        return std::nullopt;
    return double(worked) / checks;
}

inline std::optional<int> median(std::vector<int> &values)
{
    if (values.empty())
        return std::nullopt;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + qsizetype(middle), values.end());
    const int upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    const int lower = *std::max_element(values.begin(), values.begin() + qsizetype(middle));
    return int((qint64(lower) + upper) / 2);
}

inline void applyFigures(PoolEntry &entry, Figures &figures)
{
    entry.uptimeHour = share(figures.hourWorked, figures.hourChecks);
    entry.uptimeDay = share(figures.dayWorked, figures.dayChecks);
    entry.uptimeWeek = share(figures.weekWorked, figures.weekChecks);
    entry.medianDelayMs = median(figures.delays);
}

// Best first: uptime over the day, then the median delay; proxies without them last.
inline bool betterThan(const PoolEntry &a, const PoolEntry &b)
{
    if (a.uptimeDay != b.uptimeDay) {
        if (!a.uptimeDay || !b.uptimeDay)
            return a.uptimeDay.has_value();
        return *a.uptimeDay > *b.uptimeDay;
    }
    if (a.medianDelayMs != b.medianDelayMs) {
        if (!a.medianDelayMs || !b.medianDelayMs)
            return a.medianDelayMs.has_value();
        return *a.medianDelayMs < *b.medianDelayMs;
    }
    return a.id < b.id;
}

// Gives each entry (in the order of ids) its figures (in the same order), drops those under
// the query's least uptime and puts the rest best first.
template<typename FiguresById>
void finishEntries(std::vector<PoolEntry> &chosen, FiguresById &figures, const PoolQuery &query)
{
    auto next = figures.begin();
    for (PoolEntry &entry : chosen) {
        while (next != figures.end() && next->first < entry.id)
            ++next;
        if (next != figures.end() && next->first == entry.id)
            applyFigures(entry, next->second);
    }
    if (query.minUptime) {
        const double least = *query.minUptime;
        std::erase_if(chosen, [least](const PoolEntry &entry) {
            return !entry.uptimeDay || *entry.uptimeDay < least;
        });
    }
    std::sort(chosen.begin(), chosen.end(), betterThan);
}

} // namespace korvel::pool_figures
