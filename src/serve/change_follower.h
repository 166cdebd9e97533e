#pragma once

#include "pool/pool_store.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace korvel {

// How long a follower lets the notices of one burst gather before it re-reads.
struct ChangeTiming {
    std::chrono::milliseconds quiet { 250 };
    std::chrono::milliseconds atMost { 1000 };
};

// Re-reads the working set soon after the pool says checks changed it. A notice waits for the
// notices that follow it, so that a round writing its results in ticks costs one re-read, not
// one a tick: the re-read comes once the notices pause for quiet, or atMost after the first, and
// no sooner after the last re-read than four times as long as that took.
class ChangeFollower {
public:
    // reread is called from the follower's own thread.
    ChangeFollower(std::unique_ptr<PoolChanges> changes, std::function<void()> reread,
        ChangeTiming timing = {});
    // Stops the thread, within a fraction of a second.
    ~ChangeFollower();
    ChangeFollower(const ChangeFollower &) = delete;
    ChangeFollower &operator=(const ChangeFollower &) = delete;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void waitForThePause();
    void restUntil(Clock::time_point end);

    std::unique_ptr<PoolChanges> m_changes;
    std::function<void()> m_reread;
    ChangeTiming m_timing;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

} // namespace korvel
