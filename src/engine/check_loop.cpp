#include "engine/check_loop.h"

#include "engine/check_engine.h"
#include "engine/tls_proxy.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvel {

namespace {

constexpr int kMaxEvents = 256;
// The longest wait with nothing to do; libcurl's timers and every wake end it sooner.
constexpr int kIdleWaitMs = 1000;
constexpr int kStartsPerTurn = 16;
constexpr int kEndedPerTurn = 1024;
// A proxy answers a SOCKS greeting itself, within about one connect time. Once another protocol
// has answered, a greeting still unanswered after this many connect times (and the floor, for
// connects too quick to time) is taken as a protocol the proxy does not speak: HTTP proxies
// wait silently for a request line after bytes they do not understand. microsocks and dante
// answered every greeting of a burst of 1000 at once within 45 ms on loopback.
constexpr int kGreetingConnects = 4;
constexpr std::chrono::milliseconds kGreetingFloor { 50 };

} // namespace

struct CheckLoop::Check {
    quint64 serial = 0;
    CheckEntry entry;
    Location location;
    // Steps still under way: the probe, the lookup or resolution, a wait for another's lookup.
    int pendingSteps = 0;
    // Others with the same address wait for this check's lookup.
    bool publishes = false;
    std::array<std::unique_ptr<ProbeTransfer>, kProtocolCount> probes;
    ProbeOutcomes outcomes;
    // When greetings still unanswered count as protocols not spoken.
    std::optional<Clock::time_point> greetingDue;
    std::unique_ptr<LookupTransfer> lookup;
    std::unique_ptr<ResolveTransfer> resolve;
    // The whole check, the judge's request included, ends by this time.
    Clock::time_point deadline;
    // The judge's request through the first protocol that works, and what it found.
    std::unique_ptr<ProbeTransfer> judge;
    bool judgeAsked = false;
    JudgeFinding finding;
    PassCheck passes;
    std::unique_ptr<LookupTransfer> exitLookup;
    // The second look at a port that dropped a plain probe, and whether it spoke TLS.
    std::unique_ptr<ProbeTransfer> tlsLook;
    bool tlsLooked = false;
    bool speaksTls = false;
    // A connection that the proxy accepted was reset.
    bool reset = false;
    CheckSites sites;
};

CheckLoop::CheckLoop(CheckEngine &engine, int capacity)
    : m_engine(engine), m_capacity(capacity),
      m_targets(prepareTargets(engine.config().targets).value_or(std::vector<PreparedTarget> {}))
{
}

CheckLoop::~CheckLoop()
{
    join();
    dropAll();
    if (m_multi)
        curl_multi_cleanup(m_multi);
    if (m_share)
        curl_share_cleanup(m_share);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_epoll >= 0)
        close(m_epoll);
}

bool CheckLoop::setUp()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_multi = curl_multi_init();
    m_share = curl_share_init();
    if (m_epoll < 0 || m_wakeFd < 0 || !m_multi || !m_share)
        return false;
    // The TLS sessions of the HTTPS test server, so that a tunnel's handshake with it resumes one
    // instead of verifying its whole chain again; a tunnel to any other server cannot resume
    // them. Only this loop's thread uses the share, so it needs no lock.
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) != 0)
        return false;
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    return true;
}

bool CheckLoop::start()
{
    if (!setUp())
        return false;
    try {
        // When the thread cannot be created run never begins, so this loop does not call
        // loopEnded.
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void CheckLoop::join()
{
    // False for a thread never started or already joined, so join may be called again.
    if (m_thread.joinable())
        m_thread.join();
}

void CheckLoop::wake()
{
    if (m_wakeFd < 0)
        return;
    // An eventfd adds up what is written, so several wakes before the loop reads are seen as one.
    const quint64 one = 1;
    // A full counter already wakes the loop; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void CheckLoop::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_postLock);
        // Queued before the wake, so that the woken loop finds the task.
        m_posted.push_back(std::move(task));
    }
    wake();
}

// One turn per pass, until the run is aborted or this loop has no checks and may take no more.
void CheckLoop::run()
{
    epoll_event events[kMaxEvents];
    for (;;) {
        runPosted();
        // Looked at before refill, so that an aborted run starts nothing new.
        if (m_engine.aborted()) {
            dropAll();
            break;
        }
        refill();
        if (m_checks.empty() && !m_engine.mayTake())
            break;
        // On an error such as an interrupting signal ready is -1: the events are skipped and the
        // rest of the turn still runs.
        const int ready = epoll_wait(m_epoll, events, kMaxEvents, waitMs());
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wakeFd) {
                quint64 count = 0;
                // Sets the counter back to zero; otherwise the descriptor would stay readable and
                // every later wait would return at once.
                [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
                continue;
            }
            int action = 0;
            // A hang-up is passed on as readable, so that libcurl reads the end of the connection
            // itself.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
                action |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT)
                action |= CURL_CSELECT_OUT;
            if (events[i].events & EPOLLERR)
                action |= CURL_CSELECT_ERR;
            socketAction(fd, action);
        }
        if (m_deadline && Clock::now() >= *m_deadline) {
            // Cleared before the call, because libcurl may set a new time through onTimer during
            // it, and clearing afterwards would lose that one.
            m_deadline.reset();
            socketAction(CURL_SOCKET_TIMEOUT, 0);
        }
        // Replies are read before greetings are given up, so a probe that finished in this turn
        // keeps its real outcome.
        readFinished();
        endUnansweredGreetings();
    }
    m_engine.loopEnded();
}

void CheckLoop::runPosted()
{
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(m_postLock);
        // Swapped out so that the tasks run without the lock; a task may itself post, and that one
        // runs in the next turn.
        tasks.swap(m_posted);
    }
    for (const std::function<void()> &task : tasks)
        task();
}

void CheckLoop::refill()
{
    // A few at a time: a check is timed from its start, so the transfers started must be driven
    // before the next ones are prepared, or a loop's first thousand would wait for each other.
    // A row that names no proxy sends nothing and ends as it starts, so it takes no turn of its
    // own, only a bounded share of one.
    CheckEntry entry;
    int started = 0;
    int ended = 0;
    while (started < kStartsPerTurn && ended < kEndedPerTurn && int(m_checks.size()) < m_capacity
        && m_engine.take(entry)) {
        const quint64 serial = m_nextSerial;
        startCheck(std::move(entry));
        ++(m_checks.contains(serial) ? started : ended);
    }
    m_mayStartMore = started >= kStartsPerTurn || ended >= kEndedPerTurn;
}

void CheckLoop::startCheck(CheckEntry &&entry)
{
    auto owned = std::make_unique<Check>();
    Check &check = *owned;
    check.serial = m_nextSerial++;
    check.entry = std::move(entry);
    // The judge's request and the exit lookup get only what is left of this; the first steps are
    // started with the whole timeout.
    check.deadline = Clock::now() + m_engine.config().timeout;
    m_checks.emplace(check.serial, std::move(owned));
    startProbes(check);
    startLocation(check);
    // No step is under way, for example with an invalid address whose location was already known.
    // No event would ever end such a check, so it ends here.
    if (check.pendingSteps == 0)
        stepDone(check);
}

void CheckLoop::startProbes(Check &check)
{
    const CheckEngine::Config &config = m_engine.config();
    const CheckEntry &entry = check.entry;
    if (!entry.endpoint.namesProxy())
        return;
    const ProtocolSet protocols = protocolsToTry(config.protocols, entry.kind);
    for (const Protocol protocol : kAllProtocols) {
        if (!protocols.contains(protocol))
            continue;
        auto probe = std::make_unique<ProbeTransfer>();
        if (!probe->prepare(protocol, entry.endpoint, entry.login, config.site))
            continue;
        if (entry.kind == ProxyKind::Tls)
            speakTlsToProxy(*probe, config.site);
        probe->started();
        if (addTransfer(check, probe->easy.get()))
            check.probes[size_t(protocol)] = std::move(probe);
        else
            check.outcomes[size_t(protocol)] = ProbeOutcome { CheckStatus::Timeout, 0, {} };
    }
}

void CheckLoop::startLocation(Check &check)
{
    const CheckEngine::Config &config = m_engine.config();
    const QString &address = check.entry.address;
    if (config.location.serviceHost) {
        const QString host = config.location.serviceHost(address);
        const quint64 serial = check.serial;
        const LocationCache::Claim claim = m_engine.locations().claim(
            address, check.location, [this, serial](const Location &location) {
                post([this, serial, location] { onLocationKnown(serial, location); });
            });
        if (claim == LocationCache::Claim::Known)
            return;
        if (claim == LocationCache::Claim::Pending) {
            ++check.pendingSteps;
            return;
        }
        check.publishes = claim == LocationCache::Claim::First;
        auto lookup = std::make_unique<LookupTransfer>();
        if (lookup->prepare(address, check.entry.endpoint.ip, host, config.timeout)
            && addTransfer(check, lookup->easy.get())) {
            check.lookup = std::move(lookup);
        } else if (check.publishes) {
            m_engine.locations().publish(address, check.location);
        }
        return;
    }
    if (!config.location.lookup)
        return;
    if (const std::optional<IpAddress> &literal = check.entry.endpoint.ip) {
        locate(check, *literal);
        return;
    }
    auto resolve = std::make_unique<ResolveTransfer>();
    if (resolve->prepare(check.entry.endpoint, config.timeout)
        && addTransfer(check, resolve->easy.get()))
        check.resolve = std::move(resolve);
}

bool CheckLoop::addTransfer(Check &check, CURL *easy)
{
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &check);
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    ++check.pendingSteps;
    return true;
}

// Runs on the loop's thread, as a task posted by the listener in startLocation.
void CheckLoop::onLocationKnown(quint64 serial, const Location &location)
{
    const auto found = m_checks.find(serial);
    if (found == m_checks.end())
        return;
    found->second->location = location;
    stepDone(*found->second);
}

void CheckLoop::readFinished()
{
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        // Copied before the handle is removed, since libcurl's message is not valid after that.
        const CURLcode code = message->data.result;
        Check *check = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &check);
        // Must come before transferDone, which destroys the transfer that owns the handle.
        curl_multi_remove_handle(m_multi, easy);
        if (check)
            transferDone(*check, easy, code);
    }
}

void CheckLoop::locate(Check &check, const IpAddress &address)
{
    if (std::optional<Location> found = m_engine.config().location.lookup(address))
        check.location = std::move(*found);
}

void CheckLoop::probeDone(Check &check, ProbeTransfer &probe, ProbeOutcome outcome)
{
    const bool answered = outcome.answered();
    if (outcome.status == CheckStatus::Refused && probe.connectTime())
        check.reset = true;
    if (!check.tlsLooked && check.entry.kind != ProxyKind::Tls && mayBeTlsPort(probe, outcome))
        lookForTls(check);
    check.outcomes[size_t(probe.protocol)] = std::move(outcome);
    check.sites.probeTimes[size_t(probe.protocol)] = transferTimesOf(probe.easy.get());
    if (answered && !check.greetingDue) {
        const auto connect = probe.connectTime().value_or(std::chrono::microseconds::zero());
        const auto wait = std::max<std::chrono::microseconds>(
            kGreetingFloor, connect * (kGreetingConnects + 1));
        check.greetingDue = std::max(
            Clock::now(), probe.start + std::chrono::duration_cast<Clock::duration>(wait));
        m_greetings.emplace(*check.greetingDue, check.serial);
    }
    check.probes[size_t(probe.protocol)].reset();
    askJudgeWhenDue(check);
    askSitesWhenDue(check);
}

void CheckLoop::askSitesWhenDue(Check &check)
{
    ProtocolSet working;
    ProtocolSet probing;
    for (const Protocol protocol : kAllProtocols) {
        if (check.probes[size_t(protocol)])
            probing.insert(protocol);
        const std::optional<ProbeOutcome> &outcome = check.outcomes[size_t(protocol)];
        if (outcome && outcome->status == CheckStatus::Works)
            working.insert(protocol);
    }
    const CheckEngine::Config &config = m_engine.config();
    const CheckEntry &entry = check.entry;
    askSites(check.sites, m_targets, config.speedUrl, working, probing,
        { entry.endpoint, entry.login, entry.kind == ProxyKind::Tls }, config.site, timeLeft(check),
        [this, &check](CURL *easy) { return addTransfer(check, easy); });
}

void CheckLoop::askJudgeWhenDue(Check &check)
{
    if (check.judgeAsked)
        return;
    ProtocolSet underWay;
    for (const Protocol protocol : kAllProtocols) {
        if (check.probes[size_t(protocol)])
            underWay.insert(protocol);
    }
    if (const std::optional<Protocol> protocol = judgeProtocol(underWay, check.outcomes))
        askJudge(check, *protocol);
}

void CheckLoop::endUnansweredGreetings()
{
    const Clock::time_point now = Clock::now();
    // Ordered by time, so the first one not yet due ends the search.
    while (!m_greetings.empty() && m_greetings.begin()->first <= now) {
        const quint64 serial = m_greetings.begin()->second;
        m_greetings.erase(m_greetings.begin());
        const auto found = m_checks.find(serial);
        if (found == m_checks.end())
            continue;
        Check &check = *found->second;
        // Asked once before any probe is cut, so the outcomes written below do not affect it.
        const bool socksServer = speaksSocks(check);
        for (std::unique_ptr<ProbeTransfer> &probe : check.probes) {
            // A SOCKS server is slow to grant while it reaches the target; only a proxy that
            // never answered is cut.
            if (!probe || !probe->inHandshake() || socksServer)
                continue;
            // A probe cut short is never reported by curl_multi_info_read, so its handle is taken
            // out here.
            curl_multi_remove_handle(m_multi, probe->easy.get());
            probeDone(check, *probe, ProbeOutcome { CheckStatus::NotProxy, 0, {} });
            // The check may end here, and take the probes with it.
            if (check.pendingSteps == 1) {
                stepDone(check);
                break;
            }
            stepDone(check);
        }
    }
}

// True after an answered SOCKS4 or SOCKS5 probe, or when a SOCKS5 probe still under way has heard
// from the proxy.
bool CheckLoop::speaksSocks(const Check &check)
{
    for (const Protocol protocol : { Protocol::Socks4, Protocol::Socks5 }) {
        const std::optional<ProbeOutcome> &outcome = check.outcomes[size_t(protocol)];
        if (outcome && outcome->answered())
            return true;
    }
    // SOCKS4 has no greeting, its first reply being the grant; SOCKS5's greeting is answered
    // before the proxy reaches anything.
    const std::unique_ptr<ProbeTransfer> &socks5 = check.probes[size_t(Protocol::Socks5)];
    return socks5 && socks5->heardFromProxy();
}

std::chrono::milliseconds CheckLoop::timeLeft(const Check &check) const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(check.deadline - Clock::now());
    // At least 1 ms even past the deadline, since libcurl takes a timeout of 0 as no limit. With
    // 2.3 ms left the result is 3.
    return std::max(left, std::chrono::milliseconds(1));
}

void CheckLoop::askJudge(Check &check, Protocol protocol)
{
    const CheckEngine::Config &config = m_engine.config();
    if (config.site.judgeUrl.isEmpty())
        return;
    check.judgeAsked = true;
    askPasses(check, protocol);
    const CheckEntry &entry = check.entry;
    auto judge = std::make_unique<ProbeTransfer>();
    if (!judge->prepareJudge(
            protocol, entry.endpoint, entry.login, config.site, newJudgeToken(), timeLeft(check)))
        return;
    if (entry.kind == ProxyKind::Tls)
        speakTlsToProxy(*judge, config.site);
    if (addTransfer(check, judge->easy.get()))
        check.judge = std::move(judge);
}

void CheckLoop::askPasses(Check &check, Protocol protocol)
{
    const CheckEngine::Config &config = m_engine.config();
    if (!config.site.passes)
        return;
    const CheckEntry &entry = check.entry;
    for (const PassRequest request : kPassRequests) {
        auto transfer = std::make_unique<ProbeTransfer>();
        if (!transfer->prepareJudge(protocol, entry.endpoint, entry.login, config.site,
                newJudgeToken(), timeLeft(check)))
            continue;
        if (entry.kind == ProxyKind::Tls)
            speakTlsToProxy(*transfer, config.site);
        carryPassItems(*transfer, request);
        if (addTransfer(check, transfer->easy.get()))
            check.passes.requests[size_t(request)] = std::move(transfer);
    }
}

void CheckLoop::lookForTls(Check &check)
{
    check.tlsLooked = true;
    auto look = std::make_unique<ProbeTransfer>();
    if (prepareTlsLook(*look, check.entry.endpoint, m_engine.config().site, timeLeft(check))
        && addTransfer(check, look->easy.get())) {
        look->started();
        check.tlsLook = std::move(look);
    }
}

void CheckLoop::tlsLookDone(Check &check)
{
    check.speaksTls = answeredTls(*check.tlsLook);
    check.tlsLook.reset();
    // A TLS port never answers a SOCKS greeting either: those still waiting are given up.
    if (check.speaksTls && !check.greetingDue) {
        check.greetingDue = Clock::now();
        m_greetings.emplace(*check.greetingDue, check.serial);
    }
}

void CheckLoop::judgeDone(Check &check, CURLcode code)
{
    const CheckEngine::Config &config = m_engine.config();
    check.finding = readJudgeReply(*check.judge, code, config.baseline);
    check.judge.reset();
    const std::optional<IpAddress> exit = parseIpLiteral(check.finding.exitIp);
    const std::optional<IpAddress> &own = check.entry.endpoint.ip;
    if (!exit || (own && *own == *exit))
        return;
    if (config.location.serviceHost) {
        auto lookup = std::make_unique<LookupTransfer>();
        if (lookup->prepare(check.finding.exitIp, exit,
                config.location.serviceHost(check.finding.exitIp), timeLeft(check))
            && addTransfer(check, lookup->easy.get()))
            check.exitLookup = std::move(lookup);
    } else if (config.location.lookup) {
        if (std::optional<Location> found = config.location.lookup(*exit))
            check.finding.exitLocation = std::move(*found);
    }
}

void CheckLoop::transferDone(Check &check, CURL *easy, CURLcode code)
{
    if (check.judge && check.judge->easy.get() == easy) {
        judgeDone(check, code);
        stepDone(check);
        return;
    }
    if (check.tlsLook && check.tlsLook->easy.get() == easy) {
        tlsLookDone(check);
        stepDone(check);
        return;
    }
    if (check.passes.transferDone(easy, code)) {
        stepDone(check);
        return;
    }
    if (check.exitLookup && check.exitLookup->easy.get() == easy) {
        check.exitLookup->finish(code, check.finding.exitLocation);
        check.exitLookup.reset();
        stepDone(check);
        return;
    }
    if (siteTransferDone(check.sites, m_targets, easy, code)) {
        stepDone(check);
        return;
    }
    for (std::unique_ptr<ProbeTransfer> &probe : check.probes) {
        if (probe && probe->easy.get() == easy) {
            probeDone(check, *probe, probe->finish(code));
            stepDone(check);
            return;
        }
    }
    if (check.lookup && check.lookup->easy.get() == easy) {
        check.lookup->finish(code, check.location);
        check.lookup.reset();
        if (check.publishes)
            m_engine.locations().publish(check.entry.address, check.location);
    } else if (check.resolve && check.resolve->easy.get() == easy) {
        if (const std::optional<IpAddress> address = check.resolve->address())
            locate(check, *address);
        check.resolve.reset();
    }
    stepDone(check);
}

void CheckLoop::stepDone(Check &check)
{
    if (check.pendingSteps > 0 && --check.pendingSteps > 0)
        return;
    RowResult finished { check.entry.id, {} };
    CheckResult &result = finished.result;
    result.location = std::move(check.location);
    // Given a copy: the timings below are those of the probe the delay came from.
    combineOutcomes(check.outcomes, check.speaksTls, std::move(check.finding), result);
    applySites(std::move(check.sites), timedProtocol(check.outcomes, result), result);
    result.passes = check.passes.report;
    const CheckEntry entry = std::move(check.entry);
    const bool again = mayHaveBeenPassing(result, check.reset) && tryAgain(entry);
    m_checks.erase(check.serial);
    if (!again) {
        result.tries = quint8(std::min(entry.tries + 1, 255));
        m_engine.deliver(std::move(finished));
    }
    m_engine.release(entry);
}

bool CheckLoop::tryAgain(const CheckEntry &entry)
{
    if (entry.tries >= m_engine.config().retries)
        return false;
    CheckEntry again = entry;
    ++again.tries;
    return m_engine.retryLater(std::move(again));
}

void CheckLoop::dropAll()
{
    for (auto &[serial, check] : m_checks) {
        for (const std::unique_ptr<ProbeTransfer> &probe : check->probes) {
            if (probe)
                curl_multi_remove_handle(m_multi, probe->easy.get());
        }
        for (CURL *easy : siteHandles(check->sites))
            curl_multi_remove_handle(m_multi, easy);
        for (CURL *easy : { check->lookup ? check->lookup->easy.get() : nullptr,
                 check->resolve ? check->resolve->easy.get() : nullptr,
                 check->judge ? check->judge->easy.get() : nullptr,
                 check->exitLookup ? check->exitLookup->easy.get() : nullptr,
                 check->tlsLook ? check->tlsLook->easy.get() : nullptr }) {
            if (easy)
                curl_multi_remove_handle(m_multi, easy);
        }
        for (CURL *easy : check->passes.handles())
            curl_multi_remove_handle(m_multi, easy);
        m_engine.release(check->entry);
    }
    m_checks.clear();
    m_greetings.clear();
}

int CheckLoop::waitMs() const
{
    if (m_mayStartMore)
        return 0;
    std::optional<Clock::time_point> next = m_deadline;
    if (!m_greetings.empty() && (!next || m_greetings.begin()->first < *next))
        next = m_greetings.begin()->first;
    if (!next)
        return kIdleWaitMs;
    const auto left = *next - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<qint64>(ms, kIdleWaitMs));
}

void CheckLoop::socketAction(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
}

int CheckLoop::onSocket(CURL *, curl_socket_t socket, int what, void *user, void *socketData)
{
    auto *loop = static_cast<CheckLoop *>(user);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->m_epoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event {};
    event.data.fd = socket;
    if (what & CURL_POLL_IN)
        event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT)
        event.events |= EPOLLOUT;
    // socketData is null until curl_multi_assign below has marked the socket, so null means it is
    // new to epoll.
    const int first = socketData ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(loop->m_epoll, first, socket, &event) != 0) {
        // The mark and epoll can disagree, since closing a descriptor drops its registration and
        // its number can be used again; the other operation is then tried.
        const int second = first == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        epoll_ctl(loop->m_epoll, second, socket, &event);
    }
    // Only a mark that the socket has been added; the pointer is tested for null and not used
    // otherwise.
    if (!socketData)
        curl_multi_assign(loop->m_multi, socket, loop);
    return 0;
}

// Only notes the time, and run makes the call to libcurl later. A negative timeout means no timer,
// and 0 is due at once.
int CheckLoop::onTimer(CURLM *, long timeoutMs, void *user)
{
    auto *loop = static_cast<CheckLoop *>(user);
    if (timeoutMs < 0)
        loop->m_deadline.reset();
    else
        loop->m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

} // namespace korvel
