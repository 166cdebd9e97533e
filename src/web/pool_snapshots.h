#pragma once

#include "pool/pool_queries.h"
#include "web/pool_view.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel {

// The pool as the web server answers from it: read whole at start, then again in a thread of
// its own every period, so that a request never waits for a million proxies to be read and a
// watch on the same file keeps it current. Requests take the latest view; a view stays whole
// for as long as a request holds it.
class PoolSnapshots {
public:
    using Clock = std::function<qint64()>;

    // Reads the pool once; nothing, with the reason in *error, when it cannot be read.
    static std::unique_ptr<PoolSnapshots> open(
        const QString &path, std::chrono::milliseconds period, PoolError *error, Clock clock = {});
    ~PoolSnapshots();
    PoolSnapshots(const PoolSnapshots &) = delete;
    PoolSnapshots &operator=(const PoolSnapshots &) = delete;

    std::shared_ptr<const PoolView> current() const;
    // A connection of the caller's thread, for the questions about one proxy.
    PoolReader &reader() { return *m_reader; }
    qint64 now() const { return m_clock(); }

private:
    PoolSnapshots(QString path, std::chrono::milliseconds period, Clock clock);
    void refreshLoop();

    QString m_path;
    std::chrono::milliseconds m_period;
    Clock m_clock;
    std::unique_ptr<PoolReader> m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::shared_ptr<const PoolView> m_view;
    std::thread m_thread;
};

} // namespace korvel
