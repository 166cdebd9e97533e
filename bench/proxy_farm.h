#pragma once

// Many HTTP proxies on loopback addresses with scripted behaviour, a test page server and an
// IP-lookup service, all served by one epoll thread. Most proxies have an address of their own
// (127.1.x.y, then 127.2.x.y past 62 500 addresses), as in a real list, on one port; some share
// the address of the one before them, on a second port. A farm larger than one process's
// open-file limit holds is served by several processes, each binding a share of the list.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace korvel::bench {

enum class ProxyKind {
    // Nothing listens: the connection is refused at once.
    Refusing,
    // Accepts, reads the request and never answers.
    Silent,
    // Answers 200 after its scripted delay.
    Reachable,
};

// The most proxies a farm generates; their addresses stay within 127.1.0.1 to 127.16.x.y.
inline constexpr int kMaxFarmProxies = 1'000'000;

struct FarmProxy {
    std::string address;
    int port = 0;
    ProxyKind kind = ProxyKind::Refusing;
    std::chrono::milliseconds delay { 0 };
    // The second proxy on its address (on the farm's second port): its address has been seen
    // before in the list.
    bool repeatsAddress = false;
};

struct FarmConfig {
    int proxies = 10000;
    // Shares of the mix; the rest are fast.
    double refusing = 0.35;
    double silent = 0.25;
    double slow = 0.25;
    // The share of proxies on the address of the proxy before them, as when one host runs
    // proxies on two ports.
    double sharedAddress = 0.1;
    // Delays, uniform in these ranges.
    std::chrono::milliseconds fastMin { 5 }, fastMax { 60 };
    std::chrono::milliseconds slowMin { 200 }, slowMax { 800 };
    // How long the lookup service takes to answer.
    std::chrono::milliseconds lookupDelay { 30 };
    unsigned seed = 1;
    // Bounds of the farm's life: it stops serving after either.
    std::chrono::seconds maxLifetime { 1800 };
    std::int64_t maxConnections = 5'000'000;
    // This process listens for the proxies whose index is `shard` modulo `shards`. Every process
    // generates the whole list from the seed, so that all the processes of one farm agree on it;
    // neighbours in the list, which a checker has in flight at the same time, fall to different
    // processes, so that the load is shared.
    int shard = 0;
    int shards = 1;
    // The proxies' two ports, the second for those sharing an address; 0 lets the first
    // listener on it pick one. The processes of one farm must be given the same.
    std::array<int, 2> ports { 0, 0 };
};

struct FarmCounts {
    // Accepted connections per kind of server.
    std::int64_t proxyConnections = 0;
    std::int64_t silentConnections = 0;
    std::int64_t lookupRequests = 0;
    std::int64_t pageRequests = 0;
    // The most connections open at once.
    int peakProxyConcurrency = 0;
    int peakLookupConcurrency = 0;
};

class ProxyFarm {
public:
    explicit ProxyFarm(const FarmConfig &config);
    ~ProxyFarm();
    ProxyFarm(const ProxyFarm &) = delete;
    ProxyFarm &operator=(const ProxyFarm &) = delete;

    // Binds every server and starts serving; false with a message on stderr when it cannot.
    bool start();
    void stop();

    const std::vector<FarmProxy> &proxies() const { return m_proxies; }
    // "127.0.0.1:port" of the test page server and of the lookup service.
    std::string testServer() const;
    std::string lookupHost() const;
    // The proxies' two ports, as picked at start or given.
    std::array<int, 2> proxyPorts() const { return m_config.ports; }
    FarmCounts counts() const;
    // Forgets what was counted so far, between runs.
    void resetCounts();

private:
    void assignPorts();

    struct Listener;
    struct Connection;
    class Loop;

    FarmConfig m_config;
    std::vector<FarmProxy> m_proxies;
    int m_pagePort = 0;
    int m_lookupPort = 0;
    Loop *m_loop = nullptr;
    std::thread m_thread;
};

// The text list of the farm's proxies, "address:port" per line.
std::string proxyList(const std::vector<FarmProxy> &proxies);

} // namespace korvel::bench
