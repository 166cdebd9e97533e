#pragma once

#include "engine/run_records.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace korvel {

// The locations of the addresses that occur more than once in a run, so that each distinct
// address is looked up once: the first worker to meet it asks the service, the others copy
// what it found, waiting for it when the lookup is still under way.
class LocationCache {
public:
    enum class Claim {
        // The address occurs once: look it up, nothing to share.
        Alone,
        // The caller looks it up and must publish() what it found.
        First,
        // The location is filled in already.
        Known,
        // Another worker is looking it up: wait() for it.
        Pending,
    };

    // Forgets the last run and notes which of these addresses repeat.
    void reset(const std::vector<QString> &addresses);

    Claim claim(const QString &address, RowResult &result);
    void publish(const QString &address, const RowResult &result);
    // Blocks until the first worker has published, then fills the location in.
    void wait(const QString &address, RowResult &result);

private:
    struct Entry {
        bool claimed = false;
        bool known = false;
        QString country;
        QString province;
        QString city;
        QString isp;
    };

    static void copy(const Entry &entry, RowResult &result);

    std::mutex m_lock;
    std::condition_variable m_published;
    QHash<QString, Entry> m_entries;
};

} // namespace korvel
