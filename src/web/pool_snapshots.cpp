#include "web/pool_snapshots.h"

#include <QDateTime>

namespace korvel {

PoolSnapshots::PoolSnapshots(QString path, std::chrono::milliseconds period, Clock clock)
    : m_path(std::move(path)), m_period(period), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

std::unique_ptr<PoolSnapshots> PoolSnapshots::open(
    const QString &path, std::chrono::milliseconds period, PoolError *error, Clock clock)
{
    std::unique_ptr<PoolSnapshots> snapshots(new PoolSnapshots(path, period, std::move(clock)));
    snapshots->m_reader = PoolReader::open(path, error);
    if (!snapshots->m_reader)
        return nullptr;
    std::optional<PoolState> state = snapshots->m_reader->state(snapshots->now());
    if (!state) {
        if (error)
            *error = snapshots->m_reader->lastError();
        return nullptr;
    }
    snapshots->m_view = std::make_shared<const PoolView>(std::move(*state));
    snapshots->m_thread = std::thread([raw = snapshots.get()] { raw->refreshLoop(); });
    return snapshots;
}

PoolSnapshots::~PoolSnapshots()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<const PoolView> PoolSnapshots::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_view;
}

void PoolSnapshots::refreshLoop()
{
    // A connection of this thread's own: one connection serves one thread at a time.
    std::unique_ptr<PoolReader> reader = PoolReader::open(m_path, nullptr);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, m_period, [this] { return m_stopping; }))
                return;
        }
        if (!reader)
            reader = PoolReader::open(m_path, nullptr);
        // A reading that fails leaves the last view in place; its age shows in the metrics.
        std::optional<PoolState> state = reader ? reader->state(now()) : std::nullopt;
        if (!state)
            continue;
        // The view is built outside the lock; requests keep the old one meanwhile.
        auto view = std::make_shared<const PoolView>(std::move(*state));
        // The old view, a million proxies perhaps, is freed after the lock is let go.
        std::shared_ptr<const PoolView> old;
        const std::lock_guard lock(m_mutex);
        old = std::exchange(m_view, std::move(view));
    }
}

} // namespace korvel
