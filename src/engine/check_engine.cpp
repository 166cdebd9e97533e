#include "engine/check_engine.h"

#include "engine/check_loop.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace korvel {

namespace {

// One loop thread keeps this many checks busy before another is worth its thread.
constexpr int kChecksPerLoop = 32;

// Names one user at one proxy however the proxy's address was written; empty for an entry
// without a login. Different users at one proxy (a gateway's sessions) are checked side by side.
QString loginKeyOf(const CheckEntry &entry)
{
    if (!entry.login)
        return {};
    const QString &host = entry.endpoint.host;
    return (host.isEmpty() ? entry.address : host) + u'|' + entry.port + u'|' + entry.login->user;
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

int loopCountFor(int inFlight)
{
    // Rounds up: 32 checks want one loop, 33 want two.
    const int wanted = (std::max(inFlight, 1) + kChecksPerLoop - 1) / kChecksPerLoop;
    return std::clamp(wanted, 1, usableCores());
}

CheckEngine::CheckEngine(
    std::vector<CheckEntry> entries, Config config, std::function<void()> ended)
    : m_config(std::move(config)), m_ended(std::move(ended)), m_pending(std::move(entries)),
      m_feedOpen(bool(m_config.wantsMore))
{
    if (m_config.location.serviceHost) {
        std::vector<QString> addresses;
        addresses.reserve(m_pending.size());
        for (const CheckEntry &entry : m_pending)
            addresses.push_back(entry.address);
        m_locations.reset(addresses);
    }
    std::reverse(m_pending.begin(), m_pending.end());
    m_drained.store(nothingToTake());
}

CheckEngine::~CheckEngine()
{
    abort();
}

bool CheckEngine::start()
{
    const int inFlight = std::max(m_config.inFlight, 1);
    // A fed run's later entries need loops of their own.
    const int known = m_feedOpen ? inFlight : int(m_pending.size());
    const int count = std::min(loopCountFor(inFlight), std::max(known, 1));
    const int capacity = (inFlight + count - 1) / count;
    for (int i = 0; i < count; ++i)
        m_loops.push_back(std::make_unique<CheckLoop>(*this, capacity));
    // Counted before any starts, so that a loop that ends at once cannot look like the last.
    m_running.store(count + 1);
    int started = 0;
    for (const std::unique_ptr<CheckLoop> &loop : m_loops) {
        if (loop->start())
            ++started;
        else
            m_running.fetch_sub(1);
    }
    if (started == 0) {
        m_running.store(0);
        return false;
    }
    loopEnded();
    return true;
}

void CheckEngine::stop()
{
    m_continue.store(false);
    wakeAll();
}

void CheckEngine::abort()
{
    m_continue.store(false);
    m_aborted.store(true);
    wakeAll();
    join();
}

void CheckEngine::join()
{
    for (const std::unique_ptr<CheckLoop> &loop : m_loops)
        loop->join();
}

void CheckEngine::wakeAll()
{
    for (const std::unique_ptr<CheckLoop> &loop : m_loops)
        loop->wake();
}

ResultBatch CheckEngine::takeResults()
{
    ResultBatch taken;
    const std::lock_guard lock(m_resultsLock);
    taken.swap(m_results);
    return taken;
}

bool CheckEngine::take(CheckEntry &entry)
{
    bool taken = false;
    bool drained = false;
    bool askMore = false;
    {
        const std::lock_guard lock(m_lock);
        taken = takeLocked(entry);
        drained = taken && nothingToTake();
        askMore = askForMore();
    }
    if (askMore)
        m_config.wantsMore();
    if (drained) {
        // Loops that wait for a free slot have nothing left to wait for.
        m_drained.store(true);
        wakeAll();
    }
    return taken;
}

bool CheckEngine::takeLocked(CheckEntry &entry)
{
    if (!m_continue.load() || m_inFlight >= m_config.inFlight)
        return false;
    for (;;) {
        if (m_pending.empty() && m_waiting == 0 && !m_retries.empty()) {
            m_pending.assign(m_retries.rbegin(), m_retries.rend());
            m_retries.clear();
        }
        if (m_pending.empty())
            return false;
        entry = std::move(m_pending.back());
        m_pending.pop_back();
        const QString key = loginKeyOf(entry);
        if (key.isEmpty() || mayStart(entry, key))
            break;
        m_logins[key].waiting.push_back(std::move(entry));
        ++m_waiting;
    }
    ++m_inFlight;
    return true;
}

bool CheckEngine::askForMore()
{
    if (!m_feedOpen || m_moreAsked || !m_continue.load()
        || int(m_pending.size()) >= m_config.inFlight)
        return false;
    m_moreAsked = true;
    return true;
}

void CheckEngine::append(std::vector<CheckEntry> entries)
{
    {
        const std::lock_guard lock(m_lock);
        if (!m_continue.load())
            return;
        m_moreAsked = false;
        // Bottom entry first: the new entries go under those still to take.
        m_pending.insert(m_pending.begin(), std::make_move_iterator(entries.rbegin()),
            std::make_move_iterator(entries.rend()));
        m_drained.store(nothingToTake());
    }
    wakeAll();
}

void CheckEngine::closeFeed()
{
    bool drained = false;
    {
        const std::lock_guard lock(m_lock);
        m_feedOpen = false;
        drained = nothingToTake();
    }
    if (drained) {
        m_drained.store(true);
        wakeAll();
    }
}

bool CheckEngine::mayStart(const CheckEntry &entry, const QString &key)
{
    LoginsAt &at = m_logins[key];
    if (at.inFlight > 0 && at.login != entry.login)
        return false;
    at.login = entry.login;
    ++at.inFlight;
    return true;
}

bool CheckEngine::nothingToTake() const
{
    return m_pending.empty() && m_waiting == 0 && m_retries.empty() && !m_feedOpen;
}

bool CheckEngine::retryLater(CheckEntry entry)
{
    {
        const std::lock_guard lock(m_lock);
        if (!m_continue.load())
            return false;
        m_retries.push_back(std::move(entry));
        m_drained.store(false);
    }
    wakeAll();
    return true;
}

void CheckEngine::release(const CheckEntry &entry)
{
    bool resumed = false;
    {
        const std::lock_guard lock(m_lock);
        --m_inFlight;
        const QString key = loginKeyOf(entry);
        const auto found = key.isEmpty() ? m_logins.end() : m_logins.find(key);
        if (found == m_logins.end() || --found->second.inFlight > 0)
            return;
        // The next login at this proxy goes first, in list order.
        std::deque<CheckEntry> &waiting = found->second.waiting;
        resumed = !waiting.empty();
        while (!waiting.empty()) {
            m_pending.push_back(std::move(waiting.back()));
            waiting.pop_back();
            --m_waiting;
        }
        m_logins.erase(found);
    }
    if (resumed)
        wakeAll();
}

bool CheckEngine::mayTake() const
{
    return m_continue.load() && !m_drained.load() && !m_aborted.load();
}

void CheckEngine::deliver(RowResult &&result)
{
    const std::lock_guard lock(m_resultsLock);
    m_results.push_back(std::move(result));
}

void CheckEngine::loopEnded()
{
    // fetch_sub returns the value before the subtraction, so one thread alone sees 1.
    if (m_running.fetch_sub(1) == 1 && m_ended)
        m_ended();
}

} // namespace korvel
