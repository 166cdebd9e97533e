#include "proxy_farm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <unordered_map>

namespace korvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

enum class Role { Proxy, Silent, Lookup, Page };

constexpr std::string_view kPageReply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                        "Content-Length: 10\r\nConnection: close\r\n\r\n"
                                        "<p>Korvex\n";
constexpr std::string_view kLookupReply
    = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 91\r\n"
      "Connection: close\r\n\r\n"
      R"({"ret":1,"country":"\u4e2d\u56fd","province":"\u5e7f\u4e1c","city":"\u6df1\u5733","isp":""})";

// 127.1.0.1 to 127.1.249.250 for the first 62 500 addresses, then 127.2.0.1 and on: always in
// 127.0.0.0/8, and the same addresses as ever for the lists that fitted in 127.1.
std::string farmAddress(int index)
{
    return "127." + std::to_string(1 + index / 62500) + "." + std::to_string(index / 250 % 250)
        + "." + std::to_string(index % 250 + 1);
}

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

} // namespace

struct ProxyFarm::Listener {
    int fd = -1;
    Role role = Role::Proxy;
    std::chrono::milliseconds delay { 0 };
};

struct ProxyFarm::Connection {
    int fd = -1;
    std::uint64_t serial = 0;
    Role role = Role::Proxy;
    std::chrono::milliseconds delay { 0 };
    std::string head;
    bool answered = false;
};

class ProxyFarm::Loop {
public:
    Loop(const FarmConfig &config) : m_config(config)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(m_wake, kWakeTag);
    }
    ~Loop()
    {
        for (auto &[fd, connection] : m_connections)
            close(fd);
        for (const Listener &listener : m_listeners)
            close(listener.fd);
        close(m_wake);
        close(m_epoll);
    }

    void addListener(int fd, Role role, std::chrono::milliseconds delay)
    {
        watch(fd, kListenerTag | m_listeners.size());
        m_listeners.push_back(Listener { fd, role, delay });
    }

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
                    readFrom(int(tag & ~kTagMask));
            }
            fireTimers();
        }
    }

    void stop()
    {
        m_stopping.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

    FarmCounts counts() const
    {
        std::lock_guard lock(m_countsLock);
        return m_counts;
    }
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
        bool operator>(const Timer &other) const { return when > other.when; }
    };

    // An event's tag says what woke: the stop request, a listener (by index) or a connection
    // (by descriptor).
    static constexpr std::uint64_t kTagMask = std::uint64_t(3) << 62;
    static constexpr std::uint64_t kWakeTag = 0;
    static constexpr std::uint64_t kListenerTag = std::uint64_t(1) << 62;
    static constexpr std::uint64_t kConnectionTag = std::uint64_t(2) << 62;

    void watch(int fd, std::uint64_t tag)
    {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    int waitTime() const
    {
        if (m_timers.empty())
            return 100;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_timers.top().when - Clock::now());
        return int(std::clamp<std::int64_t>(left.count(), 0, 100));
    }

    void acceptAll(const Listener &listener)
    {
        for (;;) {
            const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            if (m_accepted++ >= m_config.maxConnections) {
                close(fd);
                continue;
            }
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Connection &connection = m_connections[fd];
            connection = Connection { fd, ++m_serial, listener.role, listener.delay, {}, false };
            watch(fd, kConnectionTag | std::uint64_t(fd));
            opened(listener.role);
        }
    }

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
        case Role::Lookup:
            ++m_counts.lookupRequests;
            m_counts.peakLookupConcurrency
                = std::max(m_counts.peakLookupConcurrency, ++m_openLookups);
            break;
        case Role::Page:
            ++m_counts.pageRequests;
            break;
        }
    }

    void closeConnection(int fd)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            return;
        {
            std::lock_guard lock(m_countsLock);
            if (found->second.role == Role::Proxy || found->second.role == Role::Silent)
                --m_openProxies;
            else if (found->second.role == Role::Lookup)
                --m_openLookups;
        }
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        m_connections.erase(found);
    }

    void readFrom(int fd)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            return;
        Connection &connection = found->second;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                closeConnection(fd);
                return;
            }
            if (got < 0)
                break;
            if (connection.head.size() < 65536)
                connection.head.append(buffer, size_t(got));
        }
        if (connection.answered || connection.head.find("\r\n\r\n") == std::string::npos)
            return;
        connection.answered = true;
        switch (connection.role) {
        case Role::Silent:
            break;
        case Role::Page:
            reply(fd, kPageReply);
            break;
        case Role::Proxy:
        case Role::Lookup:
            m_timers.push({ Clock::now() + connection.delay, fd, connection.serial });
            break;
        }
    }

    void reply(int fd, std::string_view bytes)
    {
        [[maybe_unused]] const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        closeConnection(fd);
    }

    void fireTimers()
    {
        const Clock::time_point now = Clock::now();
        while (!m_timers.empty() && m_timers.top().when <= now) {
            const Timer timer = m_timers.top();
            m_timers.pop();
            const auto found = m_connections.find(timer.fd);
            if (found == m_connections.end() || found->second.serial != timer.serial)
                continue;
            reply(timer.fd, found->second.role == Role::Lookup ? kLookupReply : kPageReply);
        }
    }

    FarmConfig m_config;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_stopping { false };
    std::vector<Listener> m_listeners;
    std::unordered_map<int, Connection> m_connections;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::uint64_t m_serial = 0;
    std::int64_t m_accepted = 0;
    mutable std::mutex m_countsLock;
    FarmCounts m_counts;
    int m_openProxies = 0;
    int m_openLookups = 0;
};

ProxyFarm::ProxyFarm(const FarmConfig &config) : m_config(config)
{
    std::mt19937 random(config.seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const auto between = [&random](std::chrono::milliseconds low, std::chrono::milliseconds high) {
        return std::chrono::milliseconds(
            std::uniform_int_distribution<int>(int(low.count()), int(high.count()))(random));
    };
    int addresses = 0;
    for (int i = 0; i < config.proxies; ++i) {
        const bool shares = !m_proxies.empty() && !m_proxies.back().repeatsAddress
            && share(random) < config.sharedAddress;
        FarmProxy proxy { shares ? m_proxies.back().address : farmAddress(addresses++), 0,
            ProxyKind::Reachable, {}, shares };
        const double draw = share(random);
        if (draw < config.refusing)
            proxy.kind = ProxyKind::Refusing;
        else if (draw < config.refusing + config.silent)
            proxy.kind = ProxyKind::Silent;
        else if (draw < config.refusing + config.silent + config.slow)
            proxy.delay = between(config.slowMin, config.slowMax);
        else
            proxy.delay = between(config.fastMin, config.fastMax);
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
    auto loop = std::make_unique<Loop>(m_config);
    const int page = listenOn("127.0.0.1", 0);
    const int lookup = listenOn("127.0.0.1", 0);
    if (page < 0 || lookup < 0) {
        std::perror("proxy_farm: cannot listen on 127.0.0.1");
        return false;
    }
    m_pagePort = boundPort(page);
    m_lookupPort = boundPort(lookup);
    loop->addListener(page, Role::Page, {});
    loop->addListener(lookup, Role::Lookup, m_config.lookupDelay);
    // Two ports for all proxies, the first listener on each picks it unless it is given. A
    // refusing proxy holds no listener, so its address has nothing on its port.
    std::array<int, 2> &ports = m_config.ports;
    const size_t shards = size_t(std::max(m_config.shards, 1));
    for (size_t i = size_t(std::clamp(m_config.shard, 0, int(shards) - 1)); i < m_proxies.size();
         i += shards) {
        const FarmProxy &proxy = m_proxies[i];
        if (proxy.kind == ProxyKind::Refusing)
            continue;
        int &port = ports[proxy.repeatsAddress ? 1 : 0];
        const int fd = listenOn(proxy.address, port);
        if (fd < 0) {
            std::fprintf(stderr, "proxy_farm: cannot listen on %s:%d: %s\n", proxy.address.c_str(),
                port, std::strerror(errno));
            return false;
        }
        port = boundPort(fd);
        loop->addListener(
            fd, proxy.kind == ProxyKind::Silent ? Role::Silent : Role::Proxy, proxy.delay);
    }
    // Nothing listens on the farm's addresses but the farm, so any port refuses there.
    for (int &port : ports)
        port = port == 0 ? 1 : port;
    assignPorts();
    m_loop = loop.release();
    m_thread = std::thread([this] { m_loop->run(); });
    return true;
}

void ProxyFarm::assignPorts()
{
    for (FarmProxy &proxy : m_proxies)
        proxy.port = m_config.ports[proxy.repeatsAddress ? 1 : 0];
}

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

std::string ProxyFarm::lookupHost() const
{
    return "127.0.0.1:" + std::to_string(m_lookupPort);
}

FarmCounts ProxyFarm::counts() const
{
    return m_loop ? m_loop->counts() : FarmCounts {};
}

void ProxyFarm::resetCounts()
{
    if (m_loop)
        m_loop->resetCounts();
}

std::string proxyList(const std::vector<FarmProxy> &proxies)
{
    std::string list;
    for (const FarmProxy &proxy : proxies)
        list += proxy.address + ":" + std::to_string(proxy.port) + "\n";
    return list;
}

} // namespace korvel::bench
