#pragma once

#include "engine/check_steps.h"
#include "engine/judge_step.h"
#include "engine/location_cache.h"
#include "engine/pass_step.h"
#include "engine/target_step.h"
#include "location/location.h"

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvel {

class CheckEngine;
struct CheckEntry;

// One loop thread: a curl multi handle driven through epoll (libcurl's socket interface), with
// up to capacity checks in flight. Each check is a probe per protocol and its location steps side
// by side; it ends when the last of them is over.
class CheckLoop {
public:
    CheckLoop(CheckEngine &engine, int capacity);
    ~CheckLoop();
    CheckLoop(const CheckLoop &) = delete;
    CheckLoop &operator=(const CheckLoop &) = delete;

    // False when the loop's handles or its thread could not be had.
    bool start();
    void join();
    // Makes the loop look at the run's state again (stop, abort, entries) at once.
    void wake();
    // Runs the task on the loop's thread, soon.
    void post(std::function<void()> task);

private:
    struct Check;

    bool setUp();
    void run();
    void runPosted();
    void refill();
    void startCheck(CheckEntry &&entry);
    void startProbes(Check &check);
    void startLocation(Check &check);
    void probeDone(Check &check, ProbeTransfer &probe, ProbeOutcome outcome);
    void endUnansweredGreetings();
    static bool speaksSocks(const Check &check);
    std::chrono::milliseconds timeLeft(const Check &check) const;
    void askJudgeWhenDue(Check &check);
    void askJudge(Check &check, Protocol protocol);
    void judgeDone(Check &check, CURLcode code);
    // The pass-through check's requests, beside the judge's, through the same protocol.
    void askPasses(Check &check, Protocol protocol);
    void lookForTls(Check &check);
    void tlsLookDone(Check &check);
    // The target sites and the speed page, each once the protocol it goes through is known.
    void askSitesWhenDue(Check &check);
    bool addTransfer(Check &check, CURL *easy);
    // The offline lookup, at once on this thread.
    void locate(Check &check, const IpAddress &address);
    void onLocationKnown(quint64 serial, const Location &location);
    void readFinished();
    void transferDone(Check &check, CURL *easy, CURLcode code);
    void stepDone(Check &check);
    bool tryAgain(const CheckEntry &entry);
    void dropAll();
    int waitMs() const;
    void socketAction(curl_socket_t socket, int events);

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *user, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *user);

    CheckEngine &m_engine;
    const int m_capacity;
    int m_epoll = -1;
    int m_wakeFd = -1;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    std::optional<Clock::time_point> m_deadline;
    // This loop's own copy: a compiled pattern is not shared between threads.
    const std::vector<PreparedTarget> m_targets;
    quint64 m_nextSerial = 1;
    // The last refill stopped at its share of a turn, with room and entries perhaps left.
    bool m_mayStartMore = false;
    std::unordered_map<quint64, std::unique_ptr<Check>> m_checks;
    // Checks by the time their unanswered SOCKS greetings are given up.
    std::multimap<Clock::time_point, quint64> m_greetings;

    std::mutex m_postLock;
    std::vector<std::function<void()>> m_posted;

    std::thread m_thread;
};

} // namespace korvel
