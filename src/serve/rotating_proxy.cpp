/*
 * Serves SOCKS5 and HTTP clients on one port and carries each connection through one of a changing
 * set of upstream proxies. A Loop accepts a client into a Session, reads its request and queues a
 * ConnectJob. A connector thread checks the destination, opens an UpstreamTunnel and queues a
 * ConnectResult, and the loop thread then relays bytes both ways. Sessions are touched by their
 * loop thread only; the queues, the Admission counts and the upstream set are shared under locks.
 * Every Session ends in finish, which gives its place back.
 */
#include "serve/rotating_proxy.h"

#include "location/utf8.h"
#include "serve/proxy_request.h"
#include "serve/upstream_tunnel.h"

#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The size of one read, and the fill at which a relay buffer stops taking more. A buffer one byte
// short of it may still take a whole chunk, so relaying can bring it to 32767 bytes.
constexpr qint64 kChunk = 16 * 1024;
// Deadlines are looked at this often.
constexpr milliseconds kScanInterval { 100 };
// A connection that has its answer is read out for this long before it is closed, so that
// what it still sends does not turn the close into a reset that destroys the answer.
constexpr milliseconds kLinger { 2000 };
// A refused connection is given this long to show whether it speaks SOCKS or HTTP.
constexpr milliseconds kFirstBytesWait { 1000 };
// After the process ran out of descriptors, accepting waits this long before it tries again.
constexpr milliseconds kAcceptPause { 100 };
// Descriptors fittedMaxConnections leaves for everything that is not a client connection, such as
// the listener and each loop's epoll and eventfd.
constexpr long kSpareFiles = 64;
constexpr int kMostConnections = 16384;

// SOCKS5 (RFC 1928, RFC 1929).
constexpr char kSocksVersion = 0x05;
constexpr char kNoAuthentication = 0x00;
constexpr char kUserPassword = 0x02;
constexpr char kNoAcceptableMethod = char(0xff);
constexpr char kSocksConnect = 0x01;
// The second byte of the reply to a SOCKS request.
enum SocksReply : char {
    SocksSucceeded = 0x00,
    SocksGeneralFailure = 0x01,
    SocksNotAllowed = 0x02,
    SocksHostUnreachable = 0x04,
    SocksCommandNotSupported = 0x07,
    SocksAddressNotSupported = 0x08,
};

// Tags of the loop's own descriptors; a connection's are its id shifted left by one, with the
// low bit set for its upstream.
constexpr quint32 kIn = EPOLLIN;
constexpr quint32 kOut = EPOLLOUT;
// Session ids start at 1, so the first connection has the tags 2 for its client and 3 for its
// upstream, clear of these two.
constexpr quint64 kListenerTag = 0;
constexpr quint64 kWakeTag = 1;

QString peerText(const sockaddr_storage &address)
{
    const std::optional<IpAddress> ip = fromSockaddr(reinterpret_cast<const sockaddr *>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    return (ip ? urlHost(*ip) : u"?"_s) + u':' + QString::number(port);
}

QString statusText(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Refused:
        return u"refused"_s;
    case CheckStatus::Timeout:
        return u"timed out"_s;
    case CheckStatus::AuthRequired:
        return u"wants a login"_s;
    case CheckStatus::AuthFailed:
        return u"refused its login"_s;
    // BadGateway, and any status without wording of its own.
    default:
        return u"bad gateway"_s;
    }
}

// On the Http route the upstream forwards the request itself instead of opening a stream, and the
// log tells the two apart.
QString protocolLabel(Protocol route)
{
    return route == Protocol::Http ? u"http forward"_s : protocolName(route);
}

// A socket address for the listening address and port.
socklen_t listenAddress(const IpAddress &address, quint16 port, sockaddr_storage &storage)
{
    // Zeroed first, so fields not set below, such as the IPv6 scope and flow label, are 0.
    storage = {};
    if (address.isV4()) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // An IPv4 address sits in the last four of the sixteen bytes.
        std::memcpy(&v4->sin_addr, address.bytes.data() + 12, 4);
        return sizeof(sockaddr_in);
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// A request that may be sent again through another upstream when the first one closed
// without a byte of answer: nothing of it can have taken effect twice.
bool isRetriable(const ProxyRequest &request)
{
    // The request must have no body as well: body bytes are dropped once they are sent, so they
    // could not be sent a second time.
    static const QByteArrayView kIdempotent[] { "GET", "HEAD", "OPTIONS" };
    return request.bodyLength == 0
        && std::find(std::begin(kIdempotent), std::end(kIdempotent), QByteArrayView(request.method))
        != std::end(kIdempotent);
}

bool wouldBlock()
{
    // Call it right after the failed call, before anything else changes errno. EINTR counts too:
    // epoll is level-triggered here and reports the descriptor again, which repeats the
    // interrupted call.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

bool isLoopbackListen(const IpAddress &address)
{
    if (address.isV4())
        return address.bytes[12] == 127;
    static constexpr std::array<quint8, 16> kLoopback { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1 };
    return address.bytes == kLoopback;
}

int fittedMaxConnections()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    const long files = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_cur);
    // Two descriptors a connection and half a one for the refusals read out beside them.
    return int(std::clamp<long>((files - kSpareFiles) * 2 / 5, 16, kMostConnections));
}

// The limits every loop admits its connections against: in all, and for each peer address.
class RotatingProxy::Admission {
public:
    using PeerKey = std::array<quint8, 16>;

    // Refusals get half as many places as connections, matching the share fittedMaxConnections
    // sets aside, but at least 16. The options are held by reference and must outlive this object.
    Admission(const RotatingProxyOptions &options, int maxConnections)
        : m_options(options), m_maxConnections(maxConnections),
          m_maxRefusing(std::max(16, maxConnections / 2))
    {
    }

    // Empty when the connection is served (and counted); otherwise why it is refused, with
    // *atOnce set when not even its refusal can be read out.
    QString admit(const PeerKey &peer, bool *atOnce)
    {
        // Testing and counting happen under one lock; otherwise two loops could both take the last
        // place.
        const std::lock_guard lock(m_lock);
        const auto known = m_peers.find(peer);
        // Looked up with find, not operator[], so that a refused peer leaves no entry behind: only
        // served() erases entries, and it is not called for a refusal.
        const PeerCount count = known == m_peers.end() ? PeerCount {} : known->second;
        QString refusal;
        if (m_served >= m_maxConnections)
            refusal = u"refused, too many connections at once"_s;
        else if (count.total >= m_options.maxPerPeer)
            refusal = u"refused, too many connections from this peer"_s;
        else if (count.pending >= m_options.maxPendingPerPeer)
            refusal = u"refused, too many connections from this peer without a request"_s;
        if (refusal.isEmpty()) {
            // A served connection starts as pending and stays so until requestRead or served takes
            // it off.
            PeerCount &counted = m_peers[peer];
            ++counted.total;
            ++counted.pending;
            ++m_served;
        } else if (m_refusing >= m_maxRefusing) {
            *atOnce = true;
        } else {
            ++m_refusing;
        }
        return refusal;
    }

    // The connection has its whole request.
    void requestRead(const PeerKey &peer)
    {
        const std::lock_guard lock(m_lock);
        // The entry exists, since the connection still counts in its total. Call this once at most
        // for a connection; Loop::clearPending sees to that.
        --m_peers[peer].pending;
    }

    // Gives back the place of a connection that admit counted. pending says whether requestRead
    // has not been called for it; a wrong value would throw the peer's count off for as long as
    // its entry lives.
    void served(const PeerKey &peer, bool pending)
    {
        const std::lock_guard lock(m_lock);
        --m_served;
        PeerCount &count = m_peers[peer];
        --count.total;
        if (pending)
            --count.pending;
        // The entry goes with the peer's last connection, so the map holds only peers that have
        // one.
        if (count.total == 0)
            m_peers.erase(peer);
    }

    // Gives back the place of a refusal that was being read out, not of one refused at once.
    void refused()
    {
        const std::lock_guard lock(m_lock);
        --m_refusing;
    }

    int servedNow()
    {
        const std::lock_guard lock(m_lock);
        return m_served;
    }

private:
    // pending is a part of total, never on top of it.
    struct PeerCount {
        int total = 0;
        int pending = 0;
    };

    const RotatingProxyOptions &m_options;
    const int m_maxConnections;
    const int m_maxRefusing;
    std::mutex m_lock;
    std::map<PeerKey, PeerCount> m_peers;
    int m_served = 0;
    int m_refusing = 0;
};

// Client connections, on one thread: reading requests, answering, relaying. Reaching a
// destination (a lookup, upstream handshakes that block) runs on a pool of threads. Several
// loops take turns at one listening socket.
class RotatingProxy::Loop {
public:
    // The listener is borrowed: loops watch it and accept from it, and RotatingProxy closes it.
    Loop(RotatingProxy &proxy, int listener, Admission &admission, int connectThreads)
        : m_proxy(proxy), m_options(proxy.m_options), m_listener(listener), m_admission(admission),
          m_connectThreads(connectThreads)
    {
    }

    ~Loop() { stop(); }

    bool start(QString *error)
    {
        // Both descriptors must exist before the threads start, since run and wake use them. If
        // either cannot be made, the destructor's stop closes the one that was.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_epoll < 0 || m_wake < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        watchListener();
        watch(m_wake, kWakeTag, EPOLLIN, EPOLL_CTL_ADD);
        for (int i = 0; i < m_connectThreads; ++i)
            m_connectors.emplace_back([this] { connectorLoop(); });
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        // The flag belongs to the proxy, so the first loop to stop tells all of them. wake reaches
        // only this loop's thread; the others see the flag at their next scan.
        m_proxy.m_stopping.store(true);
        wake();
        // The loop thread goes first: run finishes its sessions on the way out, and after that
        // nothing adds jobs.
        if (m_thread.joinable())
            m_thread.join();
        {
            // Taking the lock between setting the flag and notifying matters: no connector can
            // then be between its test of the flag and its wait, where it would miss the
            // notification and never be joined.
            const std::lock_guard lock(m_jobLock);
            m_jobs.clear();
        }
        m_jobsChanged.notify_all();
        for (std::thread &thread : m_connectors)
            thread.join();
        m_connectors.clear();
        // Results nobody took may own open tunnels, which go with them. No lock is needed, as all
        // threads of this loop have ended.
        m_results.clear();
        if (m_epoll >= 0)
            close(m_epoll);
        if (m_wake >= 0)
            close(m_wake);
        // With -1 a later wake or stop finds nothing to write to or close.
        m_epoll = m_wake = -1;
    }

private:
    // The usual path is Reading, Connecting, Relaying, Closing. Relaying goes back to Connecting
    // when a request is retried, an error can lead from any serving phase to Closing, and a
    // refused connection starts in Refusing and goes on to Closing.
    enum class Phase { Reading, Connecting, Relaying, Closing, Refusing };
    // Login is skipped when no login is configured.
    enum class SocksStep { Greeting, Login, Request };
    using PeerKey = Admission::PeerKey;

    // One client connection from accept to close, owned by m_sessions. finish destroys it, so
    // after a call that may end in finish the reference must not be used until a false return or a
    // fresh lookup by id has been ruled on.
    struct Session {
        quint64 id = 0;
        int fd = -1;
        PeerKey peer {};
        QString client;
        Phase phase = Phase::Reading;
        // A connection being served, counted against the limits; a refusal is not.
        bool counted = false;
        // Still short of a whole request with its login.
        bool pending = true;
        // Set from the first byte and then kept, because later SOCKS messages do not all begin
        // with the version byte.
        bool socks = false;
        SocksStep step = SocksStep::Greeting;
        // Bytes from the client not used yet. After the head or SOCKS request is cut off, what is
        // left is the start of a body or of the tunnelled stream.
        QByteArray in;
        QByteArray out;
        // Holds for Reading, Closing and Refusing. Relaying is timed by lastActivity instead, and
        // Connecting ends with its connector's result.
        Clock::time_point deadline;
        Clock::time_point lastActivity;
        // False once the client hung up while its upstream was being opened; its socket is then
        // out of epoll but still open.
        bool clientWatched = true;
        // The mask epoll has now, so that it is only changed when it differs.
        quint32 clientEvents = 0;
        bool shutDown = false;

        // Empty for SOCKS. It is kept after sending, since a retry builds its head from it again.
        std::optional<ProxyRequest> request;
        Destination destination;
        // Gathers over all jobs of the session: a retry leaves these upstreams out, and their
        // number counts against the allowed attempts.
        std::vector<qint64> triedIds;

        std::unique_ptr<UpstreamTunnel> tunnel;
        bool upstreamWatched = false;
        quint32 upstreamEvents = 0;
        QByteArray toUpstream;
        // Body bytes of a forwarded request still to come from the client. Without a value, as for
        // a tunnel, there is no limit; at 0 the client is no longer read.
        std::optional<qint64> clientBudget;
        bool clientOpen = true;
        bool upstreamOpen = true;
        // The client's end of sending has been passed on, which happens once per tunnel.
        bool halfClosed = false;
        // Bytes from the current tunnel. 0 means its answer has not begun, which upstreamEnded
        // relies on.
        qint64 fromUpstream = 0;

        QString destinationText;
        QString via;
        QString outcome;
        QStringList tried;
        qint64 up = 0;
        qint64 down = 0;
    };

    // A copy of all a connector needs: the Session belongs to the loop thread and may be gone
    // before the job is done. The id finds it again.
    struct ConnectJob {
        quint64 id = 0;
        QString host;
        quint16 port = 0;
        // False for a request that is forwarded, true for CONNECT and SOCKS.
        bool tunnel = true;
        // Set when the guard let the destination through already (a retry).
        std::optional<Destination> checked;
        std::vector<qint64> exclude;
        int attempts = 1;
    };

    // There are three outcomes: a verdict other than Allowed; a tunnel with its route and the
    // upstream's login; or no tunnel, with outcome saying why.
    struct ConnectResult {
        quint64 id = 0;
        DestinationGuard::Verdict verdict = DestinationGuard::Verdict::Allowed;
        Destination destination;
        std::unique_ptr<UpstreamTunnel> tunnel;
        std::optional<Protocol> route;
        std::optional<ProxyLogin> upstreamLogin;
        qint64 upstreamId = 0;
        QString via;
        QStringList tried;
        std::vector<qint64> triedIds;
        QString outcome;
    };

    // --- the loop ---

    void run()
    {
        epoll_event events[256];
        Clock::time_point nextScan = Clock::now() + kScanInterval;
        while (!m_proxy.m_stopping.load()) {
            // Wait only until the next scan. The result is kept from going below 0, because
            // epoll_wait takes a negative timeout as no timeout at all.
            const auto wait = std::chrono::duration_cast<milliseconds>(nextScan - Clock::now());
            const int count
                = epoll_wait(m_epoll, events, 256, int(std::max<qint64>(0, wait.count())));
            // A failed wait, such as one a signal interrupted, gives -1 and the loop body does not
            // run.
            for (int i = 0; i < count; ++i)
                dispatch(events[i].data.u64, events[i].events);
            if (Clock::now() >= nextScan) {
                scanDeadlines();
                nextScan = Clock::now() + kScanInterval;
            }
        }
        // The ids are copied first, since finish erases from the map being walked.
        std::vector<quint64> ids;
        for (const auto &[id, session] : m_sessions)
            ids.push_back(id);
        for (const quint64 id : ids) {
            Session &session = *m_sessions.at(id);
            // Sessions in these two phases already have the outcome to be logged.
            if (session.phase != Phase::Closing && session.phase != Phase::Refusing)
                session.outcome = u"stopped"_s;
            finish(session);
        }
    }

    void dispatch(quint64 tag, quint32 events)
    {
        if (tag == kListenerTag) {
            acceptAll();
            return;
        }
        if (tag == kWakeTag) {
            eventfd_t value = 0;
            // Reading resets the counter, without which epoll would report it for ever. It comes
            // before takeResults, so a result queued in between raises the event again and is not
            // missed.
            eventfd_read(m_wake, &value);
            takeResults();
            return;
        }
        // An earlier event of the same batch may have finished this session. Ids are not used
        // twice, so a stale tag finds nothing instead of another connection.
        const auto found = m_sessions.find(tag >> 1);
        if (found == m_sessions.end())
            return;
        Session &session = *found->second;
        if ((events & (EPOLLHUP | EPOLLERR)) && hangUp(session, (tag & 1) != 0))
            return;
        step(session);
    }

    // A hang-up is reported for as long as it lasts, whatever the events asked for: one on a
    // side that is not being read is dealt with here. True when nothing more is to be done.
    bool hangUp(Session &session, bool upstream)
    {
        if (upstream) {
            // While the upstream is being read, the hang-up is left to relay, which reads on until
            // the end shows.
            if (session.phase != Phase::Relaying || (session.upstreamEvents & EPOLLIN))
                return false;
            // Read once the client has taken what waits for it.
            unwatchUpstream(session);
            return true;
        }
        // The client is not read in this phase, so its hang-up would wake the loop without pause.
        // The session stays until the connector reports, and reached then ends it.
        if (session.phase == Phase::Connecting) {
            unwatchClient(session);
            return true;
        }
        if (session.phase == Phase::Relaying && !(session.clientEvents & EPOLLIN)) {
            session.outcome = u"client went away"_s;
            finish(session);
            return true;
        }
        return false;
    }

    void step(Session &session)
    {
        // Copied because the calls below may destroy the session; the lookup afterwards tells
        // whether it is still there.
        const quint64 id = session.id;
        switch (session.phase) {
        case Phase::Reading:
            readRequest(session);
            break;
        case Phase::Refusing:
            readRefused(session);
            break;
        case Phase::Connecting:
            flushClient(session);
            break;
        case Phase::Relaying:
            relay(session);
            break;
        case Phase::Closing:
            readOut(session);
            break;
        }
        if (m_sessions.count(id))
            updateInterest(session);
    }

    void watch(int fd, quint64 tag, quint32 events, int operation)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        epoll_ctl(m_epoll, operation, fd, &event);
    }

    // Events are level-triggered, so only what the next step will act on may be asked for;
    // anything else would be reported again at once and keep the thread spinning. To be called
    // after each change to a session's buffers or phase.
    void updateInterest(Session &session)
    {
        quint32 client = 0;
        quint32 upstream = 0;
        const bool pendingOut = !session.out.isEmpty();
        switch (session.phase) {
        case Phase::Reading:
        case Phase::Refusing:
            client = kIn | (pendingOut ? kOut : 0u);
            break;
        case Phase::Connecting:
            // What the client sends early stays in its socket until there is an upstream to take
            // it.
            client = pendingOut ? kOut : 0u;
            break;
        case Phase::Relaying:
            // Each side is read only while the buffer towards the other has room, so a slow reader
            // slows the sender down instead of filling memory.
            client = (wantsClient(session) ? kIn : 0u) | (pendingOut ? kOut : 0u);
            upstream = (session.upstreamOpen && session.out.size() < kChunk ? kIn : 0u)
                | (session.toUpstream.isEmpty() ? 0u : kOut);
            break;
        case Phase::Closing:
            // First the answer has to go out; after that only the client's close is awaited.
            client = pendingOut ? kOut : kIn;
            break;
        }
        if (session.clientWatched && client != session.clientEvents) {
            watch(session.fd, session.id << 1, client, EPOLL_CTL_MOD);
            session.clientEvents = client;
        }
        if (session.tunnel && session.upstreamWatched && upstream != session.upstreamEvents) {
            // The shift binds tighter than the bit: id 5 gives tag 10 for its client and 11 for
            // its upstream.
            watch(session.tunnel->socket(), session.id << 1 | 1, upstream, EPOLL_CTL_MOD);
            session.upstreamEvents = upstream;
        }
    }

    void unwatchUpstream(Session &session)
    {
        if (session.tunnel && session.upstreamWatched)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, session.tunnel->socket(), nullptr);
        session.upstreamWatched = false;
    }

    void dropUpstream(Session &session)
    {
        // Unwatch first, while the tunnel still exists to name its socket.
        unwatchUpstream(session);
        session.tunnel.reset();
        session.upstreamEvents = 0;
    }

    void unwatchClient(Session &session)
    {
        if (!session.clientWatched)
            return;
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, session.fd, nullptr);
        session.clientWatched = false;
        // The socket stays open but brings no more events, so beginClosing finishes such a session
        // at once instead of waiting for it.
        session.clientOpen = false;
    }

    void scanDeadlines()
    {
        const Clock::time_point now = Clock::now();
        // acceptAll took the listener out of epoll when descriptors ran short; here it goes back
        // in.
        if (m_acceptPausedUntil && now >= *m_acceptPausedUntil) {
            m_acceptPausedUntil.reset();
            watchListener();
        }
        // Collected first, as expire may erase from the map. Each expire ends at most its own
        // session, so the later ids can still be looked up.
        std::vector<quint64> due;
        for (const auto &[id, session] : m_sessions) {
            // Bytes moved in either direction renew lastActivity, so a stream busy one way only is
            // not idle.
            const bool idle = session->phase == Phase::Relaying
                && now >= session->lastActivity + m_options.idleTimeout;
            const bool timed = session->phase != Phase::Relaying
                && session->phase != Phase::Connecting && now >= session->deadline;
            if (idle || timed)
                due.push_back(id);
        }
        for (const quint64 id : due) {
            expire(*m_sessions.at(id));
            if (const auto left = m_sessions.find(id); left != m_sessions.end())
                updateInterest(*left->second);
        }
    }

    void expire(Session &session)
    {
        switch (session.phase) {
        case Phase::Reading:
            // An HTTP client that has sent something gets a 408 and then the time of the closing
            // phase to read it. A silent client or an unfinished SOCKS handshake is closed without
            // an answer.
            if (!session.socks && !session.in.isEmpty()) {
                answer(session, 408, "no complete request in time", u"request timed out"_s);
                return;
            }
            if (session.outcome.isEmpty())
                session.outcome = session.socks ? u"incomplete SOCKS request"_s : u"no request"_s;
            break;
        case Phase::Refusing:
            // No byte came in time, so refuse answers in HTTP.
            refuse(session);
            return;
        case Phase::Relaying:
            session.outcome = u"idle, closed"_s;
            break;
        case Phase::Connecting:
        case Phase::Closing:
            break;
        }
        finish(session);
    }

    // --- accepting, and the limits ---

    void acceptAll()
    {
        // Takes all that wait, until accept4 fails. Another loop may have emptied the queue first,
        // which shows as EAGAIN and just ends the call.
        for (;;) {
            sockaddr_storage address {};
            socklen_t length = sizeof address;
            const int fd = accept4(m_listener, reinterpret_cast<sockaddr *>(&address), &length,
                SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    && !m_acceptPausedUntil) {
                    // Level-triggered, the listener would be reported at once again.
                    epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
                    m_acceptPausedUntil = Clock::now() + kAcceptPause;
                }
                // These concern a single attempt, not the listener, so the next connection is
                // tried.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            const int yes = 1;
            // Handshake replies are small and should go out at once, not wait to be joined with
            // later data.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            admit(fd, address);
        }
    }

    // Woken one loop at a time (EPOLLEXCLUSIVE), so that a connection wakes no crowd.
    void watchListener()
    {
        // EPOLLEXCLUSIVE is only allowed when a descriptor is added, which is why a pause removes
        // the listener and adds it again instead of changing its events.
        watch(m_listener, kListenerTag, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
    }

    void admit(int fd, const sockaddr_storage &address)
    {
        const std::optional<IpAddress> ip
            = fromSockaddr(reinterpret_cast<const sockaddr *>(&address));
        // Peers whose address cannot be read share one key, and with it one set of limits.
        const PeerKey peer = ip ? ip->bytes : PeerKey {};
        bool atOnce = false;
        const QString refusal = m_admission.admit(peer, &atOnce);
        if (atOnce) {
            // There is no session in this case, so finish will not run and the log line is written
            // here.
            refuseAtOnce(fd);
            if (m_proxy.m_log)
                m_proxy.m_log(printableText(peerText(address) + u": "_s + refusal));
            return;
        }
        auto session = std::make_unique<Session>();
        session->id = m_nextId++;
        session->fd = fd;
        session->peer = peer;
        session->client = peerText(address);
        session->lastActivity = Clock::now();
        if (refusal.isEmpty()) {
            // Decides in finish which of the two Admission counts is given back.
            session->counted = true;
            session->deadline = Clock::now() + m_options.requestTimeout;
        } else {
            session->phase = Phase::Refusing;
            // A refusal was never counted as pending, so clearPending must not take one off for
            // it.
            session->pending = false;
            session->outcome = refusal;
            session->deadline = Clock::now() + kFirstBytesWait;
        }
        // Must equal the mask registered in the next call, since updateInterest compares against
        // it.
        session->clientEvents = EPOLLIN;
        watch(fd, session->id << 1, EPOLLIN, EPOLL_CTL_ADD);
        m_sessions.emplace(session->id, std::move(session));
    }

    // With no room left even to read refusals out: what arrived is read first, so that the
    // close is no reset, and the answer goes out if the socket takes it.
    static void refuseAtOnce(int fd)
    {
        char chunk[4096];
        while (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) { }
        const QByteArray reply = plainReply(503, "too many connections at once");
        [[maybe_unused]] const ssize_t sent
            = ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(fd, SHUT_WR);
        close(fd);
    }

    void readRefused(Session &session)
    {
        // One byte is enough to tell SOCKS from HTTP; the rest is read and dropped in readOut.
        if (!receiveInto(session, 1))
            return;
        if (!session.in.isEmpty())
            refuse(session);
    }

    // What the client speaks is known from its first byte; without one, it is taken for HTTP.
    void refuse(Session &session)
    {
        const bool socks = !session.in.isEmpty() && session.in[0] == kSocksVersion;
        // The two bytes are SOCKS version 5 and "no acceptable method". The HTTP text is the same
        // whichever limit was hit; the log line has the exact one from session.outcome.
        session.out
            += socks ? QByteArray("\x05\xff", 2) : plainReply(503, "too many connections at once");
        beginClosing(session);
    }

    void clearPending(Session &session)
    {
        // Both reach and beginClosing come through here, and the flag makes sure the peer's
        // pending count is lowered once only.
        if (!session.pending)
            return;
        session.pending = false;
        m_admission.requestRead(session.peer);
    }

    // The one way a session ends. The log line comes first, while all fields are there, and both
    // sockets leave epoll before they are closed. The erase at the end destroys the session, so
    // the caller's reference is dead on return.
    void finish(Session &session)
    {
        writeLog(session);
        dropUpstream(session);
        if (session.clientWatched)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, session.fd, nullptr);
        close(session.fd);
        if (session.counted)
            m_admission.served(session.peer, session.pending);
        else
            m_admission.refused();
        m_sessions.erase(session.id);
    }

    // The line is escaped whole: a destination is the client's text, an upstream's address
    // the pool's, and neither may put a control character on a terminal or forge a line.
    void writeLog(const Session &session)
    {
        if (!m_proxy.m_log)
            return;
        // A refused connection never named a destination, so only the reason is logged.
        if (!session.counted) {
            m_proxy.m_log(printableText(session.client + u": "_s + session.outcome));
            return;
        }
        // A full line reads like "client -> host:80 via upstream (http forward): done, 120 bytes
        // up, 900 down".
        QString line = session.client + u" -> "_s
            + (session.destinationText.isEmpty() ? u"?"_s : session.destinationText);
        if (!session.via.isEmpty())
            line += u" via "_s + session.via;
        line += u": "_s + session.outcome;
        if (!session.tried.isEmpty())
            line += u" (tried "_s + session.tried.join(u", "_s) + u')';
        if (session.up > 0 || session.down > 0)
            line += u", %1 bytes up, %2 down"_s.arg(session.up).arg(session.down);
        m_proxy.m_log(printableText(line));
    }

    // --- reading from and writing to the client ---

    // Reads what is there, up to `most` bytes in the buffer; false when the client is gone (the
    // session is then finished or closing).
    bool receiveInto(Session &session, qsizetype most)
    {
        char chunk[kChunk];
        const qsizetype room = std::min<qsizetype>(kChunk, most - session.in.size());
        // With the buffer full there is nothing to ask for, and a recv of 0 bytes would return 0,
        // which looks just like a client that closed.
        if (room <= 0)
            return true;
        const ssize_t got = recv(session.fd, chunk, size_t(room), 0);
        if (got > 0) {
            session.in.append(chunk, got);
            return true;
        }
        if (got < 0 && wouldBlock())
            return true;
        // A refused session keeps the reason it was refused with.
        if (session.outcome.isEmpty() || session.phase == Phase::Reading)
            session.outcome = session.socks ? u"incomplete SOCKS request"_s
                : session.in.isEmpty()      ? u"no request"_s
                                            : u"closed before its request"_s;
        // A refused client that only shut its sending side may still read, so it gets its answer.
        if (session.phase == Phase::Refusing)
            refuse(session);
        else
            finish(session);
        return false;
    }

    // Sends what waits for the client; false when it is gone (the session is then finished).
    bool flushClient(Session &session)
    {
        while (!session.out.isEmpty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE
            // it would raise otherwise ends the process by default.
            const ssize_t sent = ::send(
                session.fd, session.out.constData(), size_t(session.out.size()), MSG_NOSIGNAL);
            if (sent > 0) {
                session.out.remove(0, sent);
                session.lastActivity = Clock::now();
                continue;
            }
            // True does not mean all was sent: what is left stays in out, and updateInterest asks
            // for EPOLLOUT. Callers that need it empty test for that.
            if (sent < 0 && wouldBlock())
                return true;
            if (session.phase == Phase::Relaying)
                session.outcome = u"client went away"_s;
            finish(session);
            return false;
        }
        return true;
    }

    // The text goes to the client, the outcome to the log. The session may be finished on return,
    // so callers leave right after.
    void answer(Session &session, int status, QByteArrayView text, const QString &outcome,
        QByteArrayView extraHeaders = {})
    {
        session.out += plainReply(status, text, extraHeaders);
        session.outcome = outcome;
        beginClosing(session);
    }

    // The answer is sent, the sending side shut, and the client read out until it closes.
    void beginClosing(Session &session)
    {
        clearPending(session);
        dropUpstream(session);
        // Nobody is left to read the answer, and no event would come to move the session on.
        if (!session.clientWatched) {
            finish(session);
            return;
        }
        session.phase = Phase::Closing;
        session.deadline = Clock::now() + kLinger;
        // Tried at once, as the socket can often take a short answer whole.
        readOut(session);
    }

    void readOut(Session &session)
    {
        if (!flushClient(session))
            return;
        // The sending side may only be shut when nothing waits, or the rest of the answer could
        // not be sent. EPOLLOUT brings the session back here.
        if (!session.out.isEmpty())
            return;
        if (!session.shutDown) {
            shutdown(session.fd, SHUT_WR);
            session.shutDown = true;
        }
        // Whatever still arrives is dropped. The session ends when the client closes or fails, or
        // at the latest when scanDeadlines finds kLinger over.
        char chunk[kChunk];
        for (;;) {
            const ssize_t got = recv(session.fd, chunk, sizeof chunk, 0);
            if (got > 0)
                continue;
            if (got < 0 && wouldBlock())
                return;
            finish(session);
            return;
        }
    }

    // --- the request ---

    void readRequest(Session &session)
    {
        // Replies to earlier SOCKS steps may still be waiting; they go out before more is read.
        if (!flushClient(session))
            return;
        // One byte over the limit tells a head that is too large from one that just fits. With a
        // limit of 1000, 1001 bytes without a blank line get a 431.
        const qsizetype most = m_options.maxRequestHeadBytes + 1;
        if (!receiveInto(session, most))
            return;
        if (session.in.isEmpty())
            return;
        // Seen on the first message only: a SOCKS login begins with 0x01, so the flag has to be
        // remembered.
        if (session.in[0] == kSocksVersion)
            session.socks = true;
        if (session.socks)
            socksStep(session);
        else
            httpHead(session);
    }

    void httpHead(Session &session)
    {
        const qsizetype end = requestHeadEnd(session.in);
        if (end < 0) {
            if (session.in.size() > m_options.maxRequestHeadBytes)
                answer(session, 431, "request head too large", u"request head too large"_s);
            // The head is incomplete; the session stays in Reading until more comes or its
            // deadline passes.
            return;
        }
        if (end > m_options.maxRequestHeadBytes) {
            answer(session, 431, "request head too large", u"request head too large"_s);
            return;
        }
        RequestProblem problem;
        std::optional<ProxyRequest> request
            = parseProxyRequest(QByteArrayView(session.in).first(end), &problem);
        // Only the head is cut off. The body, or what the client sent early into its tunnel, stays
        // in session.in for startRelay.
        session.in.remove(0, end);
        if (!request) {
            answer(session, problem.status, problem.reason,
                u"bad request: "_s + QString::fromLatin1(problem.reason));
            return;
        }
        // Checked before reach, so that a client without a login causes neither a lookup nor a
        // connection.
        if (m_options.login && !hasBasicLogin(*request, *m_options.login)) {
            answer(session, 407, "a login is required", u"no valid login"_s,
                "Proxy-Authenticate: Basic realm=\"korvel\"\r\n");
            return;
        }
        // Taken out before the request is moved into the session.
        const QString host = request->host;
        const quint16 port = request->port;
        const bool tunnel = request->isConnect;
        session.request = std::move(*request);
        reach(session, host, port, tunnel);
    }

    // --- SOCKS5 ---

    void socksStep(Session &session)
    {
        // One read may hold several messages, so the steps go on for as long as each completes.
        for (;;) {
            const SocksStep before = session.step;
            const bool more = session.step == SocksStep::Greeting ? socksGreeting(session)
                : session.step == SocksStep::Login                ? socksLogin(session)
                                                                  : socksRequest(session);
            // more must be tested first: when a step returns false, the session may already be
            // destroyed.
            if (!more || session.phase != Phase::Reading || session.step == before)
                return;
        }
    }

    bool socksGreeting(Session &session)
    {
        const QByteArray &in = session.in;
        // The greeting is a version, a count and that many methods, so 05 01 00 is complete with 2
        // + 1 bytes. The cast keeps counts above 127 from turning negative.
        if (in.size() < 2 || in.size() < 2 + quint8(in[1]))
            return false;
        const QByteArrayView methods = QByteArrayView(in).sliced(2, quint8(in[1]));
        // Just one method will do: with a login configured, a client that offers only "no
        // authentication" is turned away.
        const char wanted = m_options.login ? kUserPassword : kNoAuthentication;
        const bool offered = methods.contains(wanted);
        // methods points into session.in, so offered is worked out before these bytes are removed;
        // after that only its size is used.
        session.in.remove(0, 2 + methods.size());
        const char choice[] { kSocksVersion, offered ? wanted : kNoAcceptableMethod };
        session.out.append(choice, sizeof choice);
        if (!offered) {
            session.outcome = u"no acceptable SOCKS method"_s;
            beginClosing(session);
            return false;
        }
        session.step = m_options.login ? SocksStep::Login : SocksStep::Request;
        return true;
    }

    bool socksLogin(Session &session)
    {
        const QByteArray &in = session.in;
        if (in.size() < 2)
            return false;
        const qsizetype userLength = quint8(in[1]);
        if (in[0] != 0x01) {
            session.outcome = u"no valid login"_s;
            beginClosing(session);
            return false;
        }
        // The first test makes sure the password's length byte is there before the second one
        // reads it. User "ab" with password "xyz" is 3 + 2 + 3 = 8 bytes, with the password's
        // length at index 4.
        if (in.size() < 3 + userLength || in.size() < 3 + userLength + quint8(in[2 + userLength]))
            return false;
        const qsizetype passwordLength = quint8(in[2 + userLength]);
        const QByteArrayView user = QByteArrayView(in).sliced(2, userLength);
        const QByteArrayView password = QByteArrayView(in).sliced(3 + userLength, passwordLength);
        // Both compared whatever the first gives, so the time tells nothing of which differed.
        const bool userOk = constantTimeEquals(user, m_options.login->user.toUtf8());
        const bool passwordOk = constantTimeEquals(password, m_options.login->password.toUtf8());
        // user and password point into these bytes and must not be used from here on.
        session.in.remove(0, 3 + userLength + passwordLength);
        const bool ok = userOk && passwordOk;
        const char reply[] { 0x01, ok ? char(0x00) : char(0x01) };
        session.out.append(reply, sizeof reply);
        if (!ok) {
            session.outcome = u"no valid login"_s;
            beginClosing(session);
            return false;
        }
        session.step = SocksStep::Request;
        return true;
    }

    void socksReply(Session &session, char code)
    {
        // The bound address is not told: 0.0.0.0:0.
        const char reply[] { kSocksVersion, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0 };
        session.out.append(reply, sizeof reply);
    }

    bool socksRequest(Session &session)
    {
        const QByteArray &in = session.in;
        // Four fixed bytes and the first of the address, which for a name is its length.
        if (in.size() < 5)
            return false;
        if (in[0] != kSocksVersion || in[1] != kSocksConnect) {
            socksReply(session, SocksCommandNotSupported);
            session.outcome = u"unsupported SOCKS command"_s;
            beginClosing(session);
            return false;
        }
        const char type = in[3];
        qsizetype addressLength = 0;
        qsizetype at = 4;
        if (type == 0x01) {
            addressLength = 4;
        } else if (type == 0x04) {
            addressLength = 16;
        } else if (type == 0x03) {
            // A name has its length in front, so its text starts one byte later. With 11
            // characters the request is 5 + 11 + 2 = 18 bytes long; one with an IPv4 address is 4
            // + 4 + 2 = 10.
            addressLength = quint8(in[4]);
            at = 5;
        } else {
            socksReply(session, SocksAddressNotSupported);
            session.outcome = u"unsupported SOCKS address type"_s;
            beginClosing(session);
            return false;
        }
        if (in.size() < at + addressLength + 2)
            return false;
        const QByteArrayView address = QByteArrayView(in).sliced(at, addressLength);
        char text[INET6_ADDRSTRLEN] = {};
        // Addresses are turned into text, so that names and addresses take the same way through
        // the guard.
        const QString host = type == 0x03
            ? QString::fromLatin1(address)
            : QString::fromLatin1(
                inet_ntop(type == 0x01 ? AF_INET : AF_INET6, address.data(), text, sizeof text));
        const auto port
            = quint16(quint8(in[at + addressLength]) << 8 | quint8(in[at + addressLength + 1]));
        session.in.remove(0, at + addressLength + 2);
        reach(session, host, port, true);
        // False even on success: the phase is no longer Reading and no SOCKS step is left.
        return false;
    }

    // --- reaching the destination ---

    void reach(Session &session, const QString &host, quint16 port, bool tunnel)
    {
        // The request is complete and its login checked, so the connection stops counting against
        // the peer's limit for those without a request.
        clearPending(session);
        // As the client named it, for the log; reached replaces it with the checked destination.
        session.destinationText
            = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
        session.phase = Phase::Connecting;
        ConnectJob job;
        job.id = session.id;
        job.host = host;
        job.port = port;
        job.tunnel = tunnel;
        job.attempts = m_options.attempts;
        submit(std::move(job));
    }

    void submit(ConnectJob job)
    {
        {
            const std::lock_guard lock(m_jobLock);
            m_jobs.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken connector does not have to wait for
        // it.
        m_jobsChanged.notify_one();
    }

    void connectorLoop()
    {
        for (;;) {
            ConnectJob job;
            {
                std::unique_lock lock(m_jobLock);
                // The condition is tested again after each wake-up. When stopping, a connector
                // leaves even if jobs are still queued.
                m_jobsChanged.wait(
                    lock, [this] { return m_proxy.m_stopping.load() || !m_jobs.empty(); });
                if (m_proxy.m_stopping.load())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without a lock, since lookups and handshakes block. The result is queued before
            // wake, so the loop finds it when it looks.
            ConnectResult result = connectThrough(job);
            {
                const std::lock_guard lock(m_resultLock);
                m_results.push_back(std::move(result));
            }
            wake();
        }
    }

    // On a connector thread: the guard's verdict, then the upstreams in turn until one opens
    // the stream.
    ConnectResult connectThrough(const ConnectJob &job)
    {
        ConnectResult result;
        result.id = job.id;
        // A retry keeps the address the guard passed. Looking the name up again could give another
        // one. The verdict stays at its default, Allowed.
        if (job.checked)
            result.destination = *job.checked;
        else
            result.verdict = m_proxy.m_guard.check(job.host, job.port, &result.destination);
        if (result.verdict != DestinationGuard::Verdict::Allowed)
            return result;
        const ConnectionNeed need { job.tunnel, result.destination.isIpv6 };
        std::vector<Upstream> working = m_proxy.working();
        std::erase_if(working, [&job](const Upstream &upstream) {
            return std::find(job.exclude.begin(), job.exclude.end(), upstream.id)
                != job.exclude.end();
        });
        const std::vector<Upstream> candidates = m_proxy.m_picker.pick(working, need, job.attempts);
        for (const Upstream &upstream : candidates) {
            // Relies on pick returning only upstreams that have a route for this need.
            const Protocol route = *routeThrough(upstream, need);
            CheckStatus failure = CheckStatus::BadGateway;
            auto tunnel = std::make_unique<UpstreamTunnel>();
            // Noted before the attempt, so a success counts too: if that upstream later closes
            // without an answer, the retry leaves it out.
            result.triedIds.push_back(upstream.id);
            if (tunnel->open(upstream, route, result.destination, m_options.upstreamTimeout,
                    &m_proxy.m_stopping, &failure)) {
                result.tunnel = std::move(tunnel);
                result.route = route;
                result.via = upstream.authority() + u" ("_s + protocolLabel(route) + u')';
                result.upstreamLogin = upstream.login;
                result.upstreamId = upstream.id;
                return result;
            }
            // An attempt cut short by stopping says nothing about the upstream, so no failure is
            // noted.
            if (m_proxy.m_stopping.load())
                break;
            result.tried.append(upstream.authority() + u' ' + statusText(failure));
            // An upstream that answered but could not reach the destination is not at fault:
            // the destination may be down, and a client asking for dead ones must not push
            // working proxies into back-off.
            if (failure != CheckStatus::BadGateway)
                m_proxy.noteFailure(upstream, failure);
        }
        result.outcome = candidates.empty() ? u"failed, no working upstream"_s
                                            : u"failed, no upstream reached it"_s;
        return result;
    }

    void wake() const
    {
        // Several writes before the loop reads add up to a single event, which is why takeResults
        // empties the whole queue.
        if (m_wake >= 0)
            eventfd_write(m_wake, 1);
    }

    void takeResults()
    {
        std::deque<ConnectResult> results;
        {
            const std::lock_guard lock(m_resultLock);
            // Swapped out so that the lock is held only briefly; connectors can go on queuing
            // while the sessions are dealt with.
            results.swap(m_results);
        }
        for (ConnectResult &result : results) {
            const quint64 id = result.id;
            const auto found = m_sessions.find(id);
            // The client may have gone while the upstream was being opened. The result is dropped,
            // and its tunnel with it.
            if (found == m_sessions.end())
                continue;
            Session &session = *found->second;
            reached(session, std::move(result));
            if (m_sessions.count(id))
                updateInterest(session);
        }
    }

    void reached(Session &session, ConnectResult result)
    {
        // Added to what earlier jobs of this session tried, so the log line shows every failed
        // upstream.
        session.tried += result.tried;
        session.triedIds.insert(
            session.triedIds.end(), result.triedIds.begin(), result.triedIds.end());
        if (result.verdict != DestinationGuard::Verdict::Allowed) {
            refuseDestination(session, result.verdict);
            return;
        }
        // Kept for a retry, which hands it back as already checked.
        session.destination = result.destination;
        session.destinationText = result.destination.authority();
        if (!result.tunnel) {
            session.outcome = result.outcome;
            if (session.socks) {
                socksReply(session, SocksGeneralFailure);
                beginClosing(session);
            } else {
                answer(session, 502, "no working upstream proxy", result.outcome);
            }
            return;
        }
        // The client hung up during the connect. The tunnel is handed to the session so that
        // finish lets go of it.
        if (!session.clientWatched) {
            session.via = result.via;
            session.outcome = u"client went away"_s;
            session.tunnel = std::move(result.tunnel);
            finish(session);
            return;
        }
        startRelay(session, std::move(result));
    }

    // Malformed is the client's mistake, Guarded a refusal and the rest a failed lookup: 400, 403
    // and 502 for HTTP, or 0x01, 0x02 and 0x04 for SOCKS.
    void refuseDestination(Session &session, DestinationGuard::Verdict verdict)
    {
        using Verdict = DestinationGuard::Verdict;
        session.outcome = verdict == Verdict::Malformed ? u"refused, not a host name or address"_s
            : verdict == Verdict::Guarded ? u"refused, a private or reserved destination"_s
                                          : u"refused, the name does not resolve"_s;
        if (session.socks) {
            socksReply(session,
                verdict == Verdict::Guarded          ? SocksNotAllowed
                    : verdict == Verdict::Unresolved ? SocksHostUnreachable
                                                     : SocksGeneralFailure);
            beginClosing(session);
            return;
        }
        const int status = verdict == Verdict::Malformed ? 400
            : verdict == Verdict::Guarded                ? 403
                                                         : 502;
        answer(session, status, session.outcome.toLatin1(), session.outcome);
    }

    void startRelay(Session &session, ConnectResult result)
    {
        session.via = result.via;
        session.tunnel = std::move(result.tunnel);
        session.phase = Phase::Relaying;
        session.lastActivity = Clock::now();
        // These fields are set again because a retried session comes through here a second time.
        session.clientOpen = true;
        session.upstreamOpen = true;
        session.halfClosed = false;
        session.fromUpstream = 0;
        // Must match the mask given to epoll in the watch call below.
        session.upstreamEvents = EPOLLIN;
        session.upstreamWatched = true;
        watch(session.tunnel->socket(), session.id << 1 | 1, EPOLLIN, EPOLL_CTL_ADD);
        if (session.socks) {
            // Success is told only now that the stream is open; a failure could not be reported
            // after it.
            socksReply(session, SocksSucceeded);
            // Bytes the client sent ahead of the reply are the first to go through the tunnel.
            session.toUpstream = std::move(session.in);
            session.clientBudget.reset();
        } else if (session.request->isConnect) {
            // Written out because plainReply would add a body, and the client would take that for
            // data from the tunnel.
            session.out += "HTTP/1.1 200 Connection established\r\n\r\n";
            session.toUpstream = std::move(session.in);
            session.clientBudget.reset();
        } else {
            const ProxyRequest &request = *session.request;
            // On the Http route the upstream makes the connection and needs an absolute URL. On
            // other routes the head runs through a tunnel to the destination, in origin form and
            // without the upstream's login.
            const std::optional<QByteArray> absoluteTo = *result.route == Protocol::Http
                ? std::optional(session.destination.connectAuthority().toLatin1())
                : std::nullopt;
            const std::optional<ProxyLogin> login
                = *result.route == Protocol::Http ? result.upstreamLogin : std::nullopt;
            session.toUpstream = forwardedHead(request, absoluteTo, login);
            // Whatever follows the body is no part of this request: one request a connection.
            const qint64 inBuffer = std::min<qint64>(session.in.size(), request.bodyLength);
            session.toUpstream += session.in.first(inBuffer);
            session.in.remove(0, inBuffer);
            // With a body of 100 bytes and 30 of them buffered, 70 are still to be read. With 120
            // buffered, 100 are sent, the budget is 0 and the other 20 are left unused.
            session.clientBudget = request.bodyLength - inBuffer;
        }
        session.up = 0;
        // Assumed from the start; each path that ends badly puts its own outcome in its place.
        session.outcome = u"done"_s;
        // libcurl may hold bytes it read along with the handshake.
        relay(session);
    }

    // --- relaying ---

    bool wantsClient(const Session &session) const
    {
        // No budget counts as 1, so a tunnel always wants more. relay and updateInterest both ask
        // here, so an event is requested exactly when the read would take place.
        return session.clientOpen && session.toUpstream.size() < kChunk
            && session.clientBudget.value_or(1) > 0;
    }

    // One round in both directions. A step returns false when the session was finished or has left
    // the relaying phase, and then nothing here may touch it again. The first flush makes room for
    // reading; the second sends on at once what has just arrived.
    void relay(Session &session)
    {
        if (!flushClient(session))
            return;
        if (wantsClient(session) && !relayFromClient(session))
            return;
        if (!relayToUpstream(session))
            return;
        if (session.upstreamOpen && session.out.size() < kChunk && !relayFromUpstream(session))
            return;
        if (!flushClient(session))
            return;
        // The relay ends when the upstream has ended and the client has been given everything. The
        // client's end of sending alone does not end it.
        if (!session.upstreamOpen && session.out.isEmpty())
            beginClosing(session);
    }

    bool relayFromClient(Session &session)
    {
        char chunk[kChunk];
        // Never 0, because wantsClient was true. Bytes beyond the body stay in the socket.
        const qint64 room = std::min<qint64>(kChunk, session.clientBudget.value_or(kChunk));
        const ssize_t got = recv(session.fd, chunk, size_t(room), 0);
        if (got == 0) {
            // The client may only have shut its sending side, so what the upstream sends still
            // goes to it.
            session.clientOpen = false;
        } else if (got < 0 && !wouldBlock()) {
            session.outcome = u"client went away"_s;
            finish(session);
            return false;
        } else if (got > 0) {
            session.toUpstream.append(chunk, got);
            if (session.clientBudget)
                *session.clientBudget -= got;
            session.lastActivity = Clock::now();
        }
        return true;
    }

    bool relayToUpstream(Session &session)
    {
        if (!session.toUpstream.isEmpty()) {
            const qint64 sent
                = session.tunnel->send(session.toUpstream.constData(), session.toUpstream.size());
            if (sent < 0)
                return upstreamEnded(session, true);
            if (sent > 0) {
                session.up += sent;
                session.toUpstream.remove(0, sent);
                session.lastActivity = Clock::now();
            }
        }
        // The client's end is passed on only after its last byte has been sent, or the rest would
        // be cut off.
        if (!session.clientOpen && session.toUpstream.isEmpty() && session.upstreamOpen
            && !session.halfClosed) {
            session.tunnel->finishSending();
            session.halfClosed = true;
        }
        return true;
    }

    bool relayFromUpstream(Session &session)
    {
        char chunk[kChunk];
        const qint64 got = session.tunnel->receive(chunk, kChunk);
        // -2 means nothing to read for now, 0 the end of the stream, and any other negative value
        // a failure.
        if (got == -2)
            return true;
        if (got <= 0)
            return upstreamEnded(session, got < 0);
        session.out.append(chunk, got);
        session.fromUpstream += got;
        session.down += got;
        session.lastActivity = Clock::now();
        return true;
    }

    // The upstream closed or failed. A forwarded request whose answer never began gets 502, or
    // goes once more through another upstream when that cannot repeat its effect; a stream that
    // carried bytes ends as streams do.
    bool upstreamEnded(Session &session, bool failed)
    {
        const bool answered = session.fromUpstream > 0;
        const bool forwarded = session.request && !session.request->isConnect && !session.socks;
        if (answered || !forwarded) {
            // True lets relay go on: it sends what still waits for the client and then closes.
            session.upstreamOpen = false;
            if (failed)
                session.outcome = u"upstream failed"_s;
            return true;
        }
        session.tried.append(session.via + u" closed before answering"_s);
        session.via.clear();
        // The old tunnel has to go before the retry brings a new one.
        dropUpstream(session);
        // Successful opens count as well: with 3 attempts allowed and one upstream tried, 2 are
        // left.
        const int left = m_options.attempts - int(session.triedIds.size());
        if (isRetriable(*session.request) && left > 0) {
            // Back to waiting for a connector; startRelay will build the head again from
            // session.request.
            session.phase = Phase::Connecting;
            ConnectJob job;
            job.id = session.id;
            job.tunnel = false;
            job.checked = session.destination;
            job.exclude = session.triedIds;
            job.attempts = left;
            submit(std::move(job));
            // The phase has changed, so relay must not go on with this round.
            return false;
        }
        answer(session, 502, "the upstream proxy closed before answering",
            u"failed, the upstream closed before answering"_s);
        return false;
    }

    RotatingProxy &m_proxy;
    const RotatingProxyOptions &m_options;
    int m_listener;
    Admission &m_admission;
    int m_connectThreads;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::optional<Clock::time_point> m_acceptPausedUntil;

    // The loop thread's alone.
    std::unordered_map<quint64, std::unique_ptr<Session>> m_sessions;
    quint64 m_nextId = 1;

    // m_jobLock guards m_jobs and m_resultLock guards m_results. The two are never held together,
    // so no order between them is needed.
    std::mutex m_jobLock;
    std::condition_variable m_jobsChanged;
    std::deque<ConnectJob> m_jobs;
    std::vector<std::thread> m_connectors;
    std::mutex m_resultLock;
    std::deque<ConnectResult> m_results;
};

// A guard passed in takes the place of the one built from m_options.allowPrivate.
RotatingProxy::RotatingProxy(RotatingProxyOptions options, UpstreamSource source,
    FailureSink failures, LogSink log, std::optional<DestinationGuard> guard)
    : m_options(std::move(options)), m_source(std::move(source)), m_failures(std::move(failures)),
      m_log(std::move(log)),
      m_guard(guard ? std::move(*guard) : DestinationGuard(m_options.allowPrivate)),
      m_picker(m_options.order)
{
}

RotatingProxy::~RotatingProxy()
{
    stop();
}

bool RotatingProxy::start(QString *error)
{
    if (!isLoopbackListen(m_options.address) && !m_options.login) {
        *error
            = u"listening on %1 needs --auth USER:PASS: only loopback is served without a login"_s
                  .arg(urlHost(m_options.address));
        return false;
    }
    // Starting a proxy that already runs changes nothing and succeeds.
    if (m_listener >= 0)
        return true;
    const int maxConnections
        = m_options.maxConnections > 0 ? m_options.maxConnections : fittedMaxConnections();
    sockaddr_storage address {};
    const socklen_t length = listenAddress(m_options.address, m_options.port, address);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int yes = 1;
    const int no = 0;
    // Lets a restart bind the port while connections of the previous run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // A backlog for every connection served, so that a burst waits to be accepted (and, over
    // the limit, answered) instead of being dropped. The system caps it at somaxconn.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || listen(fd, maxConnections) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        close(fd);
        return false;
    }
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    // With port 0 the system picks a free one, so the real port is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    // An earlier stop leaves the flag set, and the new threads would end at once.
    m_stopping.store(false);
    m_admission = std::make_unique<Admission>(m_options, maxConnections);
    const int loops = std::max(1, m_options.eventLoops);
    // Connector threads are shared out: 32 over 4 loops makes 8 each. With fewer threads than
    // loops the division gives 0, so each loop still gets one.
    const int threads = std::max(1, m_options.connectThreads / loops);
    for (int i = 0; i < loops; ++i) {
        m_loops.push_back(std::make_unique<Loop>(*this, fd, *m_admission, threads));
        if (!m_loops.back()->start(error)) {
            // Destroying the loops joins their threads, so none uses the listener when it is
            // closed.
            m_loops.clear();
            close(fd);
            return false;
        }
    }
    // Set only when every loop runs; until then stop has nothing to do.
    m_listener = fd;
    return true;
}

void RotatingProxy::stop()
{
    if (m_listener < 0)
        return;
    // The order matters: destroying the loops ends their sessions, which give their places back to
    // m_admission and may still accept from the listener, so both have to outlast them.
    m_loops.clear();
    m_admission.reset();
    close(m_listener);
    m_listener = -1;
}

int RotatingProxy::openConnections() const
{
    return m_admission ? m_admission->servedNow() : 0;
}

std::vector<Upstream> RotatingProxy::working()
{
    if (reloadDue()) {
        // While another thread reads, the set read before serves, once there is one.
        std::unique_lock reading(m_readLock, std::defer_lock);
        // With a set at hand a thread does not wait for another one's read. Before the first read
        // there is nothing to hand out, so everyone waits.
        if (hasLoaded())
            reading.try_lock();
        else
            reading.lock();
        // Looked at again, because another thread may have finished a read while this one waited
        // for the lock.
        if (reading.owns_lock() && reloadDue())
            readUpstreams();
    }
    const std::lock_guard lock(m_upstreamLock);
    std::vector<Upstream> usable;
    // Upstreams that failed since the last read are left out until the next one. The result is a
    // copy, so callers use it without the lock.
    std::copy_if(
        m_working.begin(), m_working.end(), std::back_inserter(usable), [this](const Upstream &u) {
            return std::find(m_failedSinceLoad.begin(), m_failedSinceLoad.end(), u.id)
                == m_failedSinceLoad.end();
        });
    return usable;
}

void RotatingProxy::reloadUpstreams()
{
    // Reads whatever the age of the set, and waits if another read is under way.
    const std::lock_guard reading(m_readLock);
    readUpstreams();
}

bool RotatingProxy::hasLoaded()
{
    const std::lock_guard lock(m_upstreamLock);
    return m_loadedAt.has_value();
}

bool RotatingProxy::reloadDue()
{
    const std::lock_guard lock(m_upstreamLock);
    // Due as long as nothing has been read, and again once the interval has passed since the end
    // of the last read.
    return !m_loadedAt || Clock::now() - *m_loadedAt >= m_options.reloadInterval;
}

// Under m_readLock. The source is read without holding the set, so that connections go on
// with the one read before; failures noted during the read stay until the next one.
void RotatingProxy::readUpstreams()
{
    size_t notedBefore = 0;
    {
        const std::lock_guard lock(m_upstreamLock);
        notedBefore = m_failedSinceLoad.size();
    }
    std::vector<Upstream> fresh = m_source ? m_source() : std::vector<Upstream> {};
    const std::lock_guard lock(m_upstreamLock);
    m_working = std::move(fresh);
    // New failures are added at the end, so the first notedBefore entries are those the read could
    // have known of. With 3 noted before it and 2 during it, the 3 go and the 2 stay.
    m_failedSinceLoad.erase(
        m_failedSinceLoad.begin(), m_failedSinceLoad.begin() + std::ptrdiff_t(notedBefore));
    m_loadedAt = Clock::now();
}

void RotatingProxy::noteFailure(const Upstream &upstream, CheckStatus status)
{
    {
        const std::lock_guard lock(m_upstreamLock);
        m_failedSinceLoad.push_back(upstream.id);
    }
    // Called without the lock, so a slow sink does not hold up other connections. Connector
    // threads may call it at the same time, so it has to cope with that.
    if (m_failures)
        m_failures(upstream, status);
}

} // namespace korvel
