// korvel-cli check over a farm of ten thousand proxies at 100 and 1000 checks in flight,
// time-out 1 s, beside the baseline a Linux user would reach for: xargs -P with curl making the
// same two requests per proxy. The programs under test run on two cores; the farm runs on the
// others. With --large: thirty thousand proxies at 5000 checks in flight and a hundred thousand at
// 10 000, on every core, the farm served by several processes, each beside a reference client
// (reference_check: one curl GET per proxy) on the same farm and list. With --protocols: a farm
// of HTTP, CONNECT, SOCKS4 and SOCKS5 proxies, checked by the engine for HTTP alone, for all four
// protocols side by side as a fresh install does (the system's certificate store), with a CaFile,
// and for one protocol each. With --judge: the HTTP farm checked by the engine for HTTP alone
// with the farm's judge, beside the same run without it. With --targets: the HTTP farm checked
// for HTTP alone with two target sites, beside the same run without them.
#include "proxy_farm.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace korvel::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTimeout = 1000ms;
constexpr int kClientCores = 2;
// The threads a checker may have beyond one per core it may use: the main thread and a few of
// the libraries'.
constexpr int kSpareThreads = 8;
// A program under test still running after this is killed, so that the bench always ends.
constexpr auto kRunLimit = 600s;
constexpr auto kSampleEvery = 20ms;

// The old engine (a thread per check, git 603a82f) as docs/performance.md measured it: CPU per
// proxy in microseconds, the target of the one that replaced it.
struct OldFigures {
    int inFlight;
    double cpuMicros;
};
constexpr std::array<OldFigures, 2> kOldEngine { { { 100, 391 }, { 1000, 311 } } };

// The large run: as many proxies as ten runs of the small one, the farm served by processes
// far below the open-file limit: a shard of 5000 proxies holds about 3250 listeners and 500 of
// the connections in flight.
struct LargeRun {
    int proxies;
    int inFlight;
};
constexpr std::array<LargeRun, 2> kLargeRuns { { { 30000, 5000 }, { 100000, 10000 } } };
constexpr int kFarmProcesses = 20;

// A folder holding the system's certificate store with the farm's CA added, which the programs
// under test see at /etc/ssl/certs in a mount namespace of their own: a run in the default
// configuration then verifies the farm's HTTPS test page as a user's run verifies a real one,
// reading the whole system store. Empty when the store is the system's own.
std::string g_systemStore;

// In a child about to run a program under test.
bool mountSystemStore()
{
    if (g_systemStore.empty())
        return true;
    return unshare(CLONE_NEWNS) == 0
        && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && mount(g_systemStore.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) == 0;
}

// The cores of the programs under test come first; empty on a machine too small to give the
// farm cores of its own, and then everything shares.
std::vector<int> g_cores;

// Where reference_check is: beside this program.
std::string referenceChecker()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "reference_check")
        .string();
}

struct Measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKilobytes = 0;
    // The most threads the process had at once, sampled every kSampleEvery.
    int peakThreads = 0;
    int status = -1;
    // What it wrote on standard error.
    std::string errors;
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

// The Threads: line of /proc/PID/status; 0 once the process is gone.
int threadCount(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            return std::atoi(line.c_str() + 8);
    }
    return 0;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs the command, on the client cores when there are some and `pinned`, with standard output
// and error to files, and measures it with every process it waited for. A pidfd wakes the wait
// the moment the child ends, so that sampling its threads costs the wall time nothing.
Measured measure(
    const std::vector<std::string> &command, const std::string &outputPath, bool pinned = true)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    const std::string errorPath = outputPath + ".err";
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // It ends with the bench, even when the bench is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (pinned && !g_cores.empty()) {
            const cpu_set_t set = cores(g_cores, 0, kClientCores);
            sched_setaffinity(0, sizeof set, &set);
        }
        signal(SIGPIPE, SIG_DFL);
        if (!std::freopen(outputPath.c_str(), "w", stdout)
            || !std::freopen(errorPath.c_str(), "w", stderr) || !mountSystemStore())
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Measured measured;
    if (child < 0)
        return measured;
    const int exited = int(syscall(SYS_pidfd_open, child, 0));
    const auto ended = [child] {
        siginfo_t info {};
        return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == child;
    };
    Clock::time_point end = start;
    for (bool killed = false;;) {
        measured.peakThreads = std::max(measured.peakThreads, threadCount(child));
        if (exited >= 0) {
            pollfd wait { exited, POLLIN, 0 };
            poll(&wait, 1, int(kSampleEvery.count()));
        } else {
            std::this_thread::sleep_for(kSampleEvery);
        }
        end = Clock::now();
        if (ended())
            break;
        if (!killed && end - start > kRunLimit) {
            std::fprintf(stderr, "end_to_end: %s still running after %lld s, killed\n", argv[0],
                static_cast<long long>(kRunLimit.count()));
            kill(child, SIGKILL);
            killed = true;
        }
    }
    if (exited >= 0)
        close(exited);
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    measured.wallSeconds = std::chrono::duration<double>(end - start).count();
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    measured.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    measured.peakKilobytes = usage.ru_maxrss;
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measured.errors = readFile(errorPath);
    return measured;
}

// What the probe of a proxy costs, checked for the protocol it speaks: nothing for one that
// refuses or drops the connection, the time-out for a silent one, its delay for the others.
std::chrono::milliseconds probeTime(const FarmProxy &proxy)
{
    switch (proxy.kind) {
    case ProxyKind::Refusing:
    case ProxyKind::Dropping:
        return 0ms;
    case ProxyKind::Silent:
        return kTimeout;
    case ProxyKind::Reachable:
        return std::min(proxy.delay, kTimeout);
    }
    return 0ms;
}

using ProbeCost = std::chrono::milliseconds (*)(const FarmProxy &);

// What a proxy costs a perfect checker: both requests at once, so the longer of the two, and
// no lookup for an address seen before; or, for a checker that asks one after the other, the
// sum of both.
std::chrono::milliseconds criticalPath(
    const FarmProxy &proxy, std::chrono::milliseconds lookup, bool oneAfterTheOther, ProbeCost cost)
{
    if (oneAfterTheOther)
        return lookup + cost(proxy);
    return proxy.repeatsAddress ? cost(proxy) : std::max(lookup, cost(proxy));
}

double idealSeconds(const std::vector<FarmProxy> &proxies, std::chrono::milliseconds lookup,
    int threads, bool oneAfterTheOther = false, ProbeCost cost = probeTime)
{
    double sum = 0;
    double longest = 0;
    for (const FarmProxy &proxy : proxies) {
        const double path
            = double(criticalPath(proxy, lookup, oneAfterTheOther, cost).count()) / 1000.0;
        sum += path;
        longest = std::max(longest, path);
    }
    return std::max(sum / threads, longest);
}

// The makespan of handing the proxies in list order to the first free worker, with each
// check taking exactly its critical path: what any checker that does not know the durations
// ahead reaches at best. The ideal ignores that the last checks start late.
double greedySeconds(const std::vector<FarmProxy> &proxies, std::chrono::milliseconds lookup,
    int threads, bool oneAfterTheOther = false, ProbeCost cost = probeTime)
{
    std::priority_queue<double, std::vector<double>, std::greater<>> freeAt;
    for (int i = 0; i < threads; ++i)
        freeAt.push(0.0);
    double end = 0;
    for (const FarmProxy &proxy : proxies) {
        const double start = freeAt.top();
        freeAt.pop();
        const double done
            = start + double(criticalPath(proxy, lookup, oneAfterTheOther, cost).count()) / 1000.0;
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

// Compares korvel-cli's TSV with the farm: every row must have the lookup service's location
// (unless the locations came from elsewhere), reachable proxies a delay whose double is close
// to the scripted one, the others a time-out.
Accuracy compare(
    const std::string &tsvPath, const std::vector<FarmProxy> &proxies, bool checkLocation = true)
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
        byName.erase(name);
        // Every lookup succeeds in the farm, whatever the proxy does.
        if (checkLocation && fields[4] != "深圳") {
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
    // A proxy missing from the output differs too.
    accuracy.wrong += int(byName.size());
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

void printFarm(const FarmCounts &counts)
{
    std::printf("    farm counted: %lld connections to answering proxies, %lld to silent ones, "
                "%lld lookups, peak "
                "concurrency %d at the proxies, %d at the lookup service\n",
        static_cast<long long>(counts.proxyConnections),
        static_cast<long long>(counts.silentConnections),
        static_cast<long long>(counts.lookupRequests), counts.peakProxyConcurrency,
        counts.peakLookupConcurrency);
}

// Whatever the program under test wrote on standard error, such as a lowered -j.
void printErrors(const Measured &measured)
{
    std::istringstream lines(measured.errors);
    for (std::string line; std::getline(lines, line);)
        std::printf("    on standard error: %s\n", line.c_str());
}

void clearProxyEnvironment()
{
    for (const char *name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
             "ALL_PROXY", "no_proxy", "NO_PROXY" })
        unsetenv(name);
}

long openFileLimit()
{
    rlimit limit {};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? long(limit.rlim_cur) : -1;
}

void printMix(const FarmConfig &config, const std::vector<FarmProxy> &proxies)
{
    int counts[4] = {};
    int repeats = 0;
    for (const FarmProxy &proxy : proxies) {
        ++counts[int(proxy.kind)];
        repeats += proxy.repeatsAddress;
    }
    std::printf("farm: %d proxies (%d refusing, %d silent, %d answering: delays %lld-%lld ms and "
                "%lld-%lld ms) on %d distinct addresses, lookup service answers in %lld ms; "
                "time-out 1 s\n",
        config.proxies, counts[0], counts[1], counts[2],
        static_cast<long long>(config.fastMin.count()),
        static_cast<long long>(config.fastMax.count()),
        static_cast<long long>(config.slowMin.count()),
        static_cast<long long>(config.slowMax.count()), config.proxies - repeats,
        static_cast<long long>(config.lookupDelay.count()));
}

void printRun(const char *name, const Measured &measured, double listOrder, double ideal,
    double idealTarget, double listOrderTarget = 1.05)
{
    std::printf("  %s: wall %.2f s, %.3f x list-order schedule (target <= %.2f), %.3f x ideal",
        name, measured.wallSeconds, measured.wallSeconds / listOrder, listOrderTarget,
        measured.wallSeconds / ideal);
    if (idealTarget > 0)
        std::printf(" (target <= %.2f)", idealTarget);
    std::printf("; exit %d\n", measured.status);
}

void printAccuracy(const Accuracy &accuracy)
{
    std::printf("    results: %d answering as scripted, %d rows differ from the farm's "
                "script (target 0)\n",
        accuracy.reachable, accuracy.wrong);
    std::printf("    delay accuracy |2 x reported - scripted|: max %.0f ms, p99 %.0f ms, "
                "mean %.1f ms\n",
        accuracy.maxError, accuracy.p99Error, accuracy.meanError);
}

// Gives the programs under test the first two cores when there are more, and returns how many
// they may use.
int claimClientCores()
{
    const std::vector<int> allowed = allowedCores();
    if (allowed.size() > size_t(kClientCores))
        g_cores = allowed;
    return g_cores.empty() ? int(allowed.size()) : kClientCores;
}

// This process, and the farm's thread started from it, on the cores the client does not use.
void moveToFarmCores()
{
    if (g_cores.empty())
        return;
    const cpu_set_t farmCores = cores(g_cores, kClientCores, g_cores.size() - kClientCores);
    sched_setaffinity(0, sizeof farmCores, &farmCores);
}

void printClientCores(int clientCores)
{
    std::printf("programs under test on %d of %zu cores%s\n", clientCores,
        g_cores.empty() ? allowedCores().size() : g_cores.size(),
        g_cores.empty() ? ", shared with the farm" : "");
}

// Ten thousand proxies (or PROXIES) at 100 and 1000 checks in flight, the client on two cores.
int runSmall(const std::string &cli, int proxies, bool baseline, const std::filesystem::path &dir)
{
    FarmConfig config;
    config.proxies = proxies;
    const int clientCores = claimClientCores();
    const int threadTarget = clientCores + kSpareThreads;

    ProxyFarm farm(config);
    moveToFarmCores();
    if (!farm.start())
        return 1;
    const std::string list = (dir / "farm.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());
    printMix(config, farm.proxies());
    printClientCores(clientCores);

    int failures = 0;
    std::map<int, long> peakKilobytes;
    for (const OldFigures &old : kOldEngine) {
        const int inFlight = old.inFlight;
        const double ideal = idealSeconds(farm.proxies(), config.lookupDelay, inFlight);
        const double listOrder = greedySeconds(farm.proxies(), config.lookupDelay, inFlight);
        std::printf("\n%d checks in flight: ideal %.2f s (%.2f s with a lookup before each "
                    "probe); list-order schedule %.2f s (%.2f s)\n",
            inFlight, ideal, idealSeconds(farm.proxies(), config.lookupDelay, inFlight, true),
            listOrder, greedySeconds(farm.proxies(), config.lookupDelay, inFlight, true));

        farm.resetCounts();
        const std::string tsv = (dir / ("korvel-" + std::to_string(inFlight) + ".tsv")).string();
        const Measured korvel = measure(
            { cli, "check", list, "-j", std::to_string(inFlight), "-t", "1", "--protocols", "http",
                "--test-server", farm.testServer(), "--https-test-server", farm.httpsTestServer(),
                "--lookup-host", farm.lookupHost(), "--format", "tsv" },
            tsv);
        printRun("korvel-cli --protocols http (fewer protocols than the default)", korvel,
            listOrder, ideal, 1.10);
        std::printf("    CPU %.1f us per proxy (target <= %.0f us, the old engine's in "
                    "docs/performance.md); peak %d threads (target <= %d); peak memory %ld "
                    "KiB\n",
            korvel.cpuSeconds / config.proxies * 1e6, old.cpuMicros, korvel.peakThreads,
            threadTarget, korvel.peakKilobytes);
        printErrors(korvel);
        printAccuracy(compare(tsv, farm.proxies()));
        printFarm(farm.counts());
        failures += korvel.status != 0;
        peakKilobytes[inFlight] = korvel.peakKilobytes;

        // As a fresh install checks: every protocol, the system's certificate store. The farm's
        // proxies speak HTTP alone and stay silent after a SOCKS greeting.
        farm.resetCounts();
        const std::string defaultTsv
            = (dir / ("korvel-default-" + std::to_string(inFlight) + ".tsv")).string();
        const Measured defaults = measure(
            { cli, "check", list, "-j", std::to_string(inFlight), "-t", "1", "--test-server",
                farm.testServer(), "--https-test-server", farm.httpsTestServer(), "--lookup-host",
                farm.lookupHost(), "--format", "tsv" },
            defaultTsv);
        printRun("korvel-cli in the default configuration (all four protocols)", defaults,
            listOrder, ideal, 1.10);
        std::printf("    CPU %.1f us per proxy against %.1f us for HTTP alone; peak %d threads; "
                    "peak memory %ld KiB\n",
            defaults.cpuSeconds / config.proxies * 1e6, korvel.cpuSeconds / config.proxies * 1e6,
            defaults.peakThreads, defaults.peakKilobytes);
        printErrors(defaults);
        failures += defaults.status != 0;

        // The same run with the offline database as the location source: nothing is asked of
        // the lookup service, so a proxy costs just its probe.
        if (std::filesystem::exists(KORVEL_LOCATION_DB)) {
            farm.resetCounts();
            const std::string offlineTsv
                = (dir / ("korvel-db-" + std::to_string(inFlight) + ".tsv")).string();
            const Measured offline
                = measure({ cli, "check", list, "-j", std::to_string(inFlight), "-t", "1",
                              "--protocols", "http", "--test-server", farm.testServer(),
                              "--https-test-server", farm.httpsTestServer(), "--location-db",
                              KORVEL_LOCATION_DB, "--format", "tsv" },
                    offlineTsv);
            std::printf("  korvel-cli with the offline database: wall %.2f s, %.3f x the run "
                        "with the lookup service; CPU %.1f us per proxy; peak %d threads; "
                        "exit %d\n",
                offline.wallSeconds, offline.wallSeconds / korvel.wallSeconds,
                offline.cpuSeconds / config.proxies * 1e6, offline.peakThreads, offline.status);
            printErrors(offline);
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
        const std::string curlOut = (dir / ("curl-" + std::to_string(inFlight) + ".txt")).string();
        const Measured curl
            = measure({ "sh", "-c",
                          "xargs -P " + std::to_string(inFlight) + " -n 1 sh -c '" +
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
            inFlight, curl.wallSeconds, curl.wallSeconds / ideal,
            curl.cpuSeconds / config.proxies * 1e6, countLines(curlOut, "probe 200"));
        printFarm(farm.counts());
        std::printf("  korvel-cli / curl: wall %.3f (target < 1), CPU per proxy %.3f (target "
                    "< 0.1)\n",
            korvel.wallSeconds / curl.wallSeconds, korvel.cpuSeconds / curl.cpuSeconds);
    }
    const int low = kOldEngine.front().inFlight;
    const int high = kOldEngine.back().inFlight;
    std::printf("\nmemory per check in flight, (peak at %d - peak at %d) / %d: %.1f KiB "
                "(reported)\n",
        high, low, high - low, double(peakKilobytes[high] - peakKilobytes[low]) / (high - low));
    farm.stop();
    return failures == 0 ? 0 : 1;
}

// One process of a farm served by several: the parent ends it by closing `control`, and it
// answers on `report`.
struct FarmProcess {
    pid_t pid = -1;
    int control = -1;
    int report = -1;
};

// One line from the descriptor, waiting at most `limit` in all; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    std::string line;
    for (char c = 0; Clock::now() < end;) {
        pollfd wait { fd, POLLIN, 0 };
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (poll(&wait, 1, int(std::max<std::int64_t>(left.count(), 1))) <= 0
            || read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

// Serves one shard of the farm, reports its addresses, and then what it counted once the
// parent closes the control pipe or the farm's lifetime ends; it dies with the parent.
[[noreturn]] void serveShard(const FarmConfig &config, int control, int report, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    const auto say = [report](const std::string &line) {
        [[maybe_unused]] const ssize_t n = write(report, line.data(), line.size());
    };
    ProxyFarm farm(config);
    if (!farm.start()) {
        say("failed\n");
        _exit(1);
    }
    const std::array<int, 2> ports = farm.proxyPorts();
    say(farm.testServer() + " " + farm.httpsTestServer() + " " + std::to_string(ports[0]) + " "
        + std::to_string(ports[1]) + "\n");
    pollfd wait { control, POLLIN, 0 };
    poll(&wait, 1,
        int(std::chrono::duration_cast<std::chrono::milliseconds>(config.maxLifetime).count()));
    const FarmCounts counts = farm.counts();
    farm.stop();
    say(std::to_string(counts.proxyConnections) + " " + std::to_string(counts.silentConnections)
        + " " + std::to_string(counts.peakProxyConcurrency) + "\n");
    _exit(0);
}

// Forks the farm process of the next shard and returns its first report, empty when it could
// not start. Called while this process has no other thread.
std::string startShard(std::vector<FarmProcess> &processes, FarmConfig config)
{
    int control[2];
    int report[2];
    if (pipe2(control, O_CLOEXEC) != 0)
        return {};
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(control[0]);
        close(control[1]);
        return {};
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Another shard's control pipe held open here would keep that shard from ending.
        for (const FarmProcess &other : processes) {
            close(other.control);
            close(other.report);
        }
        close(control[1]);
        close(report[0]);
        config.shard = int(processes.size());
        config.shards = kFarmProcesses;
        serveShard(config, control[0], report[1], parent);
    }
    close(control[0]);
    close(report[1]);
    processes.push_back({ pid, control[1], report[0] });
    if (pid < 0)
        return {};
    const std::string reply = readLine(report[0], 10s);
    return reply == "failed" ? std::string() : reply;
}

struct ShardCounts {
    FarmCounts total;
    // The most descriptors one farm process needed at once: its listeners and the
    // connections it had open at the peak.
    int busiestDescriptors = 0;
};

// Ends every farm process and adds up what they counted; one that does not report within a few
// seconds is killed. Every one is waited for.
ShardCounts stopShards(std::vector<FarmProcess> &processes, const std::vector<FarmProxy> &proxies)
{
    for (const FarmProcess &process : processes)
        close(process.control);
    ShardCounts counts;
    for (size_t shard = 0; shard < processes.size(); ++shard) {
        const FarmProcess &process = processes[shard];
        std::istringstream words(readLine(process.report, 5s));
        std::int64_t answering = 0;
        std::int64_t silent = 0;
        int peak = 0;
        if (!(words >> answering >> silent >> peak) && process.pid > 0)
            kill(process.pid, SIGKILL);
        close(process.report);
        if (process.pid > 0)
            waitpid(process.pid, nullptr, 0);
        counts.total.proxyConnections += answering;
        counts.total.silentConnections += silent;
        counts.total.peakProxyConcurrency = std::max(counts.total.peakProxyConcurrency, peak);
        int listeners = 0;
        for (size_t i = shard; i < proxies.size(); i += processes.size())
            listeners += proxies[i].kind != ProxyKind::Refusing;
        counts.busiestDescriptors = std::max(counts.busiestDescriptors, listeners + peak);
    }
    processes.clear();
    return counts;
}

// A hundred thousand proxies at 10 000 checks in flight on every core, the farm served by a
// few processes; the locations come from the offline database.
int runLarge(const std::string &cli, const std::filesystem::path &dir, int proxies, int inFlight)
{
    if (!std::filesystem::exists(KORVEL_LOCATION_DB)) {
        std::printf("large run skipped: its locations come from %s, which is missing "
                    "(scripts/setup fetches it)\n",
            KORVEL_LOCATION_DB);
        return 0;
    }
    FarmConfig config;
    config.proxies = proxies;
    config.maxLifetime = std::chrono::duration_cast<std::chrono::seconds>(kRunLimit) + 60s;
    // The first shard picks the proxies' ports; the others are given them.
    std::vector<FarmProcess> processes;
    std::istringstream first(startShard(processes, config));
    std::string testServer;
    std::string httpsTestServer;
    bool started
        = bool(first >> testServer >> httpsTestServer >> config.ports[0] >> config.ports[1]);
    while (started && int(processes.size()) < kFarmProcesses)
        started = !startShard(processes, config).empty();
    // The whole list as every farm process generated it; nothing is served from here.
    const ProxyFarm farm(config);
    if (!started) {
        stopShards(processes, farm.proxies());
        std::fprintf(stderr, "end_to_end: a farm process could not start\n");
        return 1;
    }
    const std::string list = (dir / ("farm-large-" + std::to_string(proxies) + ".txt")).string();
    std::ofstream(list) << proxyList(farm.proxies());
    const long cpus = long(allowedCores().size());
    const long limit = openFileLimit();
    printMix(config, farm.proxies());
    std::printf("served by %zu farm processes, each listening for every %zuth proxy (the "
                "open-file limit of %ld does not hold one farm's listeners); the client on all "
                "%ld cores, shared with the farm; locations from the offline database "
                "(--location-db): the lookup service would need a second socket per check, "
                "about %d with %d in flight\n",
        processes.size(), processes.size(), limit, cpus, 2 * inFlight, inFlight);

    double ideal = idealSeconds(farm.proxies(), 0ms, inFlight);
    double listOrder = greedySeconds(farm.proxies(), 0ms, inFlight);
    std::printf("\n%d checks in flight: ideal %.2f s, list-order schedule %.2f s\n", inFlight,
        ideal, listOrder);
    const std::string tsv = (dir / ("korvel-large-" + std::to_string(proxies) + ".tsv")).string();
    const Measured korvel
        = measure({ cli, "check", list, "-j", std::to_string(inFlight), "-t", "1", "--protocols",
                      "http", "--test-server", testServer, "--https-test-server", httpsTestServer,
                      "--location-db", KORVEL_LOCATION_DB, "--format", "tsv" },
            tsv, false);
    // korvel-cli lowers -j to what the open-file limit holds, and says so; the schedule to
    // compare with is then the one at the checks it had in flight.
    std::smatch lowered;
    if (std::regex_search(korvel.errors, lowered, std::regex("checking ([0-9]+) at a time"))) {
        const int inFlight = std::stoi(lowered[1]);
        ideal = idealSeconds(farm.proxies(), 0ms, inFlight);
        listOrder = greedySeconds(farm.proxies(), 0ms, inFlight);
        std::printf("  korvel-cli lowered -j to %d for the open-file limit: ideal %.2f s, "
                    "list-order schedule %.2f s at %d in flight\n",
            inFlight, ideal, listOrder, inFlight);
    }
    printRun("korvel-cli --protocols http (HTTP only)", korvel, listOrder, ideal, 0, 1.10);
    std::printf("    CPU %.1f us per proxy (reported); peak %d threads (target <= %ld); peak "
                "memory %ld KiB (reported)\n",
        korvel.cpuSeconds / config.proxies * 1e6, korvel.peakThreads, cpus + kSpareThreads,
        korvel.peakKilobytes);
    printErrors(korvel);
    // The locations are the database's, so only the verdicts and delays are compared.
    printAccuracy(compare(tsv, farm.proxies(), false));
    // The least a checker can do on the same farm and list, to tell the farm's limits from
    // korvel-cli's.
    const Measured reference = measure({ referenceChecker(), list, std::to_string(inFlight),
                                           std::to_string(kTimeout.count()), testServer },
        tsv + ".reference", false);
    std::printf("  reference client (one curl GET per proxy, curl multi on epoll on every core): "
                "wall %.2f s, %.3f x list-order; korvel-cli %.3f x list-order, %.3f x the "
                "reference; exit %d\n",
        reference.wallSeconds, reference.wallSeconds / listOrder, korvel.wallSeconds / listOrder,
        korvel.wallSeconds / reference.wallSeconds, reference.status);
    const ShardCounts counts = stopShards(processes, farm.proxies());
    std::printf("    farm counted: %lld connections to answering proxies, %lld to silent ones; "
                "the busiest farm process needed %d descriptors for listeners and connections "
                "(limit %ld)\n",
        static_cast<long long>(counts.total.proxyConnections),
        static_cast<long long>(counts.total.silentConnections), counts.busiestDescriptors, limit);
    return korvel.status == 0 ? 0 : 1;
}

// The protocol runs: a farm whose answering proxies speak HTTP, HTTP with CONNECT, SOCKS4,
// SOCKS5 or several, checked by the engine's CheckRun (protocol_check, beside this program) for
// HTTP alone, for all four protocols, and for the protocol each list line declares.

constexpr std::chrono::milliseconds kGreetingFloor { 50 };
constexpr std::array<unsigned, 4> kProtocolBits { SpeaksHttp, SpeaksConnect, SpeaksSocks4,
    SpeaksSocks5 };
constexpr std::array<const char *, 4> kProtocolNames { "http", "https", "socks4", "socks5" };
constexpr unsigned kAllBits = SpeaksHttp | SpeaksConnect | SpeaksSocks4 | SpeaksSocks5;

bool answers(const FarmProxy &proxy, unsigned protocols)
{
    return proxy.kind == ProxyKind::Reachable && (proxy.speaks & protocols) != 0;
}

// Checked for HTTP alone, a SOCKS proxy closes the connection at once.
std::chrono::milliseconds httpProbeTime(const FarmProxy &proxy)
{
    if (proxy.kind == ProxyKind::Reachable && !answers(proxy, SpeaksHttp))
        return 0ms;
    return probeTime(proxy);
}

// Checked for all four, an HTTP proxy that speaks no SOCKS leaves the SOCKS greetings
// unanswered, and the check waits for them until the engine gives them up, at 250 ms from its
// start on loopback (five connect times are well under the floor).
std::chrono::milliseconds greetingWaitTime(const FarmProxy &proxy)
{
    if (proxy.kind == ProxyKind::Reachable && !answers(proxy, SpeaksSocks4 | SpeaksSocks5))
        return std::min(std::max(proxy.delay, kGreetingFloor), kTimeout);
    return probeTime(proxy);
}

// The scheme a line declares in the list of one protocol each: what the proxy speaks, and
// http for the proxies that speak nothing.
const char *declaredScheme(const FarmProxy &proxy)
{
    if (proxy.kind != ProxyKind::Reachable || !speaksSocksOnly(proxy))
        return "http";
    return (proxy.speaks & SpeaksSocks5) ? "socks5" : "socks4";
}

unsigned bitsOfScheme(const std::string &scheme)
{
    if (scheme == "socks4")
        return SpeaksSocks4;
    if (scheme == "socks5")
        return SpeaksSocks5;
    return SpeaksHttp | SpeaksConnect;
}

std::string declaredList(const std::vector<FarmProxy> &proxies)
{
    std::string list;
    for (const FarmProxy &proxy : proxies)
        list += std::string(declaredScheme(proxy)) + "://" + proxy.address + ":"
            + std::to_string(proxy.port) + "\n";
    return list;
}

// The engine's protocol names ("http,socks5") as the farm's bits, https for CONNECT.
unsigned bitsOfNames(const std::string &names)
{
    unsigned bits = 0;
    std::stringstream split(names);
    for (std::string name; std::getline(split, name, ',');) {
        for (size_t i = 0; i < kProtocolNames.size(); ++i)
            bits |= name == kProtocolNames[i] ? kProtocolBits[i] : 0;
    }
    return bits;
}

std::string namesOfBits(unsigned bits, const char *none = "none")
{
    std::string names;
    for (size_t i = 0; i < kProtocolBits.size(); ++i) {
        if (!(bits & kProtocolBits[i]))
            continue;
        if (!names.empty())
            names += ',';
        names += kProtocolNames[i];
    }
    return names.empty() ? none : names;
}

// "answering socks4,socks5" and the like: what a proxy is, as the differences name it.
std::string proxyLabel(const FarmProxy &proxy)
{
    switch (proxy.kind) {
    case ProxyKind::Refusing:
        return "refusing";
    case ProxyKind::Silent:
        return "silent";
    case ProxyKind::Dropping:
        return "dropping";
    case ProxyKind::Reachable:
        break;
    }
    return "answering " + namesOfBits(proxy.speaks);
}

bool statusAsScripted(const FarmProxy &proxy, unsigned expected, const std::string &status)
{
    switch (proxy.kind) {
    case ProxyKind::Refusing:
        return status == "refused";
    case ProxyKind::Silent:
        return status == "timeout";
    case ProxyKind::Dropping:
        return status == "not_proxy" || status == "refused";
    case ProxyKind::Reachable:
        break;
    }
    return (status == "works") == (expected != 0);
}

struct Difference {
    int rows = 0;
    long shortest = std::numeric_limits<long>::max();
    long longest = 0;
};

struct ProtocolAccuracy {
    int working = 0;
    int wrong = 0;
    // Differing rows by what the proxy is and what was reported.
    std::map<std::string, Difference> differences;
    // |response time - scripted delay| of each protocol that worked as scripted.
    std::array<std::vector<double>, 4> errors;
};

std::map<std::string, const FarmProxy *> proxiesByName(const std::vector<FarmProxy> &proxies)
{
    std::map<std::string, const FarmProxy *> byName;
    for (const FarmProxy &proxy : proxies)
        byName[proxy.address + ":" + std::to_string(proxy.port)] = &proxy;
    return byName;
}

struct ProtocolRow {
    std::string name;
    std::string status;
    unsigned protocols = 0;
    std::array<std::string, 4> ms;
    std::string city;
    std::string anonymity;
    std::string exitIp;
};

// One row of protocol_check's output: address, port, status, protocols, four times, response
// time, city, anonymity, exit address.
std::optional<ProtocolRow> readProtocolRow(const std::string &line)
{
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    if (fields.size() < 9)
        return std::nullopt;
    fields.resize(12);
    return ProtocolRow { fields[0] + ":" + fields[1], fields[2], bitsOfNames(fields[3]),
        { fields[4], fields[5], fields[6], fields[7] }, fields[9], fields[10], fields[11] };
}

void noteRow(
    ProtocolAccuracy &accuracy, const FarmProxy &proxy, unsigned tried, const ProtocolRow &row)
{
    const unsigned expected = proxy.kind == ProxyKind::Reachable ? proxy.speaks & tried : 0;
    if (row.city != "深圳" || row.protocols != expected
        || !statusAsScripted(proxy, expected, row.status)) {
        ++accuracy.wrong;
        Difference &difference
            = accuracy
                  .differences[proxyLabel(proxy) + ", tried for " + namesOfBits(tried & kAllBits)
                      + ": reported " + row.status + " " + namesOfBits(row.protocols, "")];
        ++difference.rows;
        difference.shortest = std::min<long>(difference.shortest, long(proxy.delay.count()));
        difference.longest = std::max<long>(difference.longest, long(proxy.delay.count()));
    }
    accuracy.working += row.protocols != 0 && row.protocols == expected;
    for (size_t i = 0; i < kProtocolBits.size(); ++i) {
        if ((row.protocols & expected & kProtocolBits[i]) && !row.ms[i].empty())
            accuracy.errors[i].push_back(
                std::abs(std::atof(row.ms[i].c_str()) - double(proxy.delay.count())));
    }
}

// Compares every row with the farm's script: the protocols that work are those the proxy
// speaks among those tried (the run's, or the declared scheme's), every other proxy fails as
// scripted, and every location is the lookup service's.
ProtocolAccuracy compareProtocols(const std::string &tsvPath, const std::vector<FarmProxy> &proxies,
    unsigned runProtocols, bool declared)
{
    std::map<std::string, const FarmProxy *> byName = proxiesByName(proxies);
    ProtocolAccuracy accuracy;
    std::ifstream in(tsvPath);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::optional<ProtocolRow> row = readProtocolRow(line);
        const auto found = row ? byName.find(row->name) : byName.end();
        if (found == byName.end()) {
            ++accuracy.wrong;
            continue;
        }
        const FarmProxy &proxy = *found->second;
        const unsigned tried = declared ? bitsOfScheme(declaredScheme(proxy)) : runProtocols;
        noteRow(accuracy, proxy, tried, *row);
        byName.erase(found);
    }
    accuracy.wrong += int(byName.size());
    return accuracy;
}

struct ProtocolRun {
    std::string tsvPath;
    Measured measured;
    long long proxyConnections = 0;
    long long serverConnections = 0;
    ProtocolAccuracy accuracy;
    FarmCounts farm;
};

// Where protocol_check is: beside this program.
std::string protocolChecker()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "protocol_check")
        .string();
}

struct ProtocolFarm {
    ProxyFarm &farm;
    std::string caFile;
    std::filesystem::path dir;
    // Without a mount namespace for the system's store: a CaFile holding the system's bundle and
    // the farm's CA, which costs a run what the system's store does.
    std::string systemBundle;
};

// What the HTTPS probes of a run trust.
enum class Trust {
    // As a fresh install: the system's store (with the farm's CA in it).
    System,
    // A CaFile of the farm's CA alone.
    FarmCa,
};

// Copies the system's store into the folder with the farm's CA added to its bundle and linked by
// its hash, and checks that a child sees it at /etc/ssl/certs; false, with the system's own store
// left as it is, on a machine that gives the bench no mount namespace.
bool prepareSystemStore(const std::filesystem::path &dir, const std::string &caPem)
{
    namespace fs = std::filesystem;
    const fs::path store = dir / "certs";
    std::error_code error;
    fs::copy("/etc/ssl/certs", store, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
        error);
    if (error)
        return false;
    const fs::path bundle = store / "ca-certificates.crt";
    const std::string system = readFile("/etc/ssl/certs/ca-certificates.crt");
    fs::remove(bundle, error);
    std::ofstream(bundle) << system << caPem;
    std::ofstream(store / "korvel-farm-ca.pem") << caPem;
    if (std::system(("openssl rehash " + store.string() + " >/dev/null 2>&1").c_str()) != 0)
        return false;
    g_systemStore = store.string();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const bool seen = mountSystemStore()
            && readFile("/etc/ssl/certs/ca-certificates.crt").size()
                == system.size() + caPem.size();
        _exit(seen ? 0 : 1);
    }
    int status = 0;
    const bool mounted = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
    if (!mounted)
        g_systemStore.clear();
    return mounted;
}

// The site of a protocol farm, its trust prepared; the system's store when the machine allows.
ProtocolFarm protocolFarm(ProxyFarm &farm, const std::filesystem::path &dir)
{
    ProtocolFarm site { farm, (dir / "farm-ca.pem").string(), dir, {} };
    std::ofstream(site.caFile) << farm.caPem();
    if (prepareSystemStore(dir, farm.caPem())) {
        std::printf("trust: the system's certificate store, as a fresh install has it, with the "
                    "farm's CA added (seen by the checkers at /etc/ssl/certs in a mount namespace "
                    "of their own)\n");
    } else {
        site.systemBundle = (dir / "system-and-farm-ca.pem").string();
        std::ofstream(site.systemBundle)
            << readFile("/etc/ssl/certs/ca-certificates.crt") << farm.caPem();
        std::printf("trust: no mount namespace here, so \"the system's store\" is a CaFile holding "
                    "the system's bundle and the farm's CA\n");
    }
    return site;
}

// With a judge URL, the run asks the judge through every proxy that works.
ProtocolRun runProtocolCheck(const ProtocolFarm &site, const std::string &list,
    const std::string &protocols, int inFlight, bool declared, const std::string &name,
    const std::string &judgeUrl = {}, Trust trust = Trust::System,
    const std::vector<std::string> &extraArguments = {})
{
    const std::string stem = (site.dir / (name + "-" + std::to_string(inFlight))).string();
    std::vector<std::string> command { protocolChecker(), list, stem + ".tsv", "-j",
        std::to_string(inFlight), "-t", "1", "--test-url",
        "http://" + site.farm.testServer() + "/Korvex.html", "--https-test-server",
        site.farm.httpsTestServer(), "--lookup-host", site.farm.lookupHost(), "--protocols",
        protocols };
    if (trust == Trust::FarmCa)
        command.insert(command.end(), { "--ca-file", site.caFile });
    else if (!site.systemBundle.empty())
        command.insert(command.end(), { "--ca-file", site.systemBundle });
    if (!judgeUrl.empty())
        command.insert(command.end(), { "--judge", judgeUrl });
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    site.farm.resetCounts();
    ProtocolRun run;
    run.tsvPath = stem + ".tsv";
    run.measured = measure(command, stem + ".txt");
    run.farm = site.farm.counts();
    std::smatch opened;
    const std::string said = readFile(stem + ".txt");
    if (std::regex_search(said, opened, std::regex("([0-9]+) to proxies, ([0-9]+) to the farm"))) {
        run.proxyConnections = std::stoll(opened[1]);
        run.serverConnections = std::stoll(opened[2]);
    }
    run.accuracy
        = compareProtocols(stem + ".tsv", site.farm.proxies(), bitsOfNames(protocols), declared);
    return run;
}

void printDifferences(const std::map<std::string, Difference> &differences)
{
    std::vector<std::pair<std::string, Difference>> sorted(differences.begin(), differences.end());
    std::sort(sorted.begin(), sorted.end(),
        [](const auto &a, const auto &b) { return a.second.rows > b.second.rows; });
    for (size_t i = 0; i < sorted.size() && i < 8; ++i) {
        const auto &[what, difference] = sorted[i];
        std::printf("      %d rows: %s (scripted delays %ld-%ld ms)\n", difference.rows,
            what.c_str(), difference.shortest, difference.longest);
    }
}

void printProtocolAccuracy(const ProtocolAccuracy &accuracy)
{
    std::printf("    results: %d proxies working as scripted, %d rows differ from the farm's "
                "script (target 0)\n",
        accuracy.working, accuracy.wrong);
    printDifferences(accuracy.differences);
    std::printf("    response time accuracy |response - scripted delay|, max / p99 / mean:");
    for (size_t i = 0; i < kProtocolNames.size(); ++i) {
        std::vector<double> errors = accuracy.errors[i];
        if (errors.empty())
            continue;
        std::sort(errors.begin(), errors.end());
        double sum = 0;
        for (const double error : errors)
            sum += error;
        std::printf(" %s %.0f / %.0f / %.1f ms (%zu);", kProtocolNames[i], errors.back(),
            errors[size_t(double(errors.size() - 1) * 0.99)], sum / double(errors.size()),
            errors.size());
    }
    std::printf("\n");
}

void printProtocolFarm(const FarmCounts &counts, int listeners, long limit)
{
    std::printf("    farm counted: %lld connections to answering proxies, %lld to silent ones, "
                "%lld dropped; %lld tunnels and relays, %lld test pages over TLS, %lld lookups; "
                "peak %d connections at the proxies, %d descriptors in all with %d listeners "
                "(limit %ld); the farm's thread %.2f s of CPU\n",
        static_cast<long long>(counts.proxyConnections),
        static_cast<long long>(counts.silentConnections),
        static_cast<long long>(counts.droppedConnections), static_cast<long long>(counts.tunnels),
        static_cast<long long>(counts.httpsPageRequests),
        static_cast<long long>(counts.lookupRequests), counts.peakProxyConcurrency,
        counts.peakConnections + listeners, listeners, limit, counts.cpuSeconds);
    if (counts.judgeRequests > 0)
        std::printf("    the judge answered %lld requests; HTTP proxies took %lld GETs for it to "
                    "relay\n",
            static_cast<long long>(counts.judgeRequests),
            static_cast<long long>(counts.judgeRelays));
}

double perProxy(double total, int proxies)
{
    return total / double(proxies);
}

void printProtocolRun(const char *name, const ProtocolRun &run, int proxies, double schedule,
    const char *scheduleName, double target, const ProtocolFarm &site)
{
    std::printf("  %s: wall %.2f s, %.3f x the list-order schedule %s", name,
        run.measured.wallSeconds, run.measured.wallSeconds / schedule, scheduleName);
    if (target > 0)
        std::printf(" (target <= %.2f)", target);
    std::printf("; exit %d\n", run.measured.status);
    std::printf("    CPU %.1f us per proxy; sockets opened per proxy %.2f (%.2f to the proxy, "
                "%.2f to the lookup service); peak %d threads; peak memory %ld KiB\n",
        perProxy(run.measured.cpuSeconds, proxies) * 1e6,
        perProxy(double(run.proxyConnections + run.serverConnections), proxies),
        perProxy(double(run.proxyConnections), proxies),
        perProxy(double(run.serverConnections), proxies), run.measured.peakThreads,
        run.measured.peakKilobytes);
    printErrors(run.measured);
    printProtocolAccuracy(run.accuracy);
    printProtocolFarm(run.farm, site.farm.listeners(), openFileLimit());
}

void printProtocolMix(const std::vector<FarmProxy> &proxies)
{
    std::map<std::string, int> kinds;
    for (const FarmProxy &proxy : proxies)
        ++kinds[proxyLabel(proxy)];
    std::printf("protocol farm: %zu proxies (", proxies.size());
    const char *separator = "";
    for (const auto &[label, count] : kinds) {
        std::printf("%s%d %s", separator, count, label.c_str());
        separator = ", ";
    }
    std::printf("); addresses, delays and dead proxies as the HTTP farm's, with a share of the "
                "refusing ones dropping instead; time-out 1 s; test page, HTTPS test page "
                "(certificate from the farm's own CA) and lookup service on 127.0.0.1\n");
}

struct ProtocolSchedules {
    double oneEach = 0;
    double oneEachIdeal = 0;
    double httpAlone = 0;
    double greetingWait = 0;
};

ProtocolSchedules schedulesFor(
    const std::vector<FarmProxy> &proxies, std::chrono::milliseconds lookup, int inFlight)
{
    return { greedySeconds(proxies, lookup, inFlight), idealSeconds(proxies, lookup, inFlight),
        greedySeconds(proxies, lookup, inFlight, false, httpProbeTime),
        greedySeconds(proxies, lookup, inFlight, false, greetingWaitTime) };
}

// HTTP alone, all four, and one protocol each as the lines declare it, at one number in flight.
int runProtocolsAt(const ProtocolFarm &site, const std::string &list, const std::string &declared,
    std::chrono::milliseconds lookup, int inFlight)
{
    const std::vector<FarmProxy> &proxies = site.farm.proxies();
    const int count = int(proxies.size());
    const ProtocolSchedules schedules = schedulesFor(proxies, lookup, inFlight);
    std::printf("\n%d checks in flight: list-order schedule of one protocol each %.2f s (ideal "
                "%.2f s); of HTTP alone %.2f s; of all four with the wait for unanswered SOCKS "
                "greetings at HTTP proxies %.2f s\n",
        inFlight, schedules.oneEach, schedules.oneEachIdeal, schedules.httpAlone,
        schedules.greetingWait);
    const ProtocolRun http = runProtocolCheck(site, list, "http", inFlight, false, "http");
    printProtocolRun("HTTP alone (fewer protocols than the default)", http, count,
        schedules.httpAlone, "of HTTP alone", 0, site);
    const ProtocolRun all
        = runProtocolCheck(site, list, "http,https,socks4,socks5", inFlight, false, "all");
    printProtocolRun("all four protocols, the default configuration (the system's store)", all,
        count, schedules.httpAlone, "of HTTP alone", 1.15, site);
    std::printf("    %.3f x the schedule of one protocol each; %.3f x the schedule with the "
                "wait for unanswered greetings\n",
        all.measured.wallSeconds / schedules.oneEach,
        all.measured.wallSeconds / schedules.greetingWait);
    const ProtocolRun farmCa = runProtocolCheck(
        site, list, "http,https,socks4,socks5", inFlight, false, "all-ca-file", {}, Trust::FarmCa);
    printProtocolRun("all four protocols with a CaFile of the farm's CA alone", farmCa, count,
        schedules.httpAlone, "of HTTP alone", 0, site);
    // This machine's system-wide OpenSSL configuration puts P-384 first among the key exchange
    // groups, whose arithmetic OpenSSL 3.0 does without its fast code; a Debian install puts
    // X25519 first.
    const std::string builtIn = (site.dir / "openssl-built-in.cnf").string();
    std::ofstream(builtIn) << "";
    setenv("OPENSSL_CONF", builtIn.c_str(), 1);
    const ProtocolRun groups = runProtocolCheck(
        site, list, "http,https,socks4,socks5", inFlight, false, "all-built-in-groups");
    unsetenv("OPENSSL_CONF");
    printProtocolRun("all four protocols, the default configuration, with OpenSSL's built-in key "
                     "exchange groups (X25519 first) instead of this machine's (P-384 first)",
        groups, count, schedules.httpAlone, "of HTTP alone", 0, site);
    const ProtocolRun each
        = runProtocolCheck(site, declared, "http,https,socks4,socks5", inFlight, true, "declared");
    printProtocolRun("one protocol each, declared by the lines (http:// tries HTTP and HTTPS)",
        each, count, schedules.oneEach, "of one protocol each", 0, site);
    std::printf("  all four (the default) against HTTP alone: wall %.3f x, CPU per proxy %.1f "
                "against %.1f us (%.2f x; with a CaFile of the farm's CA alone %.1f us), sockets "
                "per proxy %.2f against %.2f\n",
        all.measured.wallSeconds / http.measured.wallSeconds,
        perProxy(all.measured.cpuSeconds, count) * 1e6,
        perProxy(http.measured.cpuSeconds, count) * 1e6,
        all.measured.cpuSeconds / http.measured.cpuSeconds,
        perProxy(farmCa.measured.cpuSeconds, count) * 1e6,
        perProxy(double(all.proxyConnections + all.serverConnections), count),
        perProxy(double(http.proxyConnections + http.serverConnections), count));
    return (http.measured.status != 0) + (all.measured.status != 0) + (farmCa.measured.status != 0)
        + (each.measured.status != 0);
}

// The protocol farm of ten thousand proxies (or PROXIES) at 100 and 1000 checks in flight, the
// checker on two cores.
int runProtocols(int proxies, const std::filesystem::path &dir)
{
    FarmConfig config;
    config.proxies = proxies;
    config.mix = kSeveralProtocols;
    const int clientCores = claimClientCores();
    ProxyFarm farm(config);
    moveToFarmCores();
    if (!farm.start())
        return 1;
    const ProtocolFarm site = protocolFarm(farm, dir);
    const std::string list = (dir / "farm-protocols.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());
    const std::string declared = (dir / "farm-declared.txt").string();
    std::ofstream(declared) << declaredList(farm.proxies());
    printProtocolMix(farm.proxies());
    printClientCores(clientCores);
    int failures = 0;
    // At the numbers in flight of the HTTP runs.
    for (const OldFigures &old : kOldEngine)
        failures += runProtocolsAt(site, list, declared, config.lookupDelay, old.inFlight);
    farm.stop();
    return failures == 0 ? 0 : 1;
}

// The judge runs: the HTTP farm checked for HTTP alone by the engine's CheckRun (protocol_check)
// with the farm's judge, beside the same run without it.

// A judge request whose answer is due this close to the time-out may come back either way.
constexpr std::chrono::milliseconds kJudgeMargin { 50 };

// Through a proxy that works, the judge's request is one more round trip through it, its delay
// again, within the check's one time-out; a dead proxy is never asked.
std::chrono::milliseconds judgeProbeTime(const FarmProxy &proxy)
{
    if (!answers(proxy, SpeaksHttp))
        return httpProbeTime(proxy);
    return std::min(2 * proxy.delay, kTimeout);
}

enum class JudgeDue { Answered, Either, TimedOut };

// Whether the judge's answer through a working proxy comes back within the time-out.
JudgeDue judgeDue(const FarmProxy &proxy)
{
    const std::chrono::milliseconds due = 2 * proxy.delay;
    if (due + kJudgeMargin <= kTimeout)
        return JudgeDue::Answered;
    return due > kTimeout ? JudgeDue::TimedOut : JudgeDue::Either;
}

struct JudgeAccuracy {
    // Working rows with the farm's anonymity and the proxy's own address as the exit.
    int judged = 0;
    // Working rows whose judge request was due after the time-out: no anonymity, no exit.
    int timedOut = 0;
    // Working rows whose judge answer was due within kJudgeMargin of the time-out, either way.
    int nearAnswered = 0;
    int nearTimedOut = 0;
    int wrong = 0;
    std::map<std::string, Difference> differences;
};

// True when the row holds what the farm makes the judge find through the proxy.
bool judgeAsScripted(JudgeAccuracy &accuracy, const FarmProxy &proxy, const ProtocolRow &row)
{
    const bool found = row.anonymity == anonymityName(proxy.reveals) && row.exitIp == proxy.address;
    const bool none = row.anonymity.empty() && row.exitIp.empty();
    if (!answers(proxy, SpeaksHttp))
        return none;
    switch (judgeDue(proxy)) {
    case JudgeDue::Answered:
        accuracy.judged += found;
        return found;
    case JudgeDue::TimedOut:
        accuracy.timedOut += none;
        return none;
    case JudgeDue::Either:
        accuracy.nearAnswered += found;
        accuracy.nearTimedOut += none;
        return found || none;
    }
    return false;
}

std::string judgeFindings(const FarmProxy &proxy, const ProtocolRow &row)
{
    const std::string anonymity = row.anonymity.empty() ? "no anonymity" : row.anonymity;
    if (row.exitIp.empty())
        return anonymity + ", no exit address";
    return anonymity + (row.exitIp == proxy.address ? ", exit its own address" : ", another exit");
}

void noteJudgeRow(JudgeAccuracy &accuracy, const FarmProxy &proxy, const ProtocolRow &row)
{
    if (judgeAsScripted(accuracy, proxy, row))
        return;
    ++accuracy.wrong;
    std::string scripted = proxyLabel(proxy);
    if (proxy.kind == ProxyKind::Reachable)
        scripted = scripted + " " + anonymityName(proxy.reveals);
    Difference &difference = accuracy.differences[scripted + ": reported " + row.status + ", "
        + judgeFindings(proxy, row)];
    ++difference.rows;
    difference.shortest = std::min<long>(difference.shortest, long(proxy.delay.count()));
    difference.longest = std::max<long>(difference.longest, long(proxy.delay.count()));
}

// Compares what the judge found in every row with the farm's script; compareProtocols counts
// the rows missing and the statuses.
JudgeAccuracy compareJudge(const std::string &tsvPath, const std::vector<FarmProxy> &proxies)
{
    const std::map<std::string, const FarmProxy *> byName = proxiesByName(proxies);
    JudgeAccuracy accuracy;
    std::ifstream in(tsvPath);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::optional<ProtocolRow> row = readProtocolRow(line);
        const auto found = row ? byName.find(row->name) : byName.end();
        if (found != byName.end())
            noteJudgeRow(accuracy, *found->second, *row);
    }
    return accuracy;
}

void printJudgeAccuracy(const JudgeAccuracy &accuracy)
{
    std::printf("    judge: %d working proxies with the farm's anonymity and their own address "
                "as the exit; %d without either, their judge request due after the time-out "
                "(2 x delay > 1 s); %d due within %lld ms of it (%d answered, %d not); %d rows "
                "differ from the farm's script in what the judge found (target 0)\n",
        accuracy.judged, accuracy.timedOut, accuracy.nearAnswered + accuracy.nearTimedOut,
        static_cast<long long>(kJudgeMargin.count()), accuracy.nearAnswered, accuracy.nearTimedOut,
        accuracy.wrong);
    printDifferences(accuracy.differences);
}

void printJudgeFarm(const FarmConfig &config, const ProxyFarm &farm)
{
    printMix(config, farm.proxies());
    std::map<std::string, int> reveals;
    std::array<int, 3> due {};
    for (const FarmProxy &proxy : farm.proxies()) {
        if (!answers(proxy, SpeaksHttp))
            continue;
        ++reveals[anonymityName(proxy.reveals)];
        ++due[size_t(judgeDue(proxy))];
    }
    std::printf("judge on %s; every answering proxy speaks HTTP and relays a GET for the judge "
                "after its delay, from its own address: %d elite, %d anonymous (Via), %d "
                "transparent (Via, X-Forwarded-For); %d with the judge's answer due within the "
                "time-out, %d after it, %d within %lld ms of it\n",
        farm.judgeUrl().c_str(), reveals["elite"], reveals["anonymous"], reveals["transparent"],
        due[size_t(JudgeDue::Answered)], due[size_t(JudgeDue::TimedOut)],
        due[size_t(JudgeDue::Either)], static_cast<long long>(kJudgeMargin.count()));
}

// HTTP alone without the judge and with it, at one number in flight.
int runJudgeAt(const ProtocolFarm &site, const std::string &list, std::chrono::milliseconds lookup,
    int inFlight)
{
    const std::vector<FarmProxy> &proxies = site.farm.proxies();
    const int count = int(proxies.size());
    const double plainSchedule = greedySeconds(proxies, lookup, inFlight, false, httpProbeTime);
    const double judgeSchedule = greedySeconds(proxies, lookup, inFlight, false, judgeProbeTime);
    std::printf("\n%d checks in flight: list-order schedule without the judge %.2f s, with it "
                "%.2f s (ideal %.2f s)\n",
        inFlight, plainSchedule, judgeSchedule,
        idealSeconds(proxies, lookup, inFlight, false, judgeProbeTime));
    const ProtocolRun plain = runProtocolCheck(site, list, "http", inFlight, false, "plain");
    printProtocolRun(
        "HTTP alone, no judge", plain, count, plainSchedule, "without the judge", 0, site);
    const ProtocolRun judged
        = runProtocolCheck(site, list, "http", inFlight, false, "judge", site.farm.judgeUrl());
    printProtocolRun(
        "HTTP alone with the judge", judged, count, judgeSchedule, "with the judge", 1.10, site);
    printJudgeAccuracy(compareJudge(judged.tsvPath, proxies));
    std::printf("  with the judge against without: wall %.3f x; CPU per proxy %.1f us against "
                "%.1f us, %.2f x; sockets opened per proxy %.2f against %.2f\n",
        judged.measured.wallSeconds / plain.measured.wallSeconds,
        perProxy(judged.measured.cpuSeconds, count) * 1e6,
        perProxy(plain.measured.cpuSeconds, count) * 1e6,
        judged.measured.cpuSeconds / plain.measured.cpuSeconds,
        perProxy(double(judged.proxyConnections + judged.serverConnections), count),
        perProxy(double(plain.proxyConnections + plain.serverConnections), count));
    return (plain.measured.status != 0) + (judged.measured.status != 0);
}

// The HTTP farm of ten thousand proxies (or PROXIES) with its judge, at 100 and 1000 checks in
// flight, the checker on two cores.
int runJudge(int proxies, const std::filesystem::path &dir)
{
    FarmConfig config;
    config.proxies = proxies;
    const int clientCores = claimClientCores();
    ProxyFarm farm(config);
    moveToFarmCores();
    if (!farm.start())
        return 1;
    const ProtocolFarm site = protocolFarm(farm, dir);
    const std::string list = (dir / "farm-judge.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());
    printJudgeFarm(config, farm);
    printClientCores(clientCores);
    int failures = 0;
    for (const OldFigures &old : kOldEngine)
        failures += runJudgeAt(site, list, config.lookupDelay, old.inFlight);
    farm.stop();
    return failures == 0 ? 0 : 1;
}

// The target runs: the HTTP farm checked for HTTP alone with two targets, the farm's own page
// (which each proxy serves itself, after its delay) and its judge (which each proxy relays),
// beside the same run without them. Dead proxies must cost nothing more; working ones one
// request for each target.

std::vector<std::string> targetArguments(const ProxyFarm &farm)
{
    return { "--target", "page=http://" + farm.testServer() + "/Korvex.html,match=Korvex",
        "--target", "echo=" + farm.judgeUrl() + ",regex=\"remote\":\"127\\." };
}

// What protocol_check said of the targets.
std::string targetLine(const std::string &stem)
{
    std::smatch said;
    const std::string text = readFile(stem + ".txt");
    return std::regex_search(text, said, std::regex("targets: [^\n]*")) ? said.str()
                                                                        : "targets: not said";
}

int runTargetsAt(const ProtocolFarm &site, const std::string &list,
    std::chrono::milliseconds lookup, int inFlight)
{
    const std::vector<FarmProxy> &proxies = site.farm.proxies();
    const int count = int(proxies.size());
    // The targets go side by side after the test page, one more round trip through the proxy
    // each, as the judge's request does.
    const double plainSchedule = greedySeconds(proxies, lookup, inFlight, false, httpProbeTime);
    const double targetSchedule = greedySeconds(proxies, lookup, inFlight, false, judgeProbeTime);
    std::printf("\n%d checks in flight: list-order schedule without targets %.2f s, with them "
                "%.2f s\n",
        inFlight, plainSchedule, targetSchedule);
    const ProtocolRun plain = runProtocolCheck(site, list, "http", inFlight, false, "plain");
    printProtocolRun(
        "HTTP alone, no targets", plain, count, plainSchedule, "without targets", 0, site);
    const ProtocolRun targeted = runProtocolCheck(site, list, "http", inFlight, false, "targets",
        {}, Trust::System, targetArguments(site.farm));
    printProtocolRun(
        "HTTP alone with two targets", targeted, count, targetSchedule, "with them", 0, site);
    const std::string stem = (site.dir / ("targets-" + std::to_string(inFlight))).string();
    const int working = plain.accuracy.working;
    const long long extra = targeted.proxyConnections - plain.proxyConnections;
    std::printf("    %s\n", targetLine(stem).c_str());
    std::printf("  two targets against none: wall %.2f s against %.2f s (%.3f x); CPU per proxy "
                "%.1f us against %.1f us (%.2f x); connections to proxies %lld against %lld: "
                "%lld more, %.2f per working proxy (%d working; target 2.00, and 0 for the %d "
                "that do not work); the judge answered %lld target requests\n",
        targeted.measured.wallSeconds, plain.measured.wallSeconds,
        targeted.measured.wallSeconds / plain.measured.wallSeconds,
        perProxy(targeted.measured.cpuSeconds, count) * 1e6,
        perProxy(plain.measured.cpuSeconds, count) * 1e6,
        targeted.measured.cpuSeconds / plain.measured.cpuSeconds, targeted.proxyConnections,
        plain.proxyConnections, extra, working > 0 ? double(extra) / working : 0.0, working,
        count - working, static_cast<long long>(targeted.farm.judgeRequests));
    return (plain.measured.status != 0) + (targeted.measured.status != 0);
}

// The HTTP farm of ten thousand proxies (or PROXIES) with two targets, at 100 and 1000 checks
// in flight, the checker on two cores.
int runTargets(int proxies, const std::filesystem::path &dir)
{
    FarmConfig config;
    config.proxies = proxies;
    const int clientCores = claimClientCores();
    ProxyFarm farm(config);
    moveToFarmCores();
    if (!farm.start())
        return 1;
    const ProtocolFarm site = protocolFarm(farm, dir);
    const std::string list = (dir / "farm-targets.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());
    printMix(config, farm.proxies());
    printClientCores(clientCores);
    int failures = 0;
    for (const OldFigures &old : kOldEngine)
        failures += runTargetsAt(site, list, config.lookupDelay, old.inFlight);
    farm.stop();
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: %s PATH-TO-KORVEL-CLI [PROXIES] [--no-baseline]\n"
            "       %s PATH-TO-KORVEL-CLI --large\n"
            "       %s PATH-TO-KORVEL-CLI [PROXIES] --protocols\n"
            "       %s PATH-TO-KORVEL-CLI [PROXIES] --judge\n"
            "       %s PATH-TO-KORVEL-CLI [PROXIES] --targets\n",
            argv[0], argv[0], argv[0], argv[0], argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    int proxies = FarmConfig().proxies;
    bool baseline = true;
    bool large = false;
    bool protocols = false;
    bool judge = false;
    bool targets = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-baseline") == 0)
            baseline = false;
        else if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--protocols") == 0)
            protocols = true;
        else if (std::strcmp(argv[i], "--judge") == 0)
            judge = true;
        else if (std::strcmp(argv[i], "--targets") == 0)
            targets = true;
        else
            proxies = std::clamp(std::atoi(argv[i]), 1, 10000);
    }
    clearProxyEnvironment();
    // The farm's TLS pages write with OpenSSL, which a client that has closed would answer with
    // SIGPIPE; the programs under test get the default back.
    signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("korvel-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const auto runLargeOnes = [&cli, &dir] {
        int failures = 0;
        for (const LargeRun &run : kLargeRuns)
            failures += runLarge(cli, dir, run.proxies, run.inFlight);
        return failures == 0 ? 0 : 1;
    };
    const int result = large ? runLargeOnes()
        : protocols          ? runProtocols(proxies, dir)
        : judge              ? runJudge(proxies, dir)
        : targets            ? runTargets(proxies, dir)
                             : runSmall(cli, proxies, baseline, dir);
    std::filesystem::remove_all(dir);
    return result;
}
