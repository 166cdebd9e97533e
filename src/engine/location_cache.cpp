#include "engine/location_cache.h"

namespace korvel {

void LocationCache::reset(const std::vector<QString> &addresses)
{
    QHash<QString, int> seen;
    seen.reserve(qsizetype(addresses.size()));
    for (const QString &address : addresses)
        ++seen[address];
    const std::lock_guard lock(m_lock);
    m_entries.clear();
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > 1)
            m_entries.insert(it.key(), Entry {});
    }
}

LocationCache::Claim LocationCache::claim(const QString &address, RowResult &result)
{
    const std::lock_guard lock(m_lock);
    const auto found = m_entries.find(address);
    if (found == m_entries.end())
        return Claim::Alone;
    if (found->known) {
        copy(*found, result);
        return Claim::Known;
    }
    if (found->claimed)
        return Claim::Pending;
    found->claimed = true;
    return Claim::First;
}

void LocationCache::publish(const QString &address, const RowResult &result)
{
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_entries.find(address);
        if (found == m_entries.end())
            return;
        *found = Entry { true, true, result.country, result.province, result.city, result.isp };
    }
    m_published.notify_all();
}

void LocationCache::wait(const QString &address, RowResult &result)
{
    std::unique_lock lock(m_lock);
    const auto found = m_entries.constFind(address);
    if (found == m_entries.cend())
        return;
    m_published.wait(lock, [this, &address] { return m_entries.value(address).known; });
    copy(m_entries.value(address), result);
}

void LocationCache::copy(const Entry &entry, RowResult &result)
{
    result.country = entry.country;
    result.province = entry.province;
    result.city = entry.city;
    result.isp = entry.isp;
}

} // namespace korvel
