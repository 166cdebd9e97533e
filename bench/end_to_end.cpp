// korvel-cli check over a farm of ten thousand proxies at 100 and 1000 threads, time-out 1 s,
// beside the baseline a Linux user would reach for: xargs -P with curl making the same two
// requests per proxy. The programs under test run on two cores; the farm runs on the others.
#include "proxy_farm.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

using namespace korvel::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTimeout = 1000ms;
constexpr int kClientCores = 2;

// The cores of the programs under test come first; empty on a machine too small to give the
// farm cores of its own, and then everything shares.
std::vector<int> g_cores;

struct Measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

// The cores this process may use, in order.
std::vector<int> allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            allowed.push_back(cpu);
    }
    return allowed;
}

cpu_set_t cores(const std::vector<int> &allowed, size_t first, size_t count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = first; i < first + count && i < allowed.size(); ++i)
        CPU_SET(allowed[i], &set);
    return set;
}

// Runs the command on the client cores with standard output to a file, and measures it with
// every process it waited for.
Measured measure(const std::vector<std::string> &command, const std::string &outputPath)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!g_cores.empty()) {
            const cpu_set_t set = cores(g_cores, 0, kClientCores);
            sched_setaffinity(0, sizeof set, &set);
        }
        if (!std::freopen(outputPath.c_str(), "w", stdout))
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Measured measured;
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    measured.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    measured.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    measured.peakKilobytes = usage.ru_maxrss;
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measured;
}

std::chrono::milliseconds probeTime(const FarmProxy &proxy)
{
    switch (proxy.kind) {
    case ProxyKind::Refusing:
        return 0ms;
    case ProxyKind::Silent:
        return kTimeout;
    case ProxyKind::Reachable:
        return std::min(proxy.delay, kTimeout);
    }
    return 0ms;
}

// What a proxy costs a perfect checker: both requests at once, so the longer of the two, and
// no lookup for an address seen before; or, for a checker that asks one after the other, the
// sum of both.
std::chrono::milliseconds criticalPath(
    const FarmProxy &proxy, std::chrono::milliseconds lookup, bool oneAfterTheOther)
{
    if (oneAfterTheOther)
        return lookup + probeTime(proxy);
    return proxy.repeatsAddress ? probeTime(proxy) : std::max(lookup, probeTime(proxy));
}

double idealSeconds(const std::vector<FarmProxy> &proxies, std::chrono::milliseconds lookup,
    int threads, bool oneAfterTheOther = false)
{
    double sum = 0;
    double longest = 0;
    for (const FarmProxy &proxy : proxies) {
        const double path = double(criticalPath(proxy, lookup, oneAfterTheOther).count()) / 1000.0;
        sum += path;
        longest = std::max(longest, path);
    }
    return std::max(sum / threads, longest);
}

// The makespan of handing the proxies in list order to the first free worker, with each
// check taking exactly its critical path: what any checker that does not know the durations
// ahead reaches at best. The ideal ignores that the last checks start late.
double greedySeconds(const std::vector<FarmProxy> &proxies, std::chrono::milliseconds lookup,
    int threads, bool oneAfterTheOther = false)
{
    std::priority_queue<double, std::vector<double>, std::greater<>> freeAt;
    for (int i = 0; i < threads; ++i)
        freeAt.push(0.0);
    double end = 0;
    for (const FarmProxy &proxy : proxies) {
        const double start = freeAt.top();
        freeAt.pop();
        const double done
            = start + double(criticalPath(proxy, lookup, oneAfterTheOther).count()) / 1000.0;
        end = std::max(end, done);
        freeAt.push(done);
    }
    return end;
}

struct Accuracy {
    int reachable = 0;
    // Rows whose verdict differs from the farm's script.
    int wrong = 0;
    double maxError = 0;
    double meanError = 0;
    double p99Error = 0;
};

// Compares korvel-cli's TSV with the farm: every row must have the lookup service's location,
// reachable proxies a delay whose double is close to the scripted one, the others a time-out.
Accuracy compare(const std::string &tsvPath, const std::vector<FarmProxy> &proxies)
{
    std::map<std::string, const FarmProxy *> byName;
    for (const FarmProxy &proxy : proxies)
        byName[proxy.address + ":" + std::to_string(proxy.port)] = &proxy;
    std::ifstream in(tsvPath);
    std::string line;
    std::getline(in, line);
    std::vector<double> errors;
    Accuracy accuracy;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        const std::string name = fields.size() < 6 ? std::string() : fields[0] + ":" + fields[1];
        if (!byName.count(name)) {
            ++accuracy.wrong;
            continue;
        }
        const FarmProxy &proxy = *byName[name];
        // Every lookup succeeds in the farm, whatever the proxy does.
        if (fields[4] != "深圳") {
            ++accuracy.wrong;
            continue;
        }
        const bool answered = fields[5].size() > 3 && fields[5].ends_with(" ms");
        if (answered != (proxy.kind == ProxyKind::Reachable)) {
            ++accuracy.wrong;
            continue;
        }
        if (!answered)
            continue;
        ++accuracy.reachable;
        const double reported = std::atof(fields[5].c_str());
        errors.push_back(std::abs(2 * reported - double(proxy.delay.count())));
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        accuracy.maxError = errors.back();
        accuracy.p99Error = errors[size_t(double(errors.size() - 1) * 0.99)];
        double sum = 0;
        for (double e : errors)
            sum += e;
        accuracy.meanError = sum / double(errors.size());
    }
    return accuracy;
}

int countLines(const std::string &path, const std::string &needle)
{
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find(needle) != std::string::npos;
    return count;
}

void printFarm(const ProxyFarm &farm)
{
    const FarmCounts counts = farm.counts();
    std::printf("    farm counted: %lld connections to answering proxies, %lld to silent ones, "
                "%lld lookups, peak "
                "concurrency %d at the proxies, %d at the lookup service\n",
        static_cast<long long>(counts.proxyConnections),
        static_cast<long long>(counts.silentConnections),
        static_cast<long long>(counts.lookupRequests), counts.peakProxyConcurrency,
        counts.peakLookupConcurrency);
}

void clearProxyEnvironment()
{
    for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        unsetenv(name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KORVEL-CLI [PROXIES [--no-baseline]]\n", argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    FarmConfig config;
    if (argc > 2)
        config.proxies = std::clamp(std::atoi(argv[2]), 1, 10000);
    const bool baseline = !(argc > 3 && std::strcmp(argv[3], "--no-baseline") == 0);
    clearProxyEnvironment();
    const std::vector<int> allowed = allowedCores();
    const long cpus = long(allowed.size());
    if (cpus > kClientCores)
        g_cores = allowed;
    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("korvel-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    ProxyFarm farm(config);
    // The farm's thread inherits these cores; the programs under test get the first two.
    if (!g_cores.empty()) {
        const cpu_set_t farmCores = cores(g_cores, kClientCores, g_cores.size() - kClientCores);
        sched_setaffinity(0, sizeof farmCores, &farmCores);
    }
    if (!farm.start())
        return 1;
    const std::string list = (dir / "farm.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());

    int counts[3] = {};
    int repeats = 0;
    for (const FarmProxy &proxy : farm.proxies()) {
        ++counts[int(proxy.kind)];
        repeats += proxy.repeatsAddress;
    }
    std::printf("farm: %d proxies (%d refusing, %d silent, %d answering: delays %lld-%lld ms and "
                "%lld-%lld ms) on %d distinct addresses, lookup service answers in %lld ms; "
                "time-out 1 s; programs under test on %d of %ld cores%s\n",
        config.proxies, counts[0], counts[1], counts[2],
        static_cast<long long>(config.fastMin.count()),
        static_cast<long long>(config.fastMax.count()),
        static_cast<long long>(config.slowMin.count()),
        static_cast<long long>(config.slowMax.count()), config.proxies - repeats,
        static_cast<long long>(config.lookupDelay.count()),
        g_cores.empty() ? int(cpus) : kClientCores, cpus,
        g_cores.empty() ? ", shared with the farm" : "");

    int failures = 0;
    for (const int threads : { 100, 1000 }) {
        const double ideal = idealSeconds(farm.proxies(), config.lookupDelay, threads);
        std::printf("\n%d threads: ideal %.2f s (%.2f s with a lookup before each probe); "
                    "list-order schedule %.2f s (%.2f s)\n",
            threads, ideal, idealSeconds(farm.proxies(), config.lookupDelay, threads, true),
            greedySeconds(farm.proxies(), config.lookupDelay, threads),
            greedySeconds(farm.proxies(), config.lookupDelay, threads, true));

        farm.resetCounts();
        const std::string tsv = (dir / ("korvel-" + std::to_string(threads) + ".tsv")).string();
        const Measured korvel = measure(
            { cli, "check", list, "-j", std::to_string(threads), "-t", "1", "--test-server",
                farm.testServer(), "--lookup-host", farm.lookupHost(), "--format", "tsv" },
            tsv);
        const Accuracy accuracy = compare(tsv, farm.proxies());
        std::printf("  korvel-cli: wall %.2f s, %.3f x ideal (target <= 1.10); CPU %.1f us per "
                    "proxy; peak memory %ld KiB; exit %d\n",
            korvel.wallSeconds, korvel.wallSeconds / ideal,
            korvel.cpuSeconds / config.proxies * 1e6, korvel.peakKilobytes, korvel.status);
        std::printf("    results: %d answering as scripted, %d rows differ from the farm's "
                    "script (target 0)\n",
            accuracy.reachable, accuracy.wrong);
        std::printf("    delay accuracy |2 x reported - scripted|: max %.0f ms, p99 %.0f ms, "
                    "mean %.1f ms\n",
            accuracy.maxError, accuracy.p99Error, accuracy.meanError);
        printFarm(farm);
        failures += korvel.status != 0;

        // The same run with the offline database as the location source: nothing is asked of
        // the lookup service, so a proxy costs just its probe.
        if (std::filesystem::exists(KORVEL_LOCATION_DB)) {
            farm.resetCounts();
            const std::string offlineTsv
                = (dir / ("korvel-db-" + std::to_string(threads) + ".tsv")).string();
            const Measured offline = measure(
                { cli, "check", list, "-j", std::to_string(threads), "-t", "1", "--test-server",
                    farm.testServer(), "--location-db", KORVEL_LOCATION_DB, "--format", "tsv" },
                offlineTsv);
            std::printf("  korvel-cli with the offline database: wall %.2f s, %.3f x the run "
                        "with the lookup service; CPU %.1f us per proxy; exit %d\n",
                offline.wallSeconds, offline.wallSeconds / korvel.wallSeconds,
                offline.cpuSeconds / config.proxies * 1e6, offline.status);
            failures += offline.status != 0;
        }
        if (!baseline)
            continue;

        farm.resetCounts();
        const std::string script = "curl -s -o /dev/null -m 1 -w 'probe %{http_code}\\n' -x "
                                   "\"http://$1\" http://"
            + farm.testServer()
            + "/Korvex.html; curl -s -o /dev/null -m 1 -w 'lookup %{http_code}\\n' "
              "\"http://"
            + farm.lookupHost() + "/iplookup/iplookup.php?format=json&ip=${1%:*}\"";
        const std::string curlOut = (dir / ("curl-" + std::to_string(threads) + ".txt")).string();
        const Measured curl
            = measure({ "sh", "-c",
                          "xargs -P " + std::to_string(threads) + " -n 1 sh -c '" +
                              [&] {
                                  std::string quoted;
                                  for (char c : script)
                                      quoted += c == '\'' ? "'\\''" : std::string(1, c);
                                  return quoted;
                              }()
                              + "' _ < " + list },
                curlOut);
        std::printf("  xargs -P %d + curl: wall %.2f s, %.3f x ideal; CPU %.1f us per proxy; "
                    "%d probes answered 200\n",
            threads, curl.wallSeconds, curl.wallSeconds / ideal,
            curl.cpuSeconds / config.proxies * 1e6, countLines(curlOut, "probe 200"));
        printFarm(farm);
        std::printf("  korvel-cli / curl: wall %.3f (target < 1), CPU per proxy %.3f (target "
                    "< 0.1)\n",
            korvel.wallSeconds / curl.wallSeconds, korvel.cpuSeconds / curl.cpuSeconds);
    }
    farm.stop();
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
