#include "table/proxy_filter.h"

#include "lists/proxy_list.h"

#include <QHash>

#include <algorithm>

namespace korvel {

namespace {

bool statusMatches(ProxyFilter::Status wanted, CheckStatus status)
{
    switch (wanted) {
    case ProxyFilter::Status::All:
        return true;
    case ProxyFilter::Status::Works:
        return isWorking(status);
    case ProxyFilter::Status::Failed:
        return isFailed(status);
    case ProxyFilter::Status::NotChecked:
        return status == CheckStatus::NotChecked;
    }
    return true;
}

bool textMatches(const QString &text, const ProxyRecord &record)
{
    const Location &location = record.result().location;
    for (const QString *field : { &record.address, &record.port, &location.country,
             &location.province, &location.city, &location.isp }) {
        if (field->contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool ProxyFilter::matches(const ProxyRecord &record) const
{
    // The cheap criteria first: a million rows are filtered at every tick of a run.
    const CheckResult &result = record.result();
    if (!statusMatches(status, result.status))
        return false;
    if (maxDelayMs && (!result.delayMs || *result.delayMs > *maxDelayMs))
        return false;
    if (protocol && !result.protocols.contains(*protocol))
        return false;
    if (anonymity && result.anonymity != *anonymity)
        return false;
    if (!country.isEmpty() && result.location.country != country)
        return false;
    if (!reachedTarget(result.targets, target))
        return false;
    return text.isEmpty() || textMatches(text, record);
}

std::vector<std::pair<QString, int>> countryCounts(const ProxyList &table)
{
    QHash<QString, int> counts;
    for (int row = 0; row < table.count(); ++row) {
        const QString &country = table.record(row)->result().location.country;
        if (!country.isEmpty())
            ++counts[country];
    }
    std::vector<std::pair<QString, int>> list;
    list.reserve(size_t(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        list.emplace_back(it.key(), it.value());
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return list;
}

} // namespace korvel
