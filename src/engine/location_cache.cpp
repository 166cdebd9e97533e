/*
 * Lets the checks of a run share one lookup per repeated address. reset comes first with the run's
 * addresses; claim then tells each caller whether to look up, copy or wait, and publish stores the
 * answer and passes it to those waiting. One mutex guards the entries.
 */
#include "engine/location_cache.h"

namespace korvel {

void LocationCache::reset(const std::vector<QString> &addresses)
{
    // Counted before the lock is taken. Addresses met once get no entry, which claim reports as
    // Alone.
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

LocationCache::Claim LocationCache::claim(const QString &address, Location &location, Waiter waiter)
{
    const std::lock_guard lock(m_lock);
    const auto found = m_entries.find(address);
    if (found == m_entries.end())
        return Claim::Alone;
    // Tested before claimed, which stays set after publishing.
    if (found->known) {
        location = found->location;
        return Claim::Known;
    }
    if (found->claimed) {
        found->waiters.push_back(std::move(waiter));
        return Claim::Pending;
    }
    found->claimed = true;
    return Claim::First;
}

void LocationCache::publish(const QString &address, const Location &location)
{
    std::vector<Waiter> waiters;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_entries.find(address);
        if (found == m_entries.end())
            return;
        found->known = true;
        found->location = location;
        // Taken under the lock but called after its release, so a waiter may use the cache again
        // without deadlock.
        waiters.swap(found->waiters);
    }
    for (const Waiter &waiter : waiters)
        waiter(location);
}

} // namespace korvel
