#pragma once

// Many proxies on loopback addresses with scripted behaviour, a test page server, an HTTPS test
// page server with the farm's own CA, an IP-lookup service and a judge, all served by one epoll
// thread.
// Most proxies have an address of their own (127.1.x.y, then 127.2.x.y past 62 500 addresses),
// as in a real list, on one port; some share the address of the one before them, on a second
// port. The answering proxies speak HTTP, or with a protocol mix also CONNECT, SOCKS4 and
// SOCKS5, and tunnels reach the farm's own test pages. An HTTP proxy relays a GET for the judge's
// URL to the judge, and every connection onward leaves from the proxy's own address, so that the
// judge sees the proxy's address as the request's. A farm larger than one process's
// open-file limit holds is served by several processes, each binding a share of the list.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace korvel::bench {

class FarmTls;

enum class ProxyKind {
    // Nothing listens: the connection is refused at once.
    Refusing,
    // Accepts, reads the request and never answers.
    Silent,
    // Answers after its scripted delay in the protocols it speaks.
    Reachable,
    // Accepts and closes the connection at once.
    Dropping,
};

// What an answering proxy speaks, as bits. An HTTP proxy serves the test page itself after its
// delay, and relays a GET for the judge's URL to the judge after its delay; with CONNECT it also
// opens a tunnel after its delay, and refuses CONNECT at once (403) without. A SOCKS proxy answers
// the greeting at once and grants the request after its delay, as a proxy does once it has reached
// the target. An HTTP proxy stays silent after bytes it does not understand, waiting for a request
// line as squid and tinyproxy do; a SOCKS proxy closes the connection at bytes of a protocol it
// does not speak.
enum Speaks : unsigned {
    SpeaksHttp = 1,
    SpeaksConnect = 2,
    SpeaksSocks4 = 4,
    SpeaksSocks5 = 8,
};

// The shares of a farm of several protocols. Drawn from a random sequence of their own, so that
// the addresses, kinds and delays of a farm are the same with any mix.
struct ProtocolMix {
    // Of the proxies that would refuse, those that accept and drop the connection instead.
    double dropping = 0;
    // Of the answering proxies; the rest speak HTTP alone.
    double connect = 0;
    double socks4 = 0;
    double socks5 = 0;
    double socks4and5 = 0;
    // HTTP, CONNECT, SOCKS4 and SOCKS5 on one port.
    double mixed = 0;
};

// What a proxy's relayed judge request tells the judge beside the request itself.
enum class Reveals {
    // Nothing: an elite proxy.
    Nothing,
    // A Via header: an anonymous proxy.
    Proxy,
    // Via and X-Forwarded-For with the client's address: a transparent proxy.
    Client,
};

// The mix of the protocol runs: about a third of the answering proxies HTTP alone, a quarter
// HTTP with CONNECT, the rest SOCKS.
inline constexpr ProtocolMix kSeveralProtocols { 0.3, 0.25, 0.1, 0.2, 0.1, 0.05 };

// The most proxies a farm generates; their addresses stay within 127.1.0.1 to 127.16.x.y.
inline constexpr int kMaxFarmProxies = 1'000'000;

struct FarmProxy {
    std::string address;
    int port = 0;
    ProxyKind kind = ProxyKind::Refusing;
    std::chrono::milliseconds delay { 0 };
    // For an answering proxy.
    unsigned speaks = SpeaksHttp;
    // The second proxy on its address (on the farm's second port): its address has been seen
    // before in the list.
    bool repeatsAddress = false;
    // What an answering proxy adds to the judge requests it relays over HTTP; tunnels pass
    // requests on unchanged.
    Reveals reveals = Reveals::Nothing;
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
    ProtocolMix mix;
    // Of the answering proxies, the shares that reveal a proxy and the client to the judge; the
    // rest are elite. Drawn from a random sequence of their own, as the protocols are.
    double revealsProxy = 0.25;
    double revealsClient = 0.25;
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
    std::int64_t droppedConnections = 0;
    std::int64_t lookupRequests = 0;
    std::int64_t pageRequests = 0;
    std::int64_t httpsPageRequests = 0;
    // Connections the proxies opened onward: tunnels, and judge requests relayed.
    std::int64_t tunnels = 0;
    std::int64_t judgeRequests = 0;
    // GETs for the judge's URL that HTTP proxies relayed.
    std::int64_t judgeRelays = 0;
    // The most connections open at once: at the proxies, at the lookup service, and in all
    // (tunnels and test pages too), which with the listeners is what the farm's descriptors held.
    int peakProxyConcurrency = 0;
    int peakLookupConcurrency = 0;
    int peakConnections = 0;
    // CPU time of the farm's thread.
    double cpuSeconds = 0;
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
    // "127.0.0.1:port" of the test page server, of the HTTPS one and of the lookup service.
    std::string testServer() const;
    std::string httpsTestServer() const;
    std::string lookupHost() const;
    // "http://127.0.0.1:port/judge": any GET there is answered with {"remote", "headers",
    // "token"}, the token being the query's.
    std::string judgeUrl() const;
    // The CA that signs the HTTPS test page's certificate, in PEM; made at start.
    const std::string &caPem() const;
    // The listeners this process holds.
    int listeners() const { return m_listeners; }
    // The proxies' two ports, as picked at start or given.
    std::array<int, 2> proxyPorts() const { return m_config.ports; }
    FarmCounts counts() const;
    // Forgets what was counted so far, between runs.
    void resetCounts();

private:
    struct Listener;
    struct Connection;
    class Loop;

    void assignPorts();
    bool listenForProxies(Loop &loop);
    double threadCpuSeconds() const;

    FarmConfig m_config;
    std::vector<FarmProxy> m_proxies;
    std::unique_ptr<FarmTls> m_tls;
    int m_pagePort = 0;
    int m_httpsPagePort = 0;
    int m_lookupPort = 0;
    int m_judgePort = 0;
    int m_listeners = 0;
    double m_cpuAtReset = 0;
    clockid_t m_cpuClock {};
    bool m_hasCpuClock = false;
    Loop *m_loop = nullptr;
    std::thread m_thread;
};

// The text list of the farm's proxies, "address:port" per line.
std::string proxyList(const std::vector<FarmProxy> &proxies);
// The farm's script, a line per proxy: "address:port kind delay-ms protocols anonymity", the
// protocols of an answering proxy as http, connect, socks4 and socks5 joined by commas, and what
// its HTTP relay of judge requests makes it (elite, anonymous or transparent); "-" for the
// others.
std::string proxyScript(const std::vector<FarmProxy> &proxies);
// The anonymity a judge finds the proxy to have, as the list formats write it.
const char *anonymityName(Reveals reveals);
// The proxy speaks SOCKS only: an HTTP request gets nothing from it.
inline bool speaksSocksOnly(const FarmProxy &proxy)
{
    return (proxy.speaks & (SpeaksHttp | SpeaksConnect)) == 0;
}

} // namespace korvel::bench
