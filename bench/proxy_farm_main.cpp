// Serves a farm of proxies on loopback addresses until standard input closes or the farm's
// lifetime ends, and prints what it counted. The list of its proxies goes to --list.
#include "proxy_farm.h"

#include <algorithm>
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
        else {
            std::fprintf(stderr,
                "usage: %s [--proxies N] [--lookup-ms MS] [--seed N] [--lifetime S] "
                "[--list FILE]\n",
                argv[0]);
            return 2;
        }
    }
    config.proxies = std::clamp(config.proxies, 1, 10000);
    ProxyFarm farm(config);
    if (!farm.start())
        return 1;
    std::ofstream(listPath) << proxyList(farm.proxies());
    std::printf("test server %s, lookup service %s, %d proxies listed in %s\n"
                "serving until standard input closes\n",
        farm.testServer().c_str(), farm.lookupHost().c_str(), config.proxies, listPath.c_str());
    std::fflush(stdout);
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    const FarmCounts counts = farm.counts();
    farm.stop();
    std::printf("proxy connections %lld (silent %lld), lookup requests %lld, page requests %lld\n"
                "peak concurrency: proxies %d, lookup service %d\n",
        static_cast<long long>(counts.proxyConnections),
        static_cast<long long>(counts.silentConnections),
        static_cast<long long>(counts.lookupRequests), static_cast<long long>(counts.pageRequests),
        counts.peakProxyConcurrency, counts.peakLookupConcurrency);
    return 0;
}
