// korvel-cli check over a farm of ten thousand proxies at 100 and 1000 checks in flight,
// time-out 1 s, beside the baseline a Linux user would reach for: xargs -P with curl making the
// same two requests per proxy. The programs under test run on two cores; the farm runs on the
// others. With --large: a hundred thousand proxies at 10 000 checks in flight on every core,
// the farm served by several processes.
#include "proxy_farm.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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
#include <map>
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
constexpr int kLargeProxies = 100000;
constexpr int kLargeInFlight = 10000;
constexpr int kFarmProcesses = 20;

// The cores of the programs under test come first; empty on a machine too small to give the
// farm cores of its own, and then everything shares.
std::vector<int> g_cores;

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
        if (!std::freopen(outputPath.c_str(), "w", stdout)
            || !std::freopen(errorPath.c_str(), "w", stderr))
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
    int counts[3] = {};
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

void printRun(
    const char *name, const Measured &measured, double listOrder, double ideal, double idealTarget)
{
    std::printf("  %s: wall %.2f s, %.3f x list-order schedule (target <= 1.05), %.3f x ideal",
        name, measured.wallSeconds, measured.wallSeconds / listOrder, measured.wallSeconds / ideal);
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

// Ten thousand proxies (or PROXIES) at 100 and 1000 checks in flight, the client on two cores.
int runSmall(const std::string &cli, int proxies, bool baseline, const std::filesystem::path &dir)
{
    FarmConfig config;
    config.proxies = proxies;
    const std::vector<int> allowed = allowedCores();
    const long cpus = long(allowed.size());
    if (cpus > kClientCores)
        g_cores = allowed;
    const int clientCores = g_cores.empty() ? int(cpus) : kClientCores;
    const int threadTarget = clientCores + kSpareThreads;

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
    printMix(config, farm.proxies());
    std::printf("programs under test on %d of %ld cores%s\n", clientCores, cpus,
        g_cores.empty() ? ", shared with the farm" : "");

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
            { cli, "check", list, "-j", std::to_string(inFlight), "-t", "1", "--test-server",
                farm.testServer(), "--lookup-host", farm.lookupHost(), "--format", "tsv" },
            tsv);
        printRun("korvel-cli", korvel, listOrder, ideal, 1.10);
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

        // The same run with the offline database as the location source: nothing is asked of
        // the lookup service, so a proxy costs just its probe.
        if (std::filesystem::exists(KORVEL_LOCATION_DB)) {
            farm.resetCounts();
            const std::string offlineTsv
                = (dir / ("korvel-db-" + std::to_string(inFlight) + ".tsv")).string();
            const Measured offline = measure(
                { cli, "check", list, "-j", std::to_string(inFlight), "-t", "1", "--test-server",
                    farm.testServer(), "--location-db", KORVEL_LOCATION_DB, "--format", "tsv" },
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
    say(farm.testServer() + " " + std::to_string(ports[0]) + " " + std::to_string(ports[1]) + "\n");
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
int runLarge(const std::string &cli, const std::filesystem::path &dir)
{
    if (!std::filesystem::exists(KORVEL_LOCATION_DB)) {
        std::printf("large run skipped: its locations come from %s, which is missing "
                    "(scripts/setup fetches it)\n",
            KORVEL_LOCATION_DB);
        return 0;
    }
    FarmConfig config;
    config.proxies = kLargeProxies;
    config.maxLifetime = std::chrono::duration_cast<std::chrono::seconds>(kRunLimit) + 60s;
    // The first shard picks the proxies' ports; the others are given them.
    std::vector<FarmProcess> processes;
    std::istringstream first(startShard(processes, config));
    std::string testServer;
    bool started = bool(first >> testServer >> config.ports[0] >> config.ports[1]);
    while (started && int(processes.size()) < kFarmProcesses)
        started = !startShard(processes, config).empty();
    // The whole list as every farm process generated it; nothing is served from here.
    const ProxyFarm farm(config);
    if (!started) {
        stopShards(processes, farm.proxies());
        std::fprintf(stderr, "end_to_end: a farm process could not start\n");
        return 1;
    }
    const std::string list = (dir / "farm-large.txt").string();
    std::ofstream(list) << proxyList(farm.proxies());
    const long cpus = long(allowedCores().size());
    const long limit = openFileLimit();
    printMix(config, farm.proxies());
    std::printf("served by %zu farm processes, each listening for every %zuth proxy (the "
                "open-file limit of %ld does not hold one farm's listeners); the client on all "
                "%ld cores, shared with the farm; locations from the offline database "
                "(--location-db): the lookup service would need a second socket per check, "
                "about %d with %d in flight\n",
        processes.size(), processes.size(), limit, cpus, 2 * kLargeInFlight, kLargeInFlight);

    double ideal = idealSeconds(farm.proxies(), 0ms, kLargeInFlight);
    double listOrder = greedySeconds(farm.proxies(), 0ms, kLargeInFlight);
    std::printf("\n%d checks in flight: ideal %.2f s, list-order schedule %.2f s\n", kLargeInFlight,
        ideal, listOrder);
    const std::string tsv = (dir / "korvel-large.tsv").string();
    const Measured korvel = measure(
        { cli, "check", list, "-j", std::to_string(kLargeInFlight), "-t", "1", "--test-server",
            testServer, "--location-db", KORVEL_LOCATION_DB, "--format", "tsv" },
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
    printRun("korvel-cli", korvel, listOrder, ideal, 0);
    std::printf("    CPU %.1f us per proxy (reported); peak %d threads (target <= %ld); peak "
                "memory %ld KiB (reported)\n",
        korvel.cpuSeconds / config.proxies * 1e6, korvel.peakThreads, cpus + kSpareThreads,
        korvel.peakKilobytes);
    printErrors(korvel);
    // The locations are the database's, so only the verdicts and delays are compared.
    printAccuracy(compare(tsv, farm.proxies(), false));
    const ShardCounts counts = stopShards(processes, farm.proxies());
    std::printf("    farm counted: %lld connections to answering proxies, %lld to silent ones; "
                "the busiest farm process needed %d descriptors for listeners and connections "
                "(limit %ld)\n",
        static_cast<long long>(counts.total.proxyConnections),
        static_cast<long long>(counts.total.silentConnections), counts.busiestDescriptors, limit);
    return korvel.status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: %s PATH-TO-KORVEL-CLI [PROXIES] [--no-baseline]\n"
            "       %s PATH-TO-KORVEL-CLI --large\n",
            argv[0], argv[0]);
        return 2;
    }
    const std::string cli = argv[1];
    int proxies = FarmConfig().proxies;
    bool baseline = true;
    bool large = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-baseline") == 0)
            baseline = false;
        else if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else
            proxies = std::clamp(std::atoi(argv[i]), 1, 10000);
    }
    clearProxyEnvironment();
    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("korvel-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const int result = large ? runLarge(cli, dir) : runSmall(cli, proxies, baseline, dir);
    std::filesystem::remove_all(dir);
    return result;
}
