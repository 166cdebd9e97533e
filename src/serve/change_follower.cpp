#include "serve/change_follower.h"

#include <algorithm>

namespace korvel {

namespace {

// How long one wait lasts: the thread looks for the end this often.
constexpr std::chrono::milliseconds kPoll { 200 };
// A re-read is followed by a rest of this many times its length, so that reading a large pool
// takes the server's time a fifth of the time at most, however busy the checkers.
constexpr int kRestPerRead = 4;

} // namespace

ChangeFollower::ChangeFollower(
    std::unique_ptr<PoolChanges> changes, std::function<void()> reread, ChangeTiming timing)
    : m_changes(std::move(changes)), m_reread(std::move(reread)), m_timing(timing),
      m_thread([this] { run(); })
{
}

ChangeFollower::~ChangeFollower()
{
    m_stopping = true;
    m_thread.join();
}

void ChangeFollower::run()
{
    Clock::duration lastRead {};
    Clock::time_point readEnded;
    while (!m_stopping) {
        if (!m_changes->wait(kPoll))
            continue;
        waitForThePause();
        restUntil(readEnded + kRestPerRead * lastRead);
        if (m_stopping)
            return;
        const Clock::time_point start = Clock::now();
        m_reread();
        readEnded = Clock::now();
        lastRead = readEnded - start;
    }
}

void ChangeFollower::restUntil(Clock::time_point end)
{
    while (!m_stopping && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, end - Clock::now()));
}

void ChangeFollower::waitForThePause()
{
    const Clock::time_point first = Clock::now();
    while (!m_stopping && Clock::now() - first < m_timing.atMost
        && m_changes->wait(m_timing.quiet)) { }
}

} // namespace korvel
