#include "serve/change_follower.h"

namespace korvel {

namespace {

// How long one wait lasts: the thread looks for the end this often.
constexpr std::chrono::milliseconds kPoll { 200 };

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
    while (!m_stopping) {
        if (!m_changes->wait(kPoll))
            continue;
        waitForThePause();
        if (!m_stopping)
            m_reread();
    }
}

void ChangeFollower::waitForThePause()
{
    const auto first = std::chrono::steady_clock::now();
    while (!m_stopping && std::chrono::steady_clock::now() - first < m_timing.atMost
        && m_changes->wait(m_timing.quiet)) { }
}

} // namespace korvel
