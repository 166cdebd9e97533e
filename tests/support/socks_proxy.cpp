/*
 * Accepts connections on a loopback port and plays the proxy side of SOCKS on them as a script
 * dictates, recording what each client sent. One acceptor thread polls the listener and hands
 * every accepted socket to a worker of its own, which parses greeting and request through a Peer,
 * picks the reply and, on a grant, connects to the target and relays. The threads share the
 * script, which stays unchanged after construction, an atomic stop flag and a record list under a
 * mutex. Stopping joins the acceptor first, then the workers, and closes the listener last.
 */
#include "socks_proxy.h"

#include "local_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>

using namespace std::chrono_literals;

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The length of one poll in the loops that watch the stop flag: they notice a stop at the end of
// the current slice, so about 50 ms late at worst.
constexpr auto kSlice = 50ms;
// Applies to each read call on its own, not to the whole connection: a greeting read byte by byte
// starts a new limit with every byte.
constexpr auto kReadLimit = 10s;
// Caps the deliberate stalls (Silent and HalfReply) when the client never closes its side.
constexpr auto kStallLimit = 120s;
constexpr auto kConnectLimit = 5s;
constexpr auto kRelayLimit = 60s;
// Counts both directions together: 64 << 20 is 67,108,864 bytes. The check comes between rounds,
// so a relay can pass it by up to two 16 KiB buffers.
constexpr size_t kRelayBytes = 64u << 20;
constexpr size_t kMaxField = 255;

// SOCKS4 and SOCKS5 number their replies differently, and SocksRequest::reply keeps the raw code:
// a grant is 0x5A for SOCKS4 but 0x00 for SOCKS5.
constexpr uint8_t kGranted4 = 0x5A;
constexpr uint8_t kRejected4 = 0x5B;
constexpr uint8_t kUserIdDiffers4 = 0x5D;
// Sent as a method reply, and also the value by which handle() knows that the negotiation ends
// there.
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kNoAuth = 0x00;
constexpr uint8_t kUserPassword = 0x02;
constexpr uint8_t kSucceeded5 = 0x00;
constexpr uint8_t kNotAllowed5 = 0x02;
constexpr uint8_t kRefused5 = 0x05;
constexpr uint8_t kCommandNotSupported5 = 0x07;
constexpr uint8_t kAddressNotSupported5 = 0x08;

// One side of a connection, read and written with bounded waits that end when the server stops.
class Peer {
public:
    // Borrows the descriptor and the flag. The flag must outlive the Peer, which holds because the
    // server joins its workers before it is destroyed.
    Peer(int fd, const std::atomic<bool> &stopping) : m_fd(fd), m_stopping(stopping)
    {
        // The sockets are blocking, so without this a send to a client that stops reading would
        // hang. After a second it fails with EAGAIN instead, and send() looks at the stop flag
        // before trying again.
        timeval sendLimit { 1, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    }

    // Exactly count bytes, or nothing when the peer closed, stalled or the server stops.
    std::optional<std::string> read(size_t count, std::chrono::milliseconds limit = kReadLimit)
    {
        // A count of 0 skips the loop and gives an empty string, not a failure; an empty user name
        // or method list relies on that.
        std::string out;
        const auto deadline = Clock::now() + limit;
        char buffer[512];
        while (out.size() < count && !m_stopping.load() && Clock::now() < deadline) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, int(kSlice.count())) <= 0)
                continue;
            // Asks for no more than is still missing, so bytes of the next field, or of the
            // tunnel, stay in the socket for whoever reads next.
            const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0)
                return std::nullopt;
            out.append(buffer, size_t(n));
        }
        // The loop also ends on a stop or at the deadline; a partial field is dropped then, and
        // the caller cannot tell it from a close.
        if (out.size() < count)
            return std::nullopt;
        return out;
    }

    std::optional<uint8_t> byte()
    {
        const auto one = read(1);
        if (!one)
            return std::nullopt;
        return uint8_t((*one)[0]);
    }

    // Bytes up to a NUL (not kept), at most kMaxField of them.
    std::optional<std::string> field()
    {
        // A field of 255 bytes followed by its NUL is accepted; a 256th byte that is not NUL ends
        // the loop and fails, which bounds what a client can make the server store.
        std::string out;
        while (out.size() <= kMaxField) {
            const auto c = byte();
            if (!c)
                return std::nullopt;
            if (*c == 0)
                return out;
            out += char(*c);
        }
        return std::nullopt;
    }

    // Whatever has arrived within the limit, up to a buffer's worth.
    std::string some(std::chrono::milliseconds limit)
    {
        // One poll and one recv: the result may be a fragment of what the client is sending, and
        // is empty on timeout, close or error alike. Callers use it to wait for input they don't
        // parse.
        char buffer[4096];
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(limit.count())) <= 0)
            return {};
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

    bool send(std::string_view bytes)
    {
        // A send may take only part of the bytes, so the view shrinks until it is empty.
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the test process.
        while (!bytes.empty() && !m_stopping.load()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        // False when a stop left bytes unsent; an empty input counts as sent.
        return bytes.empty();
    }

    void waitForClose(std::chrono::milliseconds limit)
    {
        // Reads and discards what still arrives, since the close only shows up as a recv of 0 once
        // the bytes before it are consumed.
        const auto deadline = Clock::now() + limit;
        char buffer[4096];
        while (!m_stopping.load() && Clock::now() < deadline) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, int(kSlice.count())) <= 0)
                continue;
            if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }

    int fd() const { return m_fd; }

private:
    // Not closed here: serve() closes the client's descriptor and handle() the target's.
    int m_fd;
    const std::atomic<bool> &m_stopping;
};

// Builds replies from a list with a known length, because they contain zero bytes, at which a
// string made from a literal would end.
std::string bytes(std::initializer_list<uint8_t> list)
{
    return std::string(list.begin(), list.end());
}

int portOf(std::string_view two)
{
    // Network byte order, high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443. The casts keep a
    // byte above 0x7F from being sign-extended where char is signed.
    return (uint8_t(two[0]) << 8) | uint8_t(two[1]);
}

// The address to relay to, or nothing when the target is not allowed: an IPv4 address in
// 127.0.0.0/8, "localhost" or such an address written as a name. Nothing else is resolved.
std::optional<in_addr> loopbackTarget(const std::string &host)
{
    in_addr address {};
    if (host == "localhost")
        address.s_addr = htonl(INADDR_LOOPBACK);
    else if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    if ((ntohl(address.s_addr) >> 24) != 127)
        return std::nullopt;
    return address;
}

// A connected socket to the target, or -1 when it refused or did not answer in time.
int connectTo(in_addr address, int port)
{
    // Non-blocking during the connect only, so that poll can bound the wait; the flag is cleared
    // before the socket is returned, as Peer expects blocking sockets. The caller owns the result
    // and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr = address;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p { fd, POLLOUT, 0 };
    int error = 0;
    socklen_t length = sizeof error;
    // Becoming writable says only that the attempt is over. SO_ERROR tells how it ended: 0 when
    // connected, otherwise the error, such as ECONNREFUSED.
    if (::poll(&p, 1, int(std::chrono::milliseconds(kConnectLimit).count())) <= 0
        || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

// Copies bytes both ways until either side closes, the server stops or a limit is reached.
void relay(Peer &client, Peer &target, const std::atomic<bool> &stopping)
{
    const auto deadline = Clock::now() + kRelayLimit;
    size_t copied = 0;
    char buffer[16 * 1024];
    pollfd polls[2] = { { client.fd(), POLLIN, 0 }, { target.fd(), POLLIN, 0 } };
    // Indexed like polls: what is read from side i goes to to[i], the opposite side.
    Peer *to[2] = { &target, &client };
    while (!stopping.load() && Clock::now() < deadline && copied < kRelayBytes) {
        if (::poll(polls, 2, int(kSlice.count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hangup or error also sets revents, so the recv below runs, returns 0 or less, and
            // ends the relay.
            if (!polls[i].revents)
                continue;
            const ssize_t n = ::recv(polls[i].fd, buffer, sizeof buffer, 0);
            // A close of one direction ends both: bytes still on their way in the other direction
            // are not waited for.
            if (n <= 0 || !to[i]->send(std::string_view(buffer, size_t(n))))
                return;
            copied += size_t(n);
        }
    }
}

// The SOCKS5 method the script answers a greeting with.
uint8_t chooseMethod(SocksMode mode, const std::vector<uint8_t> &offered)
{
    const auto has
        = [&](uint8_t m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
    switch (mode) {
    case SocksMode::NoAcceptableMethod:
        return kNoAcceptableMethod;
    case SocksMode::UnofferedMethod:
        // The first of these the client left out is chosen: an offer of 0x00 alone gets 0x02, an
        // offer of 0x00 and 0x02 gets 0x01. With all four offered there is none to name, and 0xFF
        // is the fallback.
        for (const uint8_t m : { kUserPassword, kNoAuth, uint8_t(0x01), uint8_t(0x80) }) {
            if (!has(m))
                return m;
        }
        return kNoAcceptableMethod;
    case SocksMode::RequireLogin:
        return has(kUserPassword) ? kUserPassword : kNoAcceptableMethod;
    default:
        // Grant, Reject and HalfReply come here: they negotiate normally without a login and
        // differ only in the later reply.
        return has(kNoAuth) ? kNoAuth : kNoAcceptableMethod;
    }
}

} // namespace

ScriptedSocksProxy::ScriptedSocksProxy(SocksScript script) : m_script(std::move(script))
{
    m_listener = listenOn("127.0.0.1", 0, 128);
    // The port stays 0 on failure, which makes ok() false, and no thread is started.
    if (m_listener < 0)
        return;
    m_port = boundPort(m_listener);
    // Started last, since the thread uses the listener as soon as it runs.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedSocksProxy::~ScriptedSocksProxy()
{
    stop();
}

QString ScriptedSocksProxy::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

std::vector<SocksRequest> ScriptedSocksProxy::requests() const
{
    // Returns a copy made under the lock, as workers may still be appending.
    const std::lock_guard lock(m_lock);
    return m_requests;
}

void ScriptedSocksProxy::stop()
{
    // The flag goes first, or the joins would wait for the loops' own limits. The acceptor is
    // joined next because it alone adds workers; after that the list can be walked without a lock.
    m_stopping.store(true);
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    if (m_listener >= 0)
        ::close(m_listener);
    // With the thread lists emptied and this reset, a second call, as from the destructor after an
    // explicit stop(), finds nothing left to join or close.
    m_listener = -1;
}

void ScriptedSocksProxy::acceptLoop()
{
    const auto deadline = Clock::now() + kMaxLifetime;
    // The count is never lowered, so kMaxConnections limits the connections accepted over the
    // server's life, not those open at once.
    while (!stopping() && Clock::now() < deadline && m_connections.load() < kMaxConnections) {
        pollfd p { m_listener, POLLIN, 0 };
        if (::poll(&p, 1, int(kSlice.count())) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        m_connections.fetch_add(1);
        // Finished threads stay in the list until stop() joins them.
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void ScriptedSocksProxy::serve(int fd)
{
    // The record is stored after the close, so a client may see its connection end a moment before
    // requests() has the entry. After stop() every entry is there.
    SocksRequest seen = handle(fd);
    ::close(fd);
    const std::lock_guard lock(m_lock);
    m_requests.push_back(std::move(seen));
}

SocksRequest ScriptedSocksProxy::handle(int fd)
{
    // Filled in as parsing goes on and returned at whichever step the exchange ends, so a test can
    // see how far the client came.
    SocksRequest seen;
    Peer client(fd, m_stopping);
    const SocksScript &s = m_script;
    if (s.mode == SocksMode::Silent) {
        client.waitForClose(kStallLimit);
        return seen;
    }
    if (s.mode == SocksMode::HttpError) {
        client.some(kReadLimit);
        client.send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 34\r\n"
                    "Connection: close\r\n\r\n<html><body>Bad Request</body></html>");
        // A close with unread bytes would reset the connection before the client read the page.
        ::shutdown(fd, SHUT_WR);
        client.waitForClose(kReadLimit);
        return seen;
    }
    const auto version = client.byte();
    if (!version)
        return seen;
    // The first byte is enough to tell the protocols apart: 'G' and 'C' are 0x47 and 0x43, the
    // SOCKS versions 4 and 5. Such a connection is recorded with version 0.
    if (s.answersHttp && (*version == 'G' || *version == 'C')) {
        client.some(kReadLimit);
        client.send(*version == 'G'
                ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 33\r\n"
                  "Connection: close\r\n\r\n<html><body>Korvex</body></html>\n"
                : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        client.waitForClose(kReadLimit);
        return seen;
    }
    // Noted before the check, so a client using a version the script has switched off still shows
    // in the record.
    seen.version = *version;
    if ((*version == 4 && !s.socks4) || (*version == 5 && !s.socks5)
        || (*version != 4 && *version != 5))
        return seen;

    // The reply to a CONNECT: all of it, or only half when the script says so.
    std::function<bool(uint8_t)> answer;
    if (*version == 4) {
        // What follows the version in SOCKS4: one byte of command, two of port, four of IPv4
        // address. The user id comes after them with no length, only a NUL.
        const auto head = client.read(7);
        if (!head)
            return seen;
        seen.port = portOf(head->substr(1, 2));
        const auto *ip = reinterpret_cast<const uint8_t *>(head->data() + 3);
        seen.host = std::to_string(ip[0]) + '.' + std::to_string(ip[1]) + '.'
            + std::to_string(ip[2]) + '.' + std::to_string(ip[3]);
        const auto userId = client.field();
        if (!userId)
            return seen;
        seen.userId = *userId;
        seen.socks4a = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0;
        if (seen.socks4a) {
            const auto name = client.field();
            if (!name)
                return seen;
            seen.host = *name;
        }
        // Called after this branch has ended, so it may capture only variables of the whole
        // function by reference. It returns true only when a full grant was sent, which is the
        // condition for relaying.
        answer = [&](uint8_t code) {
            const std::string reply = bytes({ 0, code, 0, 0, 0, 0, 0, 0 });
            // Only a grant is halved, 4 of its 8 bytes; failures go out whole. The recorded reply
            // stays -1.
            if (s.mode == SocksMode::HalfReply && code == kGranted4) {
                client.send(reply.substr(0, 4));
                client.waitForClose(kStallLimit);
                return false;
            }
            seen.reply = code;
            return client.send(reply) && code == kGranted4;
        };
        // Command 1 is CONNECT, the only one served. The two method modes have no SOCKS4
        // counterpart and reject here.
        if ((*head)[0] != 1 || (seen.socks4a && !s.socks4a) || s.mode == SocksMode::Reject
            || s.mode == SocksMode::NoAcceptableMethod || s.mode == SocksMode::UnofferedMethod) {
            answer(kRejected4);
            return seen;
        }
        if (s.mode == SocksMode::RequireLogin && seen.userId != s.user) {
            answer(kUserIdDiffers4);
            return seen;
        }
    } else {
        const auto count = client.byte();
        // Each step runs only if the one before gave a value, so a close anywhere ends in an empty
        // result and one check covers the chain.
        const auto methods = count ? client.read(*count) : std::nullopt;
        if (!methods)
            return seen;
        seen.offeredMethods.assign(methods->begin(), methods->end());
        seen.method = chooseMethod(s.mode, seen.offeredMethods);
        if (!client.send(bytes({ 5, uint8_t(seen.method) })) || seen.method == kNoAcceptableMethod)
            return seen;
        // A client that does not notice goes on with the unoffered method; ending the
        // connection at its next bytes keeps the failure prompt either way.
        if (s.mode == SocksMode::UnofferedMethod) {
            client.some(kReadLimit);
            return seen;
        }
        if (seen.method == kUserPassword) {
            // RFC 1929: VER 1, ULEN, UNAME, PLEN, PASSWD; status 0 lets the client on.
            const auto subVersion = client.byte();
            const auto userLength = subVersion ? client.byte() : std::nullopt;
            const auto user = userLength ? client.read(*userLength) : std::nullopt;
            const auto passwordLength = user ? client.byte() : std::nullopt;
            const auto password = passwordLength ? client.read(*passwordLength) : std::nullopt;
            if (!password)
                return seen;
            seen.user = *user;
            seen.password = *password;
            // Judged only after the whole message is read and recorded, so a refused login still
            // shows what the client sent.
            const bool accepted = *subVersion == 1 && *user == s.user && *password == s.password;
            if (!client.send(bytes({ 1, uint8_t(accepted ? 0 : 1) })) || !accepted)
                return seen;
        }
        // Version, command, a reserved byte and the address type; the command is examined only
        // once address and port are read.
        const auto head = client.read(4);
        if (!head)
            return seen;
        seen.addressType = uint8_t((*head)[3]);
        // Stays empty for an unknown type, whose length can't be known, and when the client closes
        // early. Only the first case gets a reply below.
        std::optional<std::string> address;
        if (seen.addressType == 1) {
            address = client.read(4);
            char text[INET_ADDRSTRLEN] {};
            if (address)
                seen.host = ::inet_ntop(AF_INET, address->data(), text, sizeof text);
        } else if (seen.addressType == 3) {
            const auto length = client.byte();
            address = length ? client.read(*length) : std::nullopt;
            if (address)
                seen.host = *address;
        } else if (seen.addressType == 4) {
            address = client.read(16);
            char text[INET6_ADDRSTRLEN] {};
            if (address)
                seen.host = ::inet_ntop(AF_INET6, address->data(), text, sizeof text);
        }
        const auto port = address ? client.read(2) : std::nullopt;
        answer = [&](uint8_t code) {
            // Address type 1 with a zero address and port: 10 bytes in all, of which HalfReply
            // sends 5.
            const std::string reply = bytes({ 5, code, 0, 1, 0, 0, 0, 0, 0, 0 });
            if (s.mode == SocksMode::HalfReply && code == kSucceeded5) {
                client.send(reply.substr(0, 5));
                client.waitForClose(kStallLimit);
                return false;
            }
            seen.reply = code;
            return client.send(reply) && code == kSucceeded5;
        };
        if (!address) {
            if (seen.addressType != 1 && seen.addressType != 3 && seen.addressType != 4)
                answer(kAddressNotSupported5);
            return seen;
        }
        if (!port)
            return seen;
        seen.port = portOf(*port);
        if ((*head)[1] != 1) {
            answer(kCommandNotSupported5);
            return seen;
        }
        if (s.mode == SocksMode::Reject) {
            answer(s.failureCode);
            return seen;
        }
    }

    // Both versions meet here with host and port set and `answer` ready.
    const std::optional<in_addr> target = loopbackTarget(seen.host);
    if (!target) {
        answer(seen.version == 4 ? kRejected4 : kNotAllowed5);
        return seen;
    }
    const int targetFd = connectTo(*target, seen.port);
    if (targetFd < 0) {
        answer(seen.version == 4 ? kRejected4 : kRefused5);
        return seen;
    }
    // Set before the reply, so it is also true for a HalfReply connection or a client that left
    // during the delay.
    seen.connected = true;
    // Sleeps in steps of 10 ms so that a stop cuts the delay short. The delay is rounded up: 25 ms
    // takes three steps.
    for (auto waited = 0ms; waited < s.grantDelay && !stopping(); waited += 10ms)
        std::this_thread::sleep_for(10ms);
    {
        Peer peer(targetFd, m_stopping);
        if (answer(seen.version == 4 ? kGranted4 : kSucceeded5))
            relay(client, peer, m_stopping);
    }
    ::close(targetFd);
    return seen;
}

} // namespace korvel::test
