#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace korvel {

// Ends transfers in flight at once. Each transfer registers its wait while it runs; trigger()
// sets the flag and wakes every registered wait, so no transfer sleeps out its poll interval.
class AbortSignal {
public:
    AbortSignal() = default;
    AbortSignal(const AbortSignal &) = delete;
    AbortSignal &operator=(const AbortSignal &) = delete;

    void trigger();
    void reset() { m_triggered.store(false); }
    bool triggered() const { return m_triggered.load(); }

    // For the transfer code: a libcurl multi handle that waits on behalf of one transfer.
    void attach(void *multi) const;
    void detach(void *multi) const;

private:
    std::atomic<bool> m_triggered { false };
    mutable std::mutex m_lock;
    mutable std::vector<void *> m_waits;
};

} // namespace korvel
