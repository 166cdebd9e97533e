#include "pool/rotating_proxy.h"

#include "pool/proxy_request.h"
#include "pool/upstream_tunnel.h"

#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices this long, so that a stop is seen promptly.
constexpr milliseconds kSlice { 200 };
// Size of the stack buffers in pump, and so the most it takes from either side in one read.
constexpr qint64 kChunk = 16 * 1024;

// SOCKS5 (RFC 1928, RFC 1929).
constexpr char kSocksVersion = 0x05;
constexpr char kNoAuthentication = 0x00;
constexpr char kUserPassword = 0x02;
constexpr char kNoAcceptableMethod = char(0xff);
constexpr char kSocksConnect = 0x01;
// Second byte of the reply to a SOCKS5 request; socks and socksRequest choose among these.
enum SocksReply : char {
    SocksSucceeded = 0x00,
    SocksGeneralFailure = 0x01,
    SocksNotAllowed = 0x02,
    SocksHostUnreachable = 0x04,
    SocksCommandNotSupported = 0x07,
    SocksAddressNotSupported = 0x08,
};

// Gives poll a timeout from 0 to 200 ms: with 5 s left it is 200, with 70 ms left it is 70, and
// past the deadline it is 0 instead of a negative value, which poll would take as no timeout at
// all. Callers loop and test the deadline themselves.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return int(std::clamp<qint64>(left.count(), 0, kSlice.count()));
}

// Used for log lines, so a failure gives "?" in place of an error; that happens when the client
// has already gone.
QString peerName(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return u"?"_s;
    const std::optional<IpAddress> ip = fromSockaddr(reinterpret_cast<sockaddr *>(&address));
    const quint16 port = address.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
        : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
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
    default:
        return u"bad gateway"_s;
    }
}

QString protocolLabel(Protocol route)
{
    return route == Protocol::Http ? u"http forward"_s : protocolName(route);
}

// A socket address for the listening address and port.
socklen_t listenAddress(const IpAddress &address, quint16 port, sockaddr_storage &storage)
{
    // Zeroed first, since the fields not set here, such as the IPv6 scope and flow, must be 0 for
    // bind.
    storage = {};
    if (address.isV4()) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // An IPv4 address sits in the last four of the 16 bytes, hence the offset of 12.
        std::memcpy(&v4->sin_addr, address.bytes.data() + 12, 4);
        return sizeof(sockaddr_in);
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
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

// One client connection, from its first byte to its close, on its own thread.
class RotatingProxy::Session {
public:
    // Keeps references to the proxy and its options, so the proxy must outlive the session; stop()
    // sees to that by joining the workers. The descriptor is only borrowed, and serve() closes it.
    Session(RotatingProxy &proxy, int fd, QString client)
        : m_proxy(proxy), m_options(proxy.m_options), m_fd(fd), m_client(std::move(client))
    {
    }

    void run()
    {
        // One deadline covers everything up to the complete request, so a client sending a byte
        // now and then cannot stretch it. Later stages use the upstream and idle timeouts.
        const Clock::time_point deadline = Clock::now() + m_options.requestTimeout;
        if (!fill(1, deadline)) {
            m_outcome = u"no request"_s;
        } else if (m_buffer[0] == kSocksVersion) {
            socks(deadline);
        } else {
            http(deadline);
        }
        QString line = m_client + u" -> "_s + (m_destination.isEmpty() ? u"?"_s : m_destination);
        if (!m_via.isEmpty())
            line += u" via "_s + m_via;
        line += u": "_s + m_outcome;
        if (!m_tried.isEmpty())
            line += u" (tried "_s + m_tried.join(u", "_s) + u')';
        if (m_up > 0 || m_down > 0)
            line += u", %1 bytes up, %2 down"_s.arg(m_up).arg(m_down);
        // Called on the session's thread while other sessions may be calling it too, so the sink
        // has to cope with concurrent calls.
        if (m_proxy.m_log)
            m_proxy.m_log(line);
    }

private:
    // Reads until the buffer holds n bytes; false when the client closed, stalled past the
    // deadline or the proxy stops.
    bool fill(qsizetype n, Clock::time_point deadline)
    {
        // A read can bring in more than the n bytes asked for. The surplus stays in m_buffer for
        // the next step, which may be the next handshake message or the first bytes of the
        // tunnelled stream.
        char chunk[4096];
        while (m_buffer.size() < n) {
            if (!waitReadable(deadline))
                return false;
            // Non-blocking even after poll reported data, because a wait inside recv would notice
            // neither the deadline nor a stop. EAGAIN and EINTR just go round again.
            const ssize_t got = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (got > 0)
                m_buffer.append(chunk, got);
        }
        return true;
    }

    bool waitReadable(Clock::time_point deadline)
    {
        for (;;) {
            if (m_proxy.m_stopping.load() || Clock::now() >= deadline)
                return false;
            pollfd entry { m_fd, POLLIN, 0 };
            // Also true on a hang-up or an error; the recv in fill then finds out which it was.
            if (poll(&entry, 1, remainingMs(deadline)) > 0)
                return true;
        }
    }

    bool sendAll(QByteArrayView bytes)
    {
        // Limits the time for all the bytes together and is not extended when some of them go out.
        // It is looked at just when the socket takes no more.
        const Clock::time_point deadline = Clock::now() + m_options.idleTimeout;
        qsizetype at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the whole process.
            const ssize_t sent = ::send(
                m_fd, bytes.data() + at, size_t(bytes.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                at += sent;
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd entry { m_fd, POLLOUT, 0 };
            if (m_proxy.m_stopping.load() || Clock::now() >= deadline)
                return false;
            poll(&entry, 1, remainingMs(deadline));
        }
        return true;
    }

    void answer(
        int status, QByteArrayView text, const QString &outcome, QByteArrayView extraHeaders = {})
    {
        sendAll(plainReply(status, text, extraHeaders));
        m_outcome = outcome;
    }

    // --- HTTP ---

    void http(Clock::time_point deadline)
    {
        qsizetype end = -1;
        while ((end = requestHeadEnd(m_buffer)) < 0) {
            if (m_buffer.size() > m_options.maxRequestHeadBytes) {
                answer(431, "request head too large", u"request head too large"_s);
                return;
            }
            if (!fill(m_buffer.size() + 1, deadline)) {
                if (Clock::now() >= deadline)
                    answer(408, "no complete request in time", u"request timed out"_s);
                else
                    m_outcome = u"closed before its request"_s;
                return;
            }
        }
        if (end > m_options.maxRequestHeadBytes) {
            answer(431, "request head too large", u"request head too large"_s);
            return;
        }
        RequestProblem problem;
        const std::optional<ProxyRequest> request
            = parseProxyRequest(QByteArrayView(m_buffer).first(end), &problem);
        m_buffer.remove(0, end);
        if (!request) {
            answer(problem.status, problem.reason,
                u"bad request: "_s + QString::fromLatin1(problem.reason));
            return;
        }
        if (m_options.login && !hasBasicLogin(*request, *m_options.login)) {
            answer(407, "a login is required", u"no valid login"_s,
                "Proxy-Authenticate: Basic realm=\"korvel\"\r\n");
            return;
        }
        Destination destination;
        if (!admit(request->host, request->port, &destination)) {
            const int status = m_refusal == DestinationGuard::Verdict::Malformed ? 400
                : m_refusal == DestinationGuard::Verdict::Guarded                ? 403
                                                                                 : 502;
            sendAll(plainReply(status, m_outcome.toLatin1()));
            return;
        }
        const ConnectionNeed need { request->isConnect, destination.isIpv6 };
        UpstreamTunnel tunnel;
        const std::optional<Protocol> route = connect(need, destination, tunnel);
        if (!route) {
            answer(502, "no working upstream proxy", m_outcome);
            return;
        }
        if (request->isConnect) {
            if (!sendAll("HTTP/1.1 200 Connection established\r\n\r\n"))
                return;
            pump(tunnel, std::nullopt, std::move(m_buffer));
            return;
        }
        const std::optional<ProxyLogin> login
            = *route == Protocol::Http ? m_upstreamLogin : std::nullopt;
        const std::optional<QByteArray> absoluteTo = *route == Protocol::Http
            ? std::optional(destination.connectAuthority().toLatin1())
            : std::nullopt;
        QByteArray first = forwardedHead(*request, absoluteTo, login);
        // Whatever follows the body is no part of this request: one request per connection.
        const qint64 inBuffer = std::min<qint64>(m_buffer.size(), request->bodyLength);
        first += m_buffer.first(inBuffer);
        pump(tunnel, request->bodyLength - inBuffer, std::move(first));
    }

    // --- SOCKS5 ---

    bool socksReply(char code)
    {
        // The bound address is not told: 0.0.0.0:0.
        const char reply[] { kSocksVersion, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0 };
        return sendAll(QByteArrayView(reply, sizeof reply));
    }

    // Reads version, user length, user, password length and password, asking for just as much as
    // the lengths seen so far prove is coming. For "bob" and "secret" that is 2, then 6, then 12
    // bytes. It must be called with m_options.login set, which socks() ensures.
    bool socksLogin(Clock::time_point deadline)
    {
        if (!fill(2, deadline))
            return false;
        // The cast matters where char is signed: a length of 200 would otherwise be negative.
        const qsizetype userLength = quint8(m_buffer[1]);
        if (m_buffer[0] != 0x01 || !fill(2 + userLength + 1, deadline))
            return false;
        const qsizetype passwordLength = quint8(m_buffer[2 + userLength]);
        if (!fill(3 + userLength + passwordLength, deadline))
            return false;
        const QByteArrayView user = QByteArrayView(m_buffer).sliced(2, userLength);
        const QByteArrayView password
            = QByteArrayView(m_buffer).sliced(3 + userLength, passwordLength);
        // Both compared whatever the first gives, so the time tells nothing of which differed.
        const bool userOk = constantTimeEquals(user, m_options.login->user.toUtf8());
        const bool passwordOk = constantTimeEquals(password, m_options.login->password.toUtf8());
        // user and password are views into m_buffer, so the removal has to wait until both have
        // been compared.
        m_buffer.remove(0, 3 + userLength + passwordLength);
        const bool ok = userOk && passwordOk;
        const char reply[] { 0x01, ok ? char(0x00) : char(0x01) };
        sendAll(QByteArrayView(reply, sizeof reply));
        return ok;
    }

    // The destination of a SOCKS5 request: host text and port; false on a closed or stalled
    // client, with the reply already sent for a request that cannot be served.
    bool socksRequest(Clock::time_point deadline, QString &host, quint16 &port)
    {
        // Four fixed bytes and the first of the address, which is the length when the address is a
        // name. The shortest valid request is longer than five bytes, so this never waits for
        // something that isn't coming.
        if (!fill(5, deadline))
            return false;
        if (m_buffer[0] != kSocksVersion || m_buffer[1] != kSocksConnect) {
            socksReply(SocksCommandNotSupported);
            m_outcome = u"unsupported SOCKS command"_s;
            return false;
        }
        const char type = m_buffer[3];
        qsizetype addressLength = 0;
        qsizetype at = 4;
        if (type == 0x01)
            addressLength = 4;
        else if (type == 0x04)
            addressLength = 16;
        else if (type == 0x03) {
            // A name has its length in front, so its text starts at 5. "example.com" with 11
            // characters makes a request of 5 + 11 + 2 = 18 bytes, against 10 for IPv4 and 22 for
            // IPv6.
            addressLength = quint8(m_buffer[4]);
            at = 5;
        } else {
            socksReply(SocksAddressNotSupported);
            m_outcome = u"unsupported SOCKS address type"_s;
            return false;
        }
        if (!fill(at + addressLength + 2, deadline))
            return false;
        const QByteArrayView address = QByteArrayView(m_buffer).sliced(at, addressLength);
        char text[INET6_ADDRSTRLEN] = {};
        // Addresses are turned into text so that names and addresses take the same path through
        // admit.
        if (type == 0x03)
            host = QString::fromLatin1(address);
        else
            host = QString::fromLatin1(
                inet_ntop(type == 0x01 ? AF_INET : AF_INET6, address.data(), text, sizeof text));
        // The port arrives high byte first: 0x01 0xbb gives 443.
        port = quint16(
            quint8(m_buffer[at + addressLength]) << 8 | quint8(m_buffer[at + addressLength + 1]));
        m_buffer.remove(0, at + addressLength + 2);
        return true;
    }

    void socks(Clock::time_point deadline)
    {
        // The greeting is the version, a count and that many method bytes, so the second fill
        // depends on the count the first one brought in.
        if (!fill(2, deadline) || !fill(2 + quint8(m_buffer[1]), deadline)) {
            m_outcome = u"incomplete SOCKS greeting"_s;
            return;
        }
        const QByteArrayView methods = QByteArrayView(m_buffer).sliced(2, quint8(m_buffer[1]));
        // There is one acceptable method, set by the options. When a login is required, a client
        // that offers just the method without one is turned away with 0xff.
        const char wanted = m_options.login ? kUserPassword : kNoAuthentication;
        const bool offered = methods.contains(wanted);
        m_buffer.remove(0, 2 + methods.size());
        const char choice[] { kSocksVersion, offered ? wanted : kNoAcceptableMethod };
        if (!sendAll(QByteArrayView(choice, sizeof choice)) || !offered) {
            m_outcome = offered ? u"closed"_s : u"no acceptable SOCKS method"_s;
            return;
        }
        if (m_options.login && !socksLogin(deadline)) {
            m_outcome = u"no valid login"_s;
            return;
        }
        QString host;
        quint16 port = 0;
        if (!socksRequest(deadline, host, port)) {
            // An empty outcome means the client closed or stalled and has had no reply; for the
            // other failures socksRequest has answered and set the outcome itself.
            if (m_outcome.isEmpty())
                m_outcome = u"incomplete SOCKS request"_s;
            return;
        }
        Destination destination;
        if (!admit(host, port, &destination)) {
            socksReply(m_refusal == DestinationGuard::Verdict::Guarded   ? SocksNotAllowed
                    : m_refusal == DestinationGuard::Verdict::Unresolved ? SocksHostUnreachable
                                                                         : SocksGeneralFailure);
            return;
        }
        UpstreamTunnel tunnel;
        // SOCKS5 carries any byte stream, so the need is that of a CONNECT, whatever the client
        // goes on to speak.
        if (!connect({ true, destination.isIpv6 }, destination, tunnel)) {
            socksReply(SocksGeneralFailure);
            return;
        }
        // Sent after the tunnel is open and not before, because the client takes everything after
        // this reply as coming from the destination.
        if (!socksReply(SocksSucceeded))
            return;
        pump(tunnel, std::nullopt, std::move(m_buffer));
    }

    // --- both ---

    // Checks the destination before any upstream is contacted.
    bool admit(const QString &host, quint16 port, Destination *destination)
    {
        // The client's own wording is kept first, so the log shows what was refused; an allowed
        // destination replaces it with the guard's form. Brackets are put around an IPv6 address
        // to set off the port.
        m_destination
            = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
        // The verdict stays in m_refusal because HTTP and SOCKS5 each turn it into their own reply
        // code.
        m_refusal = m_proxy.m_guard.check(host, port, destination);
        switch (m_refusal) {
        case DestinationGuard::Verdict::Allowed:
            m_destination = destination->authority();
            return true;
        case DestinationGuard::Verdict::Malformed:
            m_outcome = u"refused, not a host name or address"_s;
            break;
        case DestinationGuard::Verdict::Guarded:
            m_outcome = u"refused, a private or reserved destination"_s;
            break;
        case DestinationGuard::Verdict::Unresolved:
            m_outcome = u"refused, the name does not resolve"_s;
            break;
        }
        return false;
    }

    // Opens the stream through the first upstream that takes it, trying at most `attempts`.
    std::optional<Protocol> connect(
        const ConnectionNeed &need, const Destination &destination, UpstreamTunnel &tunnel)
    {
        const std::vector<Upstream> candidates
            = m_proxy.m_picker.pick(m_proxy.working(), need, m_options.attempts);
        for (const Upstream &upstream : candidates) {
            // The dereference relies on pick returning just upstreams that have a route for this
            // need.
            const Protocol route = *routeThrough(upstream, need);
            CheckStatus failure = CheckStatus::BadGateway;
            if (tunnel.open(upstream, route, destination, m_options.upstreamTimeout,
                    &m_proxy.m_stopping, &failure)) {
                m_via = upstream.authority() + u" ("_s + protocolLabel(route) + u')';
                // Kept for http(), which writes it into the forwarded head when the route is plain
                // HTTP.
                m_upstreamLogin = upstream.login;
                return route;
            }
            // Tested before the failure is recorded, so an attempt cut short by a stop is not held
            // against the upstream.
            if (m_proxy.m_stopping.load())
                break;
            m_tried.append(upstream.authority() + u' ' + statusText(failure));
            // An upstream that answered but could not reach the destination is not at fault:
            // the destination may be down, and a client asking for dead ones must not push
            // working proxies into back-off.
            if (failure != CheckStatus::BadGateway)
                m_proxy.noteFailure(upstream, failure);
        }
        m_outcome = candidates.empty() ? u"failed, no working upstream"_s
                                       : u"failed, no upstream reached it"_s;
        return std::nullopt;
    }

    // Moves bytes both ways until the destination's side ends, the client goes away, or neither
    // side sends for the idle time. first goes to the destination before anything the client
    // sends next; clientBudget, when set, is how many more client bytes belong to the request.
    void pump(UpstreamTunnel &tunnel, std::optional<qint64> clientBudget, QByteArray first)
    {
        // Each direction has one buffer, and a side is read just when the buffer filled from it is
        // empty. A slow receiver thus holds back the sender instead of letting memory grow.
        QByteArray toUpstream = std::move(first);
        QByteArray toClient;
        m_up = 0;
        bool clientOpen = true;
        bool upstreamOpen = true;
        bool mayHaveData = true; // libcurl may hold bytes read along with the handshake
        Clock::time_point lastActivity = Clock::now();
        m_outcome = u"done"_s;
        for (;;) {
            if (m_proxy.m_stopping.load()) {
                m_outcome = u"stopped"_s;
                break;
            }
            // Towards the destination.
            if (!toUpstream.isEmpty()) {
                const qint64 sent = tunnel.send(toUpstream.constData(), toUpstream.size());
                if (sent < 0) {
                    m_outcome = u"upstream failed"_s;
                    break;
                }
                if (sent > 0) {
                    m_up += sent;
                    toUpstream.remove(0, sent);
                    lastActivity = Clock::now();
                }
            }
            // Without a budget value_or(1) keeps reading allowed. With one, reading stops at 0, so
            // nothing after the request's body is taken from the client.
            const bool wantClient
                = clientOpen && toUpstream.isEmpty() && clientBudget.value_or(1) > 0;
            // The client has ended its sending, and that is passed on once, after its last bytes
            // have gone out. The loop continues, since the answer may still be on its way.
            if (!clientOpen && toUpstream.isEmpty() && upstreamOpen && !m_halfClosed) {
                tunnel.finishSending();
                m_halfClosed = true;
            }
            // Towards the client.
            if (upstreamOpen && toClient.isEmpty() && mayHaveData) {
                char chunk[kChunk];
                const qint64 got = tunnel.receive(chunk, kChunk);
                // -1 is a failure and 0 the end of the stream. Another negative value means
                // nothing for now: it just clears mayHaveData until poll reports the socket again.
                if (got == -1) {
                    m_outcome = u"upstream failed"_s;
                    break;
                }
                mayHaveData = false;
                if (got == 0)
                    upstreamOpen = false;
                else if (got > 0) {
                    toClient.append(chunk, got);
                    mayHaveData = true;
                    lastActivity = Clock::now();
                }
            }
            if (!toClient.isEmpty()) {
                const ssize_t sent = ::send(m_fd, toClient.constData(), size_t(toClient.size()),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    m_outcome = u"client went away"_s;
                    break;
                }
                if (sent > 0) {
                    m_down += sent;
                    toClient.remove(0, sent);
                    lastActivity = Clock::now();
                }
            }
            // The end of the upstream's stream ends the loop only once the client has been sent
            // everything already received.
            if (!upstreamOpen && toClient.isEmpty())
                break;
            // Wait for whatever can move next.
            pollfd entries[2] {};
            entries[0].fd = m_fd;
            // Asks just for events that allow progress; a constantly writable socket would
            // otherwise wake poll at once every time. Hang-ups and errors are reported even when
            // no event is asked for.
            entries[0].events
                = short((wantClient ? POLLIN : 0) | (toClient.isEmpty() ? 0 : POLLOUT));
            entries[1].fd = tunnel.socket();
            entries[1].events = short((upstreamOpen && toClient.isEmpty() ? POLLIN : 0)
                | (toUpstream.isEmpty() ? 0 : POLLOUT));
            // Any byte moved in either direction starts the idle time afresh, so a long one-way
            // download is not cut off.
            const Clock::time_point idleEnd = lastActivity + m_options.idleTimeout;
            if (Clock::now() >= idleEnd) {
                m_outcome = u"idle, closed"_s;
                break;
            }
            // Covers the end of a slice and an interrupting signal alike; the next round looks at
            // the stop flag and the idle time again.
            if (poll(entries, 2, remainingMs(idleEnd)) <= 0)
                continue;
            if (entries[1].revents & (POLLIN | POLLHUP | POLLERR))
                mayHaveData = true;
            if (wantClient && (entries[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                char chunk[kChunk];
                // With 70 bytes of budget left, at most 70 are read, so the subtraction below
                // cannot take it under 0.
                const qint64 room = std::min<qint64>(kChunk, clientBudget.value_or(kChunk));
                const ssize_t got = recv(m_fd, chunk, size_t(room), MSG_DONTWAIT);
                if (got == 0)
                    clientOpen = false;
                else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                    m_outcome = u"client went away"_s;
                    break;
                } else if (got > 0) {
                    toUpstream.append(chunk, got);
                    if (clientBudget)
                        *clientBudget -= got;
                    lastActivity = Clock::now();
                }
            } else if (entries[0].revents & (POLLHUP | POLLERR)) {
                m_outcome = u"client went away"_s;
                break;
            }
        }
    }

    RotatingProxy &m_proxy;
    const RotatingProxyOptions &m_options;
    int m_fd;
    QString m_client;
    // Bytes received and not yet used. Each step removes what it has consumed, so the next message
    // always starts at index 0.
    QByteArray m_buffer;
    QString m_destination;
    QString m_via;
    QString m_outcome;
    // Upstreams that failed for this request, with the reason. They are logged even if a later one
    // worked.
    QStringList m_tried;
    std::optional<ProxyLogin> m_upstreamLogin;
    DestinationGuard::Verdict m_refusal = DestinationGuard::Verdict::Allowed;
    bool m_halfClosed = false;
    // Counts what went into the tunnel, including the rewritten head of a forwarded request; the
    // handshake with the client is in neither count.
    qint64 m_up = 0;
    qint64 m_down = 0;
};

// m_guard and m_picker read m_options and not the parameter, which has been moved from by then.
// m_options must therefore be declared before them in the class.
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
    // The threads use this object through references, so they have to be joined before its members
    // go away.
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
    if (m_listener >= 0)
        return true;
    sockaddr_storage address {};
    const socklen_t length = listenAddress(m_options.address, m_options.port, address);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int yes = 1;
    const int no = 0;
    // Lets the port be bound again soon after a previous run, while old connections still linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // The pipe comes last, so whichever of the three calls fails, the socket is the one thing left
    // to close.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, 128) != 0
        || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        close(fd);
        return false;
    }
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    // Asks for the port actually bound, which differs from the option when that is 0 and the
    // system chooses one.
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    m_listener = fd;
    // Started last, since acceptLoop reads m_listener and m_wake without a lock.
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void RotatingProxy::stop()
{
    if (m_listener < 0)
        return;
    // The flag is set before the byte is written, so the acceptor finds it set when the pipe wakes
    // it. Joining the acceptor first means no worker can be added while the list is joined and
    // cleared. The descriptors are closed last, when no thread uses them any more.
    m_stopping.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(m_wake[1], &byte, 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (Worker &worker : m_workers)
        worker.thread.join();
    m_workers.clear();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
    m_listener = -1;
}

void RotatingProxy::acceptLoop()
{
    while (!m_stopping.load()) {
        pollfd entries[2] { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        // Waits without a timeout, as the pipe ends the wait on a stop; continue then leads back
        // to the loop's condition.
        if (poll(entries, 2, -1) <= 0 || (entries[1].revents & POLLIN))
            continue;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int yes = 1;
        // Handshake replies are a few bytes long, and Nagle's algorithm could hold them back.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Done before the count, so that sessions already over don't use up places under
        // maxConnections.
        reapFinished();
        if (int(m_workers.size()) >= m_options.maxConnections) {
            refuseOverLimit(fd);
            continue;
        }
        // Shared with the thread because Worker entries are moved about by reapFinished, while the
        // thread needs a flag that stays in one place.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        QString client = peerName(fd);
        m_workers.push_back({ std::thread([this, fd, finished, client = std::move(client)] {
                                 serve(fd, client);
                                 finished->store(true);
                             }),
            finished });
    }
}

void RotatingProxy::refuseOverLimit(int fd)
{
    // What the client speaks is known only if its first byte is already there; waiting for it
    // would hold up the other clients.
    char first = 0;
    // MSG_PEEK leaves the byte in place and MSG_DONTWAIT returns at once. A client that has sent
    // nothing yet gets the HTTP reply; a SOCKS5 one gets the two bytes for no acceptable method.
    const bool socks = recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == kSocksVersion;
    const QByteArray reply
        = socks ? QByteArray("\x05\xff", 2) : plainReply(503, "too many connections at once");
    [[maybe_unused]] const ssize_t sent
        = ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (m_log)
        m_log(peerName(fd) + u": refused, too many connections at once"_s);
    close(fd);
}

// Owns the descriptor from here on and closes it once the session has ended and written its log
// line.
void RotatingProxy::serve(int fd, QString client)
{
    Session session(*this, fd, std::move(client));
    session.run();
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void RotatingProxy::reapFinished()
{
    // Moves the running workers to the front and the finished ones to the tail, which is joined
    // and erased. The flag is the last thing a worker sets, so the join hardly waits. Runs on the
    // acceptor's thread, and so needs no lock on m_workers.
    const auto done = std::partition(m_workers.begin(), m_workers.end(),
        [](const Worker &worker) { return !worker.finished->load(); });
    for (auto at = done; at != m_workers.end(); ++at)
        at->thread.join();
    m_workers.erase(done, m_workers.end());
}

std::vector<Upstream> RotatingProxy::working()
{
    const std::lock_guard lock(m_upstreamLock);
    const Clock::time_point now = Clock::now();
    // Loads on the first call and again when the interval has passed. An empty list is kept just
    // as long as a full one. The source is called with the lock held, so other sessions asking
    // meanwhile wait for it and share its result.
    if (!m_loadedAt || now - *m_loadedAt >= m_options.reloadInterval) {
        m_working = m_source ? m_source() : std::vector<Upstream> {};
        // A failed upstream is left out until the next load; after that it is used again if the
        // source still lists it.
        m_failedSinceLoad.clear();
        m_loadedAt = now;
    }
    std::vector<Upstream> usable;
    std::copy_if(
        m_working.begin(), m_working.end(), std::back_inserter(usable), [this](const Upstream &u) {
            return std::find(m_failedSinceLoad.begin(), m_failedSinceLoad.end(), u.id)
                == m_failedSinceLoad.end();
        });
    return usable;
}

void RotatingProxy::noteFailure(const Upstream &upstream, CheckStatus status)
{
    {
        // The lock covers just the list, and the sink is called after its release, so a slow sink
        // doesn't hold up sessions in working(). Several sessions may call the sink at the same
        // time.
        const std::lock_guard lock(m_upstreamLock);
        m_failedSinceLoad.push_back(upstream.id);
    }
    if (m_failures)
        m_failures(upstream, status);
}

} // namespace korvel
