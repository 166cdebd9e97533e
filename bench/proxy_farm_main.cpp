// Serves a farm of proxies on loopback addresses, with its test pages, lookup service and judge,
// until standard input closes or the farm's lifetime ends, and prints what it counted. The list
// of its proxies goes to --list, the CA of its HTTPS test page to --ca-file, what each proxy does
// to --script. --mix protocols adds CONNECT, SOCKS4 and SOCKS5 proxies and proxies that drop
// connections. A farm too large for one process's open-file limit runs as several: each is given
// --shard, and all but the first the --ports the first printed.
#include "proxy_farm.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace korvel::bench;

int main(int argc, char **argv)
{
    FarmConfig config;
    std::string listPath = "farm.txt";
    std::string caPath = "farm-ca.pem";
    std::string scriptPath;
    const auto usage = [&argv] {
        std::fprintf(stderr,
            "usage: %s [--proxies N] [--lookup-ms MS] [--seed N] [--lifetime S] [--list FILE] "
            "[--ca-file FILE] [--script FILE] [--mix http|protocols] [--shard K/N] "
            "[--ports PORT,PORT]\n",
            argv[0]);
        return 2;
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--proxies")
            config.proxies = std::atoi(value);
        else if (name == "--lookup-ms")
            config.lookupDelay = std::chrono::milliseconds(std::atoi(value));
        else if (name == "--seed")
            config.seed = unsigned(std::atoi(value));
        else if (name == "--lifetime")
            config.maxLifetime = std::chrono::seconds(std::atoi(value));
        else if (name == "--list")
            listPath = value;
        else if (name == "--script")
            scriptPath = value;
        else if (name == "--ca-file")
            caPath = value;
        else if (name == "--mix" && std::strcmp(value, "protocols") == 0)
            config.mix = kSeveralProtocols;
        else if (name == "--mix" && std::strcmp(value, "http") == 0)
            config.mix = {};
        else if (name == "--shard") {
            if (std::sscanf(value, "%d/%d", &config.shard, &config.shards) != 2)
                return usage();
        } else if (name == "--ports") {
            if (std::sscanf(value, "%d,%d", &config.ports[0], &config.ports[1]) != 2)
                return usage();
        } else
            return usage();
    }
    config.proxies = std::clamp(config.proxies, 1, kMaxFarmProxies);
    ProxyFarm farm(config);
    if (!farm.start())
        return 1;
    std::ofstream(listPath) << proxyList(farm.proxies());
    std::ofstream(caPath) << farm.caPem();
    if (!scriptPath.empty())
        std::ofstream(scriptPath) << proxyScript(farm.proxies());
    const std::array<int, 2> ports = farm.proxyPorts();
    std::printf(
        "test server %s, HTTPS test server %s (its CA in %s), lookup service %s, judge %s, %d "
        "proxies listed in %s, the proxies of shard %d/%d served here on ports %d,%d\n"
        "serving until standard input closes\n",
        farm.testServer().c_str(), farm.httpsTestServer().c_str(), caPath.c_str(),
        farm.lookupHost().c_str(), farm.judgeUrl().c_str(), config.proxies, listPath.c_str(),
        config.shard, config.shards, ports[0], ports[1]);
    std::fflush(stdout);
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    const FarmCounts counts = farm.counts();
    farm.stop();
    std::printf("proxy connections %lld (silent %lld, dropped %lld), tunnels and relays %lld, "
                "lookup requests %lld, page requests %lld (HTTPS %lld), judge requests %lld "
                "(relayed by HTTP proxies %lld)\n"
                "peak concurrency: proxies %d, lookup service %d, connections in all %d\n",
        static_cast<long long>(counts.proxyConnections),
        static_cast<long long>(counts.silentConnections),
        static_cast<long long>(counts.droppedConnections), static_cast<long long>(counts.tunnels),
        static_cast<long long>(counts.lookupRequests), static_cast<long long>(counts.pageRequests),
        static_cast<long long>(counts.httpsPageRequests),
        static_cast<long long>(counts.judgeRequests), static_cast<long long>(counts.judgeRelays),
        counts.peakProxyConcurrency, counts.peakLookupConcurrency, counts.peakConnections);
    return 0;
}
