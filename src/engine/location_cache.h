#pragma once

#include "location/location.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace korvel {

// The locations of the addresses that occur more than once in a run, so that each distinct
// address is looked up once: the first check to meet it asks the service, the others copy what
// it found, or are told when the lookup is still under way. Nobody waits on a lock for a lookup.
class LocationCache {
public:
    enum class Claim {
        // The address occurs once: look it up, nothing to share.
        Alone,
        // The caller looks it up and must publish() what it found.
        First,
        // The location is filled in already.
        Known,
        // Another check is looking it up: the waiter will be called with what it finds.
        Pending,
    };
    using Waiter = std::function<void(const Location &)>;

    // Forgets the last run and notes which of these addresses repeat.
    void reset(const std::vector<QString> &addresses);

    // On Pending, waiter is kept and called on the publishing thread.
    Claim claim(const QString &address, Location &location, Waiter waiter);
    void publish(const QString &address, const Location &location);

private:
    struct Entry {
        bool claimed = false;
        bool known = false;
        Location location;
        std::vector<Waiter> waiters;
    };

    std::mutex m_lock;
    QHash<QString, Entry> m_entries;
};

} // namespace korvel
