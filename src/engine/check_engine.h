#pragma once

#include "engine/check_run.h"
#include "engine/check_steps.h"
#include "engine/judge_step.h"
#include "engine/location_cache.h"
#include "engine/location_source.h"
#include "engine/site_target.h"
#include "lists/proxy_record.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace korvel {

class CheckLoop;

// What the loops of one run share.
struct CheckEngineConfig {
    // Checks in flight at most, over all loops.
    int inFlight = 10;
    std::chrono::milliseconds timeout { 3000 };
    ProbeSite site;
    ProtocolSet protocols = ProtocolSet::all();
    LocationSource location;
    // What reaches the judge directly; without it anonymity stays unknown.
    std::optional<JudgeBaseline> baseline;
    // Further tries for a proxy that timed out or reset the connection.
    int retries = 0;
    // Set for a run that is given more entries while it runs (append()): called on a loop's
    // thread, no lock held, when the entries left to take fall below the in-flight limit, once
    // until the next append() or closeFeed(). Loops wait for entries until closeFeed().
    std::function<void()> wantsMore;
    // The sites each working proxy is also asked for, and the speed page's URL (empty: none).
    std::vector<SiteTarget> targets;
    QByteArray speedUrl;
};

// The shared side of a run: the entries still to take, the limit on checks in flight, the
// finished results, and the loop threads that drive the checks.
class CheckEngine {
public:
    using Config = CheckEngineConfig;

    // ended is called on the thread of the last loop to end, once every result is delivered.
    CheckEngine(std::vector<CheckEntry> entries, Config config, std::function<void()> ended);
    // Aborts and joins.
    ~CheckEngine();
    CheckEngine(const CheckEngine &) = delete;
    CheckEngine &operator=(const CheckEngine &) = delete;

    // Starts the loops, top entry first; false when not one loop thread could be started.
    bool start();
    // No entry is taken from now on; the checks in flight finish.
    void stop();
    // Ends the checks in flight at once, delivering nothing more, and joins every loop.
    void abort();
    ResultBatch takeResults();
    // From any thread: entries taken after those given so far, in their order. Nothing once the
    // run is stopping.
    void append(std::vector<CheckEntry> entries);
    // No entry is appended from now on: the run ends once the entries given are checked.
    void closeFeed();

    // For the loops.
    const Config &config() const { return m_config; }
    LocationCache &locations() { return m_locations; }
    bool take(CheckEntry &entry);
    // The check of the entry is over.
    void release(const CheckEntry &entry);
    // The entry is taken again once every entry not yet tried has been taken; false when the
    // run is stopping and takes nothing more.
    bool retryLater(CheckEntry entry);
    bool mayTake() const;
    bool aborted() const { return m_aborted.load(); }
    void deliver(RowResult &&result);
    void loopEnded();

private:
    // The checks in flight with one user's login at one proxy, and the entries that wait for
    // them.
    struct LoginsAt {
        std::optional<ProxyLogin> login;
        int inFlight = 0;
        std::deque<CheckEntry> waiting;
    };

    void wakeAll();
    void join();
    // False when another password of the entry's user is being tried at its proxy; the entry
    // then waits.
    bool mayStart(const CheckEntry &entry, const QString &key);
    bool nothingToTake() const;
    bool takeLocked(CheckEntry &entry);
    // Whether wantsMore is to be called now; under the lock.
    bool askForMore();

    const Config m_config;
    std::function<void()> m_ended;

    std::mutex m_lock;
    // Bottom entry first: loops take from the back.
    std::vector<CheckEntry> m_pending;
    // Entries to try again, in the order their tries ended.
    std::vector<CheckEntry> m_retries;
    // By proxy and user: a proxy that checks logins may keep the outcome of a user's pending
    // check and give it to another check of that user asked at the same time, whatever its
    // password, so two passwords of one user never meet at one proxy.
    std::unordered_map<QString, LoginsAt> m_logins;
    int m_waiting = 0;
    int m_inFlight = 0;
    bool m_feedOpen = false;
    bool m_moreAsked = false;
    std::atomic<bool> m_drained { false };
    std::atomic<bool> m_continue { true };
    std::atomic<bool> m_aborted { false };

    std::mutex m_resultsLock;
    ResultBatch m_results;

    LocationCache m_locations;
    std::vector<std::unique_ptr<CheckLoop>> m_loops;
    std::atomic<int> m_running { 0 };
};

// How many loop threads a run with this many checks in flight uses: one for every few dozen
// checks, at most one for each core the process may run on.
int loopCountFor(int inFlight);

} // namespace korvel
