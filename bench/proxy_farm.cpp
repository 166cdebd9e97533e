/*
 * Simulates, on loopback addresses, a set of proxies drawn from a seed, along with the page, HTTPS
 * page, lookup and judge servers used with them. start() opens the listeners and hands them to one
 * thread, whose epoll loop accepts connections, parses what clients send, waits out a proxy's
 * delay on a timer and then replies or opens an upstream connection. A tunnel is a pair of
 * connections that name each other by descriptor. Apart from the locked counters and the stop
 * flag, the loop's state belongs to that thread while it runs, so listeners must be added before.
 */
#include "proxy_farm.h"

#include "farm_protocols.h"
#include "farm_tls.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <unordered_map>

namespace korvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Upstream has no listener behind it: openUpstream makes such connections as the far end of a
// tunnel or a relay.
enum class Role { Proxy, Silent, Dropping, Lookup, Page, HttpsPage, Judge, Upstream };

// How far a connection has come.
enum class Stage {
    // Reading what the client sends first.
    Reading,
    // A SOCKS5 greeting answered; its request is awaited.
    Socks5Request,
    // The reply, the tunnel or the relay is due at a timer.
    Waiting,
    // The upstream connection of a tunnel or a relay is being made.
    Connecting,
    Relaying,
    // Reads and never answers.
    Silent,
};

// The length counts the body's bytes: 3 for the tag, 6 for the word and 1 for the newline make 10.
// A changed body needs a changed length.
constexpr std::string_view kPageReply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                        "Content-Length: 10\r\nConnection: close\r\n\r\n"
                                        "<p>Korvex\n";
constexpr std::string_view kLookupReply
    = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 91\r\n"
      "Connection: close\r\n\r\n"
      R"({"ret":1,"country":"\u4e2d\u56fd","province":"\u5e7f\u4e1c","city":"\u6df1\u5733","isp":""})";
constexpr std::string_view kConnectGranted = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view kConnectForbidden
    = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kConnectFailed
    = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSocks5NoMethod = "\x05\xff";
// The length is given because the second byte is zero: made from the bare literal, the view would
// stop there and hold one byte.
constexpr std::string_view kSocks5NoLogin { "\x05\x00", 2 };
constexpr std::uint8_t kSocks5Refused = 0x05;
constexpr std::string_view kVia = "Via: 1.1 korvel-farm\r\n";
// What a connection keeps of the bytes it has not used, and of those it could not send yet; the
// farm's transfers are a few kilobytes.
constexpr size_t kMaxHead = 65536;
constexpr size_t kMaxQueued = 1 << 20;

// 127.1.0.1 to 127.1.249.250 for the first 62 500 addresses, then 127.2.0.1 and on: always in
// 127.0.0.0/8, and the same addresses as ever for the lists that fitted in 127.1.
std::string farmAddress(int index)
{
    return "127." + std::to_string(1 + index / 62500) + "." + std::to_string(index / 250 % 250)
        + "." + std::to_string(index % 250 + 1);
}

// Returns a non-blocking listening socket, or -1. Port 0 lets the kernel choose a free port, which
// boundPort then reads back.
int listenOn(const std::string &address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
        || listen(fd, 4096) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_in where {};
    socklen_t size = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr *>(&where), &size);
    return ntohs(where.sin_port);
}

// Looks for the empty line that ends an HTTP head. A body after it is not waited for.
bool headComplete(const std::string &bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos;
}

std::string httpsPageReply()
{
    const std::string body = "<html><body>Korvex</body></html>\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// On the judge's side of a relay this is the proxy's address, since socketFrom bound the
// connection to it.
std::string peerOf(int fd)
{
    sockaddr_in peer {};
    socklen_t size = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

// A socket bound to the address, so that what it connects to sees the proxy's address; any port.
int socketFrom(in_addr_t address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // An address of 0 leaves the socket unbound, so the kernel picks the source address at
    // connect. A failed socket call is passed on as -1 by the same return.
    if (fd < 0 || address == 0)
        return fd;
    const int on = 1;
    // Puts off the choice of a port from bind to connect, when the destination is known, so that
    // many connections from one address do not use up its ports.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// With revealsProxy at 0.2 and revealsClient at 0.3, a draw of 0.1 gives Proxy, 0.4 gives Client
// and 0.7 gives Nothing.
Reveals revealsFor(double draw, const FarmConfig &config)
{
    if (draw < config.revealsProxy)
        return Reveals::Proxy;
    return draw < config.revealsProxy + config.revealsClient ? Reveals::Client : Reveals::Nothing;
}

// Takes each share off the draw until the rest falls inside one. With connect at 0.3 and socks4 at
// 0.2, a draw of 0.4 misses the first, becomes 0.1 and lands in the second. What the shares leave
// over is plain HTTP without CONNECT.
unsigned speaksFor(const ProtocolMix &mix, double draw)
{
    const std::pair<double, unsigned> shares[]
        = { { mix.connect, SpeaksHttp | SpeaksConnect }, { mix.socks4, SpeaksSocks4 },
              { mix.socks5, SpeaksSocks5 }, { mix.socks4and5, SpeaksSocks4 | SpeaksSocks5 },
              { mix.mixed, SpeaksHttp | SpeaksConnect | SpeaksSocks4 | SpeaksSocks5 } };
    for (const auto &[share, speaks] : shares) {
        if (draw < share)
            return speaks;
        draw -= share;
    }
    return SpeaksHttp;
}

} // namespace

// Filled by position where listeners are added, so the order of the fields matters. acceptAll
// copies the settings to the connections it keeps.
struct ProxyFarm::Listener {
    int fd = -1;
    Role role = Role::Proxy;
    std::chrono::milliseconds delay { 0 };
    unsigned speaks = 0;
    // A proxy's address, in network order, which its connections onward leave from.
    in_addr_t address = 0;
    Reveals reveals = Reveals::Nothing;
};

// The state of one socket, held in m_connections under its descriptor. closeConnection destroys
// it, so a reference must not be used after a call that may close the connection.
struct ProxyFarm::Connection {
    int fd = -1;
    // The kernel reuses descriptors but serials are not reused, so a timer can tell this
    // connection from a later one on the same descriptor.
    std::uint64_t serial = 0;
    Role role = Role::Proxy;
    std::chrono::milliseconds delay { 0 };
    unsigned speaks = 0;
    in_addr_t address = 0;
    Reveals reveals = Reveals::Nothing;
    Stage stage = Stage::Reading;
    // Bytes read and not yet used, and bytes the socket has not taken yet.
    std::string in;
    std::string out;
    bool closeWhenSent = false;
    // A tunnel or a relay: where it goes, what the client is told once it is there or cannot
    // be, and the connection at its other end.
    bool tunnel = false;
    // Address and port are in host byte order; openUpstream converts them.
    Target target;
    std::string grant;
    std::string refusal;
    int peer = -1;
    SSL *ssl = nullptr;
};

// stop, counts and resetCounts may be called from another thread during run. addListener and
// addJudge may not, since they change a vector that run reads without a lock.
class ProxyFarm::Loop {
public:
    Loop(const FarmConfig &config, SSL_CTX *tls) : m_config(config), m_tls(tls)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(m_wake, kWakeTag, EPOLLIN);
    }
    // The loop owns its listeners from addListener on, so a start that fails later closes them by
    // dropping the loop. Connections are closed directly here, because closeConnection would erase
    // map entries during the iteration.
    ~Loop()
    {
        for (auto &[fd, connection] : m_connections) {
            SSL_free(connection.ssl);
            close(fd);
        }
        for (const Listener &listener : m_listeners)
            close(listener.fd);
        close(m_wake);
        close(m_epoll);
    }

    void addListener(const Listener &listener)
    {
        // The size before the push is the index the listener is about to get.
        watch(listener.fd, kListenerTag | m_listeners.size(), EPOLLIN);
        m_listeners.push_back(listener);
    }

    // The judge, on 127.0.0.1 at the port; its URL is what the HTTP proxies relay.
    void addJudge(int fd, int port)
    {
        addListener({ fd, Role::Judge });
        m_judge = { INADDR_LOOPBACK, std::uint16_t(port) };
        m_judgeAuthority = "127.0.0.1:" + std::to_string(port);
    }

    // Serves until stop is called or maxLifetime has passed; waits of at most 100 ms let it notice
    // the latter without traffic. The wake event needs no branch, as its work is done once
    // epoll_wait returns. A failed wait gives a negative count and skips the inner loop.
    void run()
    {
        const Clock::time_point end = Clock::now() + m_config.maxLifetime;
        std::array<epoll_event, 256> events;
        while (!m_stopping.load() && Clock::now() < end) {
            const int ready = epoll_wait(m_epoll, events.data(), int(events.size()), waitTime());
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t tag = events[size_t(i)].data.u64;
                if ((tag & kTagMask) == kListenerTag)
                    acceptAll(m_listeners[size_t(tag & ~kTagMask)]);
                else if ((tag & kTagMask) == kConnectionTag)
                    onEvent(int(tag & ~kTagMask), events[size_t(i)].events);
            }
            // Comes after the events, so that a reply scheduled with no delay goes out in the same
            // turn.
            fireTimers();
        }
    }

    void stop()
    {
        // Set before the write, so that the loop woken by it finds the flag set.
        m_stopping.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

    FarmCounts counts() const
    {
        std::lock_guard lock(m_countsLock);
        return m_counts;
    }
    // The numbers of open connections are kept, because those connections are still to be closed.
    // The next peak therefore includes connections opened before the reset.
    void resetCounts()
    {
        std::lock_guard lock(m_countsLock);
        m_counts = {};
    }

private:
    struct Timer {
        Clock::time_point when;
        int fd;
        std::uint64_t serial;
        // With std::greater this puts the earliest timer on top of the priority queue.
        bool operator>(const Timer &other) const { return when > other.when; }
    };

    // An event's tag says what woke: the stop request, a listener (by index) or a connection
    // (by descriptor).
    static constexpr std::uint64_t kTagMask = std::uint64_t(3) << 62;
    static constexpr std::uint64_t kWakeTag = 0;
    // The top two bits hold the kind and the low 62 the index or descriptor, so the fourth
    // listener's tag is this bit plus 3.
    static constexpr std::uint64_t kListenerTag = std::uint64_t(1) << 62;
    static constexpr std::uint64_t kConnectionTag = std::uint64_t(2) << 62;

    void watch(int fd, std::uint64_t tag, std::uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    // EPOLL_CTL_MOD replaces the whole registration, so the tag is given again and the events must
    // name all that is wanted, not just the change.
    void setInterest(const Connection &connection, std::uint32_t events)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = kConnectionTag | std::uint64_t(connection.fd);
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
    }

    // A serial of 0 accepts whatever connection is on the descriptor now; real serials start at 1.
    Connection *find(int fd, std::uint64_t serial)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end() || (serial != 0 && found->second.serial != serial))
            return nullptr;
        return &found->second;
    }

    // Milliseconds until the next timer, kept within 0 and 100: 30.8 ms left gives 30, an overdue
    // timer 0 and one due in 5 s 100.
    int waitTime() const
    {
        if (m_timers.empty())
            return 100;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_timers.top().when - Clock::now());
        return int(std::clamp<std::int64_t>(left.count(), 0, 100));
    }

    // The reference stays valid when other connections are added, as the map does not move its
    // elements. openUpstream relies on this while it holds the client.
    Connection &add(int fd, Role role, std::uint32_t events)
    {
        Connection &connection = m_connections[fd];
        connection = Connection {};
        connection.fd = fd;
        connection.serial = ++m_serial;
        connection.role = role;
        watch(fd, kConnectionTag | std::uint64_t(fd), events);
        opened(role);
        return connection;
    }

    void acceptAll(const Listener &listener)
    {
        // The listener is non-blocking, so this takes all pending connections and ends when
        // accept4 fails, usually with EAGAIN.
        for (;;) {
            const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Limits the connections accepted over the whole run, not those open at once. With a
            // limit of 2, the third and later ones are closed without being counted in FarmCounts.
            if (m_accepted++ >= m_config.maxConnections) {
                close(fd);
                continue;
            }
            // Counted but never put in the map, which is why opened returns early for this role
            // and leaves the open count alone.
            if (listener.role == Role::Dropping) {
                opened(listener.role);
                close(fd);
                continue;
            }
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Connection &connection = add(fd, listener.role, EPOLLIN);
            connection.delay = listener.delay;
            connection.speaks = listener.speaks;
            connection.address = listener.address;
            connection.reveals = listener.reveals;
            if (listener.role == Role::Silent)
                connection.stage = Stage::Silent;
            if (listener.role == Role::HttpsPage) {
                // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and
                // closeConnection closes it separately.
                connection.ssl = SSL_new(m_tls);
                SSL_set_fd(connection.ssl, fd);
                SSL_set_accept_state(connection.ssl);
            }
        }
    }

    // Whatever this adds to the open counts, closed takes off again for the same role. Silent
    // proxies count towards proxy concurrency, and an upstream connection counts as a tunnel once
    // its connect has begun, whether or not it succeeds.
    void opened(Role role)
    {
        std::lock_guard lock(m_countsLock);
        switch (role) {
        case Role::Proxy:
        case Role::Silent:
            ++(role == Role::Proxy ? m_counts.proxyConnections : m_counts.silentConnections);
            m_counts.peakProxyConcurrency
                = std::max(m_counts.peakProxyConcurrency, ++m_openProxies);
            break;
        case Role::Dropping:
            ++m_counts.droppedConnections;
            return;
        case Role::Lookup:
            ++m_counts.lookupRequests;
            m_counts.peakLookupConcurrency
                = std::max(m_counts.peakLookupConcurrency, ++m_openLookups);
            break;
        case Role::Page:
            ++m_counts.pageRequests;
            break;
        case Role::HttpsPage:
            ++m_counts.httpsPageRequests;
            break;
        case Role::Judge:
            ++m_counts.judgeRequests;
            break;
        case Role::Upstream:
            ++m_counts.tunnels;
            break;
        }
        m_counts.peakConnections = std::max(m_counts.peakConnections, ++m_open);
    }

    void closed(Role role)
    {
        std::lock_guard lock(m_countsLock);
        --m_open;
        if (role == Role::Proxy || role == Role::Silent)
            --m_openProxies;
        else if (role == Role::Lookup)
            --m_openLookups;
    }

    // A tunnel's other end is closed once it has sent what it still holds.
    void closeConnection(int fd)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            return;
        // Read before the entry is erased, since the other end is looked up by it afterwards.
        const int peer = found->second.peer;
        closed(found->second.role);
        SSL_free(found->second.ssl);
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        m_connections.erase(found);
        Connection *other = peer >= 0 ? find(peer, 0) : nullptr;
        if (!other)
            return;
        // Cleared before the recursive call, which then finds no peer and goes no further.
        other->peer = -1;
        if (other->out.empty())
            closeConnection(peer);
        else
            other->closeWhenSent = true;
    }

    void onEvent(int fd, std::uint32_t events)
    {
        Connection *connection = find(fd, 0);
        if (!connection)
            return;
        const std::uint64_t serial = connection->serial;
        // Writing comes first, so that kept bytes get a chance to leave before the read side sees
        // a hang-up and closes the connection.
        if (events & EPOLLOUT)
            writable(*connection);
        // Looked up again because writable may have closed the connection; the serial keeps a
        // newer one on the same descriptor from being taken for it.
        connection = find(fd, serial);
        if (connection && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            readable(*connection);
    }

    // For a connecting upstream, this event means that the attempt has ended, in success or in
    // failure. TLS gets its own path because a handshake or a read may also have been waiting to
    // write.
    void writable(Connection &connection)
    {
        if (connection.role == Role::Upstream && connection.stage == Stage::Connecting)
            upstreamConnected(connection);
        else if (connection.role == Role::HttpsPage)
            serveHttps(connection);
        else
            flush(connection);
    }

    void readable(Connection &connection)
    {
        if (connection.role == Role::HttpsPage)
            serveHttps(connection);
        else if (connection.stage == Stage::Relaying)
            relay(connection);
        else if (readInto(connection))
            respond(connection);
    }

    // False when the peer closed, and the connection with it.
    bool readInto(Connection &connection)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(connection.fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                closeConnection(connection.fd);
                return false;
            }
            if (got < 0)
                return true;
            // Bytes are read even when they are not kept: left in the socket, they would make the
            // level-triggered epoll report it over and over.
            if (connection.stage != Stage::Silent && connection.in.size() < kMaxHead)
                connection.in.append(buffer, size_t(got));
        }
    }

    void respond(Connection &connection)
    {
        // While a tunnel's client waits or connects, further bytes just collect in its buffer, and
        // upstreamConnected passes them on.
        if (connection.stage != Stage::Reading && connection.stage != Stage::Socks5Request)
            return;
        switch (connection.role) {
        case Role::Proxy:
            proxyRequest(connection);
            break;
        case Role::Page:
            if (headComplete(connection.in))
                sendAndClose(connection, kPageReply);
            break;
        case Role::Lookup:
            if (headComplete(connection.in))
                schedule(connection);
            break;
        case Role::Judge:
            if (headComplete(connection.in))
                sendAndClose(connection, judgeEcho(connection.in, peerOf(connection.fd)));
            break;
        default:
            break;
        }
    }

    // What the proxy makes of the client's first bytes, by the protocols it speaks.
    void proxyRequest(Connection &connection)
    {
        if (connection.stage == Stage::Socks5Request)
            return socks5Request(connection);
        if (connection.in.empty())
            return;
        // SOCKS requests start with their version byte, 4 or 5, which no HTTP method does, so one
        // byte decides. A proxy that speaks HTTP takes all else as a request head; one that speaks
        // only SOCKS closes.
        const auto first = std::uint8_t(connection.in[0]);
        if (first == 4 && (connection.speaks & SpeaksSocks4))
            return socks4Request(connection);
        if (first == 5 && (connection.speaks & SpeaksSocks5))
            return socks5Greeting(connection);
        if (connection.speaks & (SpeaksHttp | SpeaksConnect))
            return httpRequest(connection);
        closeConnection(connection.fd);
    }

    // Bytes that never end a request head leave the proxy waiting for one.
    void httpRequest(Connection &connection)
    {
        if (!headComplete(connection.in))
            return;
        if (!connection.in.starts_with("CONNECT ")) {
            // With a value, the request goes on to the judge. Without one, no tunnel is set and
            // fireTimers answers with kPageReply after the delay.
            if (std::optional<std::string> relayed
                = relayedRequest(connection.in, m_judgeAuthority, revealed(connection)))
                return awaitRelay(connection, std::move(*relayed));
            schedule(connection);
            return;
        }
        const Parsed parsed = parseConnect(connection.in);
        // A request that parses as incomplete is forbidden too, because its head has already
        // ended. This reply does not wait for the proxy's delay.
        if (!(connection.speaks & SpeaksConnect) || parsed.parse != Parse::Granted)
            return sendAndClose(connection, kConnectForbidden);
        awaitTunnel(connection, parsed, kConnectGranted, kConnectFailed);
    }

    // The header lines the proxy adds to a request it relays.
    static std::string revealed(const Connection &connection)
    {
        switch (connection.reveals) {
        case Reveals::Nothing:
            break;
        case Reveals::Proxy:
            return std::string(kVia);
        case Reveals::Client:
            return std::string(kVia) + "X-Forwarded-For: " + peerOf(connection.fd) + "\r\n";
        }
        return {};
    }

    // The judge's request goes on after the proxy's delay, as a tunnel does, with nothing said
    // to the client before the judge's reply.
    void awaitRelay(Connection &connection, std::string relayed)
    {
        {
            std::lock_guard lock(m_countsLock);
            ++m_counts.judgeRelays;
        }
        // The rewritten request takes the place of the one read, and upstreamConnected sends it
        // once the judge is connected.
        connection.in = std::move(relayed);
        connection.tunnel = true;
        connection.target = m_judge;
        connection.grant.clear();
        connection.refusal = kConnectFailed;
        schedule(connection);
    }

    void socks4Request(Connection &connection)
    {
        // When more is needed the bytes stay in the buffer, and the next read parses them again
        // from the start.
        const Parsed parsed = parseSocks4(connection.in);
        if (parsed.parse == Parse::NeedMore)
            return;
        if (parsed.parse == Parse::Refused)
            return sendAndClose(connection, socks4Reply(false));
        awaitTunnel(connection, parsed, socks4Reply(true), socks4Reply(false));
    }

    void socks5Greeting(Connection &connection)
    {
        const Parsed parsed = parseSocks5Greeting(connection.in);
        if (parsed.parse == Parse::NeedMore)
            return;
        if (parsed.parse == Parse::Refused)
            return sendAndClose(connection, kSocks5NoMethod);
        // Removes the greeting alone. A client may have sent its request along with it, and the
        // call below handles that without waiting for another event.
        connection.in.erase(0, parsed.length);
        connection.stage = Stage::Socks5Request;
        queue(connection, kSocks5NoLogin);
        socks5Request(connection);
    }

    void socks5Request(Connection &connection)
    {
        const Parsed parsed = parseSocks5Request(connection.in);
        if (parsed.parse == Parse::NeedMore)
            return;
        if (parsed.parse == Parse::Refused)
            return sendAndClose(connection, socks5Reply(parsed.code));
        awaitTunnel(connection, parsed, socks5Reply(0), socks5Reply(kSocks5Refused));
    }

    void awaitTunnel(Connection &connection, const Parsed &parsed, std::string_view grant,
        std::string_view refusal)
    {
        // What follows the request is kept, so bytes that a client sends before the grant still
        // reach the target.
        connection.in.erase(0, parsed.length);
        connection.tunnel = true;
        connection.target = parsed.target;
        // Copies the text, since the view may refer to a temporary string of the caller that is
        // gone when the timer fires.
        connection.grant = grant;
        connection.refusal = refusal;
        schedule(connection);
    }

    // The reply or the tunnel after the connection's delay.
    void schedule(Connection &connection)
    {
        // Keeps respond from parsing again if more bytes arrive before the timer.
        connection.stage = Stage::Waiting;
        m_timers.push({ Clock::now() + connection.delay, connection.fd, connection.serial });
    }

    void fireTimers()
    {
        const Clock::time_point now = Clock::now();
        while (!m_timers.empty() && m_timers.top().when <= now) {
            // Copied before the pop, which destroys the top element.
            const Timer timer = m_timers.top();
            m_timers.pop();
            // A connection closed during its delay leaves its timer behind; the lookup by serial
            // then fails and the timer is skipped.
            Connection *connection = find(timer.fd, timer.serial);
            if (!connection)
                continue;
            if (connection->role == Role::Lookup)
                sendAndClose(*connection, kLookupReply);
            else if (connection->tunnel)
                openUpstream(*connection);
            else
                sendAndClose(*connection, kPageReply);
        }
    }

    void openUpstream(Connection &client)
    {
        const int fd = socketFrom(client.address);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(client.target.port);
        to.sin_addr.s_addr = htonl(client.target.address);
        // A non-blocking connect normally reports EINPROGRESS. Immediate success takes the same
        // path, as a connected socket is writable and so brings the EPOLLOUT that
        // upstreamConnected waits for.
        if (fd >= 0
            && (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
                || errno == EINPROGRESS)) {
            Connection &upstream = add(fd, Role::Upstream, EPOLLOUT);
            upstream.stage = Stage::Connecting;
            upstream.peer = client.fd;
            client.peer = fd;
            client.stage = Stage::Connecting;
            return;
        }
        if (fd >= 0)
            close(fd);
        sendAndClose(client, client.refusal);
    }

    void upstreamConnected(Connection &upstream)
    {
        int error = 0;
        socklen_t size = sizeof error;
        // SO_ERROR holds the outcome of the connect: 0 when it was made, otherwise the error code.
        getsockopt(upstream.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        Connection *client = find(upstream.peer, 0);
        if (!client) {
            closeConnection(upstream.fd);
            return;
        }
        if (error != 0) {
            // Both links are cut first; otherwise closing the upstream would also act on the
            // client, before its refusal was sent.
            client->peer = -1;
            upstream.peer = -1;
            closeConnection(upstream.fd);
            sendAndClose(*client, client->refusal);
            return;
        }
        upstream.stage = Stage::Relaying;
        client->stage = Stage::Relaying;
        // Must come before the queue calls: they may ask for EPOLLOUT as well, and this call made
        // afterwards would take that away and leave the kept bytes waiting.
        setInterest(upstream, EPOLLIN);
        if (!client->grant.empty())
            queue(*client, client->grant);
        if (!client->in.empty()) {
            queue(upstream, client->in);
            client->in.clear();
        }
    }

    // Passes what arrives on to the other end; an end that closes closes the tunnel.
    void relay(Connection &connection)
    {
        char buffer[16384];
        for (;;) {
            const ssize_t got = read(connection.fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // End of stream, a read error and a missing other end all give a null peer here and
            // close this side.
            Connection *peer = got > 0 ? find(connection.peer, 0) : nullptr;
            if (!peer) {
                closeConnection(connection.fd);
                return;
            }
            queue(*peer, std::string_view(buffer, size_t(got)));
        }
    }

    // Sends what the socket takes now and keeps the rest for when it is writable. A socket that
    // fails drops the bytes; its read side then sees the end.
    void queue(Connection &connection, std::string_view bytes)
    {
        // With bytes already waiting, a direct send would overtake them, so new ones go behind.
        // queue never closes the connection, so callers can go on using their references.
        if (connection.out.empty()) {
            const ssize_t sent
                = send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == ssize_t(bytes.size()) || (sent < 0 && errno != EAGAIN))
                return;
            // Of 1000 bytes with 600 taken, the last 400 are kept. After EAGAIN the result is -1,
            // which counts as 0, so all are kept.
            bytes.remove_prefix(size_t(std::max<ssize_t>(sent, 0)));
        }
        if (connection.out.size() + bytes.size() > kMaxQueued)
            return;
        connection.out.append(bytes);
        setInterest(connection, EPOLLIN | EPOLLOUT);
    }

    void flush(Connection &connection)
    {
        const ssize_t sent = send(connection.fd, connection.out.data(), connection.out.size(),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EAGAIN)
            return;
        // A failed socket drops everything, so that the connection goes on to close or to read
        // instead of trying the same bytes again.
        connection.out.erase(0, sent < 0 ? connection.out.size() : size_t(sent));
        if (!connection.out.empty())
            return;
        if (connection.closeWhenSent)
            closeConnection(connection.fd);
        else
            setInterest(connection, EPOLLIN);
    }

    // The connection's last bytes; anything it reads afterwards is ignored.
    void sendAndClose(Connection &connection, std::string_view bytes)
    {
        connection.stage = Stage::Silent;
        queue(connection, bytes);
        // An empty buffer means that all was sent or the socket failed, so nothing is left to wait
        // for. The connection may be gone on return, and callers must not touch it again.
        if (connection.out.empty())
            closeConnection(connection.fd);
        else
            connection.closeWhenSent = true;
    }

    // The handshake, the request head and the reply, each as far as the socket allows.
    void serveHttps(Connection &connection)
    {
        SSL *ssl = connection.ssl;
        // A later event picks up where the last one stopped: OpenSSL keeps the handshake's
        // progress, the input buffer holds the head so far, and a filled output buffer means that
        // the reply is under way.
        if (!SSL_is_init_finished(ssl)) {
            const int shaken = SSL_do_handshake(ssl);
            if (shaken != 1)
                return waitForTls(connection, shaken);
        }
        char buffer[4096];
        // Reads on until the head is complete or OpenSSL has to wait, because epoll does not
        // report bytes that OpenSSL has already taken from the socket.
        while (connection.out.empty() && !headComplete(connection.in)) {
            const int got = SSL_read(ssl, buffer, int(sizeof buffer));
            if (got <= 0)
                return waitForTls(connection, got);
            if (connection.in.size() < kMaxHead)
                connection.in.append(buffer, size_t(got));
        }
        if (connection.out.empty())
            connection.out = httpsPageReply();
        // A retry passes the same unchanged buffer, as OpenSSL asks of a repeated SSL_write.
        const int written = SSL_write(ssl, connection.out.data(), int(connection.out.size()));
        if (written <= 0)
            return waitForTls(connection, written);
        // Sends the closing notice without waiting for the client's.
        SSL_shutdown(ssl);
        closeConnection(connection.fd);
    }

    // Must directly follow the failed call, since SSL_get_error also looks at the thread's error
    // queue. TLS may need either direction at any phase, so the result decides which event to
    // await; end of stream and real errors close the connection.
    void waitForTls(Connection &connection, int result)
    {
        switch (SSL_get_error(connection.ssl, result)) {
        case SSL_ERROR_WANT_READ:
            setInterest(connection, EPOLLIN);
            break;
        case SSL_ERROR_WANT_WRITE:
            setInterest(connection, EPOLLOUT);
            break;
        default:
            closeConnection(connection.fd);
            break;
        }
    }

    FarmConfig m_config;
    SSL_CTX *m_tls = nullptr;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping { false };
    std::vector<Listener> m_listeners;
    std::unordered_map<int, Connection> m_connections;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::uint64_t m_serial = 0;
    std::int64_t m_accepted = 0;
    Target m_judge;
    std::string m_judgeAuthority;
    mutable std::mutex m_countsLock;
    FarmCounts m_counts;
    // Open right now, unlike the peaks in m_counts. These too are changed under m_countsLock.
    int m_openProxies = 0;
    int m_openLookups = 0;
    int m_open = 0;
};

// Draws the list and opens nothing. The generators are seeded from the configuration, so the same
// one gives the same proxies again.
ProxyFarm::ProxyFarm(const FarmConfig &config) : m_config(config)
{
    std::mt19937 random(config.seed);
    // The protocols come from a sequence of their own, so that a mix changes nothing else.
    std::mt19937 protocolRandom(config.seed ^ 0x5eed50c5u);
    std::mt19937 revealRandom(config.seed ^ 0x7e7ea15u);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const auto between = [&random](std::chrono::milliseconds low, std::chrono::milliseconds high) {
        return std::chrono::milliseconds(
            std::uniform_int_distribution<int>(int(low.count()), int(high.count()))(random));
    };
    int addresses = 0;
    for (int i = 0; i < config.proxies; ++i) {
        // A proxy that repeats an address is never repeated itself, so at most two share one, and
        // assignPorts gives those two different entries of the port pair.
        const bool shares = !m_proxies.empty() && !m_proxies.back().repeatsAddress
            && share(random) < config.sharedAddress;
        FarmProxy proxy { shares ? m_proxies.back().address : farmAddress(addresses++), 0,
            ProxyKind::Reachable, {}, SpeaksHttp, shares };
        // With refusing at 0.1, silent at 0.2 and slow at 0.3, a draw of 0.25 gives a silent
        // proxy, 0.5 a slow one and 0.9 a fast one. The last two stay Reachable.
        const double draw = share(random);
        if (draw < config.refusing)
            proxy.kind = ProxyKind::Refusing;
        else if (draw < config.refusing + config.silent)
            proxy.kind = ProxyKind::Silent;
        else if (draw < config.refusing + config.silent + config.slow)
            proxy.delay = between(config.slowMin, config.slowMax);
        else
            proxy.delay = between(config.fastMin, config.fastMax);
        // Both are drawn for each proxy, used or not, so that these draws depend on its place in
        // the list and not on the kinds before it.
        const double dropping = share(protocolRandom);
        const double speaks = share(protocolRandom);
        // Dropping proxies come out of the refusing share: with mix.dropping at 0.5, about half of
        // those accept and close instead.
        if (proxy.kind == ProxyKind::Refusing && dropping < config.mix.dropping)
            proxy.kind = ProxyKind::Dropping;
        const Reveals reveals = revealsFor(share(revealRandom), config);
        if (proxy.kind == ProxyKind::Reachable) {
            proxy.speaks = speaksFor(config.mix, speaks);
            proxy.reveals = reveals;
        }
        m_proxies.push_back(proxy);
    }
    assignPorts();
}

ProxyFarm::~ProxyFarm()
{
    stop();
}

bool ProxyFarm::start()
{
    m_tls = std::make_unique<FarmTls>();
    if (!m_tls->make())
        return false;
    // The unique_ptr owns the loop until the release below, so a failure in listenForProxies
    // closes the listeners already added.
    auto loop = std::make_unique<Loop>(m_config, m_tls->context());
    const int page = listenOn("127.0.0.1", 0);
    const int httpsPage = listenOn("127.0.0.1", 0);
    const int lookup = listenOn("127.0.0.1", 0);
    const int judge = listenOn("127.0.0.1", 0);
    if (page < 0 || httpsPage < 0 || lookup < 0 || judge < 0) {
        std::perror("proxy_farm: cannot listen on 127.0.0.1");
        return false;
    }
    m_pagePort = boundPort(page);
    m_httpsPagePort = boundPort(httpsPage);
    m_lookupPort = boundPort(lookup);
    m_judgePort = boundPort(judge);
    loop->addListener({ page, Role::Page });
    loop->addListener({ httpsPage, Role::HttpsPage });
    loop->addListener({ lookup, Role::Lookup, m_config.lookupDelay });
    loop->addJudge(judge, m_judgePort);
    m_listeners = 4;
    if (!listenForProxies(*loop))
        return false;
    // Set before the thread starts, because its function reads m_loop. The raw pointer owns the
    // loop from here until stop deletes it.
    m_loop = loop.release();
    m_thread = std::thread([this] { m_loop->run(); });
    m_hasCpuClock = pthread_getcpuclockid(m_thread.native_handle(), &m_cpuClock) == 0;
    m_cpuAtReset = threadCpuSeconds();
    return true;
}

// Two ports for all proxies, the first listener on each picks it unless it is given. A refusing
// proxy holds no listener, so its address has nothing on its port.
bool ProxyFarm::listenForProxies(Loop &loop)
{
    std::array<int, 2> &ports = m_config.ports;
    const size_t shards = size_t(std::max(m_config.shards, 1));
    // Shards divide the list between farms: with 3 shards, shard 1 listens for proxies 1, 4, 7 and
    // so on. A shard out of range is moved to the nearest valid one.
    for (size_t i = size_t(std::clamp(m_config.shard, 0, int(shards) - 1)); i < m_proxies.size();
         i += shards) {
        const FarmProxy &proxy = m_proxies[i];
        if (proxy.kind == ProxyKind::Refusing)
            continue;
        // A reference, so that a port the kernel picks for the first listener is stored back below
        // and used for the later proxies of the same set.
        int &port = ports[proxy.repeatsAddress ? 1 : 0];
        const int fd = listenOn(proxy.address, port);
        if (fd < 0) {
            std::fprintf(stderr, "proxy_farm: cannot listen on %s:%d: %s\n", proxy.address.c_str(),
                port, std::strerror(errno));
            return false;
        }
        port = boundPort(fd);
        const Role role = proxy.kind == ProxyKind::Silent ? Role::Silent
            : proxy.kind == ProxyKind::Dropping           ? Role::Dropping
                                                          : Role::Proxy;
        in_addr address {};
        inet_pton(AF_INET, proxy.address.c_str(), &address);
        loop.addListener({ fd, role, proxy.delay, proxy.speaks, address.s_addr, proxy.reveals });
        ++m_listeners;
    }
    // Nothing listens on the farm's addresses but the farm, so any port refuses there.
    for (int &port : ports)
        port = port == 0 ? 1 : port;
    assignPorts();
    return true;
}

void ProxyFarm::assignPorts()
{
    for (FarmProxy &proxy : m_proxies)
        proxy.port = m_config.ports[proxy.repeatsAddress ? 1 : 0];
}

// Does nothing if the farm is not running, so a second call is harmless. The join must come before
// the delete, because the thread uses the loop until run returns.
void ProxyFarm::stop()
{
    if (!m_loop)
        return;
    m_loop->stop();
    m_thread.join();
    delete m_loop;
    m_loop = nullptr;
}

std::string ProxyFarm::testServer() const
{
    return "127.0.0.1:" + std::to_string(m_pagePort);
}

std::string ProxyFarm::httpsTestServer() const
{
    return "127.0.0.1:" + std::to_string(m_httpsPagePort);
}

std::string ProxyFarm::lookupHost() const
{
    return "127.0.0.1:" + std::to_string(m_lookupPort);
}

std::string ProxyFarm::judgeUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_judgePort) + "/judge";
}

const std::string &ProxyFarm::caPem() const
{
    // The function returns a reference, so before start it needs an empty string that outlives the
    // call.
    static const std::string none;
    return m_tls ? m_tls->caPem() : none;
}

// Counts the loop's thread alone: 2 s and 500 000 000 ns give 2.5. Gives 0 when there is no loop
// or its clock cannot be read.
double ProxyFarm::threadCpuSeconds() const
{
    timespec used {};
    if (!m_loop || !m_hasCpuClock || clock_gettime(m_cpuClock, &used) != 0)
        return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

FarmCounts ProxyFarm::counts() const
{
    if (!m_loop)
        return {};
    FarmCounts counts = m_loop->counts();
    // The thread's clock cannot be set back, so the time since the last reset is found as a
    // difference.
    counts.cpuSeconds = threadCpuSeconds() - m_cpuAtReset;
    return counts;
}

void ProxyFarm::resetCounts()
{
    if (!m_loop)
        return;
    m_loop->resetCounts();
    m_cpuAtReset = threadCpuSeconds();
}

std::string proxyList(const std::vector<FarmProxy> &proxies)
{
    std::string list;
    for (const FarmProxy &proxy : proxies)
        list += proxy.address + ":" + std::to_string(proxy.port) + "\n";
    return list;
}

namespace {

std::string kindName(ProxyKind kind)
{
    switch (kind) {
    case ProxyKind::Refusing:
        return "refusing";
    case ProxyKind::Silent:
        return "silent";
    case ProxyKind::Reachable:
        return "answering";
    case ProxyKind::Dropping:
        return "dropping";
    }
    return {};
}

// Names come in a fixed order, joined by commas: the HTTP and SOCKS5 bits give http,socks5, and no
// bits give an empty string.
std::string speaksNames(unsigned speaks)
{
    std::string names;
    for (const auto &[bit, name] : { std::pair { SpeaksHttp, "http" }, { SpeaksConnect, "connect" },
             { SpeaksSocks4, "socks4" }, { SpeaksSocks5, "socks5" } }) {
        if (!(speaks & bit))
            continue;
        if (!names.empty())
            names += ',';
        names += name;
    }
    return names;
}

} // namespace

// Follows what revealed adds to a relayed request: no line is elite, Via alone is anonymous, and
// Via with the client's address is transparent.
const char *anonymityName(Reveals reveals)
{
    switch (reveals) {
    case Reveals::Nothing:
        return "elite";
    case Reveals::Proxy:
        return "anonymous";
    case Reveals::Client:
        return "transparent";
    }
    return "";
}

std::string proxyScript(const std::vector<FarmProxy> &proxies)
{
    std::string script;
    for (const FarmProxy &proxy : proxies) {
        const bool answering = proxy.kind == ProxyKind::Reachable;
        script += proxy.address + ":" + std::to_string(proxy.port) + " " + kindName(proxy.kind)
            + " " + std::to_string(proxy.delay.count()) + " "
            + (answering ? speaksNames(proxy.speaks) + " " + anonymityName(proxy.reveals) : "- -")
            + "\n";
    }
    return script;
}

} // namespace korvel::bench
