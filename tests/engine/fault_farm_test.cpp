// Every way a proxy or the lookup service can fail, each tried against the checks and in one
// run together: each gives its own result, none later than a second past the time-out, and
// no worker is left stuck.

#include "engine/check_run.h"
#include "engine/proxy_checks.h"
#include "http_run_config.h"
#include "list_run.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "local_servers.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout = 1000ms;
constexpr milliseconds kGrace = 1000ms;
// Rows per fault in a run.
constexpr int kCopies = 4;

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

bool isDelay(const QString &text)
{
    static const QRegularExpression pattern(u"^\\d+ ms$"_s);
    return pattern.match(text).hasMatch();
}

// Prompt: the fault shows at once, so the check must not wait for the time-out; AtTimeOut:
// nothing ever comes, so only the time-out can end the check.
enum class Timing { Prompt, AtTimeOut };

struct Endpoint {
    QString address;
    QString port;
};

class Farm;

struct ProxyFault {
    const char *name;
    // The i-th of its kCopies proxies.
    std::function<Endpoint(const Farm &, int i)> endpoint;
    bool reachable;
    Timing timing;
};

// Where a lookup goes: the scripted service, a port that refuses, or a full backlog.
enum class LookupHost { Service, Down, NeverAccepts };

struct LookupFault {
    const char *name;
    LookupHost host;
    LookupReply reply;
    // QueryLocation's result, and whether the fields get the reply's values.
    int returned;
    bool filled;
    Timing timing;
};

std::string nested(int depth)
{
    return R"({"country":"X","deep":)" + std::string(size_t(depth), '[')
        + std::string(size_t(depth), ']') + "}";
}

std::string megabytes()
{
    return R"({"country":"X","padding":")" + std::string(4u << 20, 'p') + "\"}";
}

std::string located(const std::string &ip)
{
    return R"({"country":"C","province":"P","city":")" + ip + R"(","isp":"I"})";
}

const std::vector<LookupFault> &lookupFaults()
{
    static const std::vector<LookupFault> faults {
        { "answers", LookupHost::Service, {}, 1, true, Timing::Prompt },
        { "down", LookupHost::Down, {}, 0, false, Timing::Prompt },
        { "never accepts", LookupHost::NeverAccepts, {}, 0, false, Timing::AtTimeOut },
        { "hangs", LookupHost::Service, { "{}", 200, 120s }, 0, false, Timing::AtTimeOut },
        { "answers 500", LookupHost::Service,
            { "<html><h1>500 Internal Server Error</h1></html>", 500 }, 1, false, Timing::Prompt },
        { "answers HTML", LookupHost::Service, { "<html><body>Korvex</body></html>" }, 1, false,
            Timing::Prompt },
        // A reply too large to be a location is dropped as it arrives.
        { "answers megabytes", LookupHost::Service, { megabytes() }, 0, false, Timing::Prompt },
        // Past the parser's nesting limit the whole reply is rejected, its top-level keys too.
        { "nests ten thousand levels", LookupHost::Service, { nested(10000) }, 1, false,
            Timing::Prompt },
        { "keys with numbers", LookupHost::Service,
            { R"({"country":86,"province":11,"city":1,"isp":4})" }, 1, false, Timing::Prompt },
    };
    return faults;
}

// Every faulty server at once. Each proxy fault has kCopies addresses of its own and each
// lookup fault a block of addresses, so that a row's address says which faults it meets.
class Farm {
    // Filled before any server runs and never changed after.
    const std::map<std::string, size_t> m_lookupFault = lookupFaultOfAddress();

public:
    Farm() : lookup([this](const std::string &ip) { return replyFor(ip); }) { }

    static int lookupAddress(size_t fault, int i) { return 200 + int(fault) * kCopies + i; }

    // Where the lookup of this address goes.
    QString lookupHostFor(const QString &address) const
    {
        const auto found = m_lookupFault.find(address.toStdString());
        const LookupHost host = found == m_lookupFault.end() ? LookupHost::Service
                                                             : lookupFaults()[found->second].host;
        switch (host) {
        case LookupHost::Down:
            return u"127.0.0.1:"_s + QString::number(refused);
        case LookupHost::NeverAccepts:
            return backlog.hostPort();
        case LookupHost::Service:
            break;
        }
        return lookup.hostPort();
    }

    static Endpoint bothHang(const Farm &farm, int i);
    static constexpr size_t kHangs = 3;

    TestPageServer page;
    const int refused = refusedPort();
    FullBacklogServer backlog;
    LookupService lookup;
    // One server per proxy mode, on addresses 127.0.0.(1 + 10 k) and on.
    std::map<ProxyMode, std::unique_ptr<ScriptedProxy>> proxies;
    std::unique_ptr<ScriptedProxy> lookupRowsProxy;
    std::unique_ptr<ScriptedProxy> silentOnHangs;

private:
    LookupReply replyFor(const std::string &ip) const
    {
        const auto found = m_lookupFault.find(ip);
        if (found == m_lookupFault.end() || lookupFaults()[found->second].reply.body.empty())
            return LookupReply { located(ip) };
        return lookupFaults()[found->second].reply;
    }

    // The lookup faults' addresses, each served by a proxy that answers, and after them the
    // addresses whose lookup hangs and whose proxy never answers.
    static std::map<std::string, size_t> lookupFaultOfAddress()
    {
        std::map<std::string, size_t> out;
        const size_t count = lookupFaults().size();
        for (size_t f = 0; f <= count; ++f) {
            for (int i = 0; i < kCopies; ++i)
                out[loopbackAddress(lookupAddress(f, i)).toStdString()] = f < count ? f : kHangs;
        }
        return out;
    }
};

Endpoint scriptedEndpoint(const Farm &farm, ProxyMode mode, int i)
{
    const ScriptedProxy &proxy = *farm.proxies.at(mode);
    return { proxy.address(i), proxy.portText() };
}

Endpoint Farm::bothHang(const Farm &farm, int i)
{
    return { loopbackAddress(lookupAddress(lookupFaults().size(), i)),
        farm.silentOnHangs->portText() };
}

std::function<Endpoint(const Farm &, int)> scripted(ProxyMode mode)
{
    return [mode](const Farm &farm, int i) { return scriptedEndpoint(farm, mode, i); };
}

const std::vector<ProxyFault> &proxyFaults()
{
    static const std::vector<ProxyFault> faults {
        { "answers", scripted(ProxyMode::Answer), true, Timing::Prompt },
        { "refuses",
            [](const Farm &farm, int i) {
                return Endpoint { loopbackAddress(150 + i), QString::number(farm.refused) };
            },
            false, Timing::Prompt },
        { "never accepts",
            [](const Farm &farm, int) {
                return Endpoint { farm.backlog.address(), farm.backlog.portText() };
            },
            false, Timing::AtTimeOut },
        { "accepts and never answers", scripted(ProxyMode::Silent), false, Timing::AtTimeOut },
        { "status line then stalls", scripted(ProxyMode::StallAfterStatus), false,
            Timing::AtTimeOut },
        { "drips a byte a second", scripted(ProxyMode::DripHeaders), false, Timing::AtTimeOut },
        { "closes mid-headers", scripted(ProxyMode::CloseMidHeaders), false, Timing::Prompt },
        // Without a status line there is no HTTP reply to time: garbage and HTTP/0.9 alike.
        { "garbage", scripted(ProxyMode::Garbage), false, Timing::Prompt },
        { "HTTP/0.9", scripted(ProxyMode::Http09), false, Timing::Prompt },
        // libcurl gives up on a header block past its limit instead of reading it all.
        { "megabytes of headers", scripted(ProxyMode::HugeHeaders), false, Timing::Prompt },
        // The probe ends with the header block; the body is never read.
        { "endless body", scripted(ProxyMode::EndlessBody), true, Timing::Prompt },
        { "407", scripted(ProxyMode::Status407), true, Timing::Prompt },
        { "502", scripted(ProxyMode::Status502), true, Timing::Prompt },
    };
    return faults;
}

class FaultFarmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_farm.backlog.full())
            << "a connection to the full backlog completed; SYNs are not dropped here";
        const std::pair<ProxyMode, milliseconds> modes[] = {
            { ProxyMode::Answer, 10ms },
            { ProxyMode::Silent, 0ms },
            { ProxyMode::StallAfterStatus, 0ms },
            { ProxyMode::DripHeaders, 1000ms },
            { ProxyMode::CloseMidHeaders, 0ms },
            { ProxyMode::Garbage, 0ms },
            { ProxyMode::Http09, 0ms },
            { ProxyMode::HugeHeaders, 0ms },
            { ProxyMode::EndlessBody, 0ms },
            { ProxyMode::Status407, 10ms },
            { ProxyMode::Status502, 10ms },
        };
        int first = 0;
        for (const auto &[mode, delay] : modes) {
            m_farm.proxies[mode]
                = std::make_unique<ScriptedProxy>(ProxyScript { mode, delay }, kCopies, first);
            first += 10;
        }
        m_farm.lookupRowsProxy
            = std::make_unique<ScriptedProxy>(ProxyScript { ProxyMode::Answer, 10ms },
                int(lookupFaults().size()) * kCopies, Farm::lookupAddress(0, 0));
        m_farm.silentOnHangs = std::make_unique<ScriptedProxy>(ProxyScript { ProxyMode::Silent },
            kCopies, Farm::lookupAddress(lookupFaults().size(), 0));
        ASSERT_STREQ(lookupFaults()[Farm::kHangs].name, "hangs");
    }

    // The latest a result came past the time-out, over everything this test tried.
    void noteLateness(const std::string &what, milliseconds elapsed)
    {
        const milliseconds late = elapsed - kTimeout;
        std::printf("[ measure  ] %-40s %5lld ms (%+lld ms past the time-out)\n", what.c_str(),
            static_cast<long long>(elapsed.count()), static_cast<long long>(late.count()));
        m_latest = std::max(m_latest, late);
    }

    void expectTiming(const char *name, Timing timing, milliseconds elapsed)
    {
        EXPECT_LE(elapsed, kTimeout + kGrace) << name;
        if (timing == Timing::AtTimeOut)
            EXPECT_GE(elapsed, kTimeout - 50ms) << name << " ended before the time-out";
        else
            EXPECT_LT(elapsed, kTimeout) << name << " waited for the time-out";
    }

    Farm m_farm;
    milliseconds m_latest { -kTimeout };
};

TEST_F(FaultFarmTest, EveryFaultGivesItsResultWithinTheTimeOut)
{
    const ProbeOptions probe { m_farm.page.hostPort(), kTimeout, nullptr };
    for (const ProxyFault &fault : proxyFaults()) {
        const Endpoint proxy = fault.endpoint(m_farm, 0);
        const auto start = Clock::now();
        const int delay = TestProxy(proxy.address, proxy.port, probe);
        const milliseconds elapsed = since(start);
        noteLateness(std::string("proxy ") + fault.name, elapsed);
        if (fault.reachable)
            EXPECT_GE(delay, 0) << fault.name;
        else
            EXPECT_EQ(delay, -1) << fault.name;
        expectTiming(fault.name, fault.timing, elapsed);
    }
    for (size_t f = 0; f < lookupFaults().size(); ++f) {
        const LookupFault &fault = lookupFaults()[f];
        const QString address = loopbackAddress(Farm::lookupAddress(f, 0));
        Location result;
        const auto start = Clock::now();
        const int returned
            = QueryLocation(address, result, { m_farm.lookupHostFor(address), kTimeout, nullptr });
        const milliseconds elapsed = since(start);
        noteLateness(std::string("lookup ") + fault.name, elapsed);
        EXPECT_EQ(returned, fault.returned) << fault.name;
        if (fault.filled) {
            EXPECT_EQ(result.city, address) << fault.name;
        } else {
            EXPECT_TRUE(result.country.isEmpty()) << fault.name;
            EXPECT_TRUE(result.province.isEmpty()) << fault.name;
            EXPECT_TRUE(result.city.isEmpty()) << fault.name;
            EXPECT_TRUE(result.isp.isEmpty()) << fault.name;
        }
        expectTiming(fault.name, fault.timing, elapsed);
    }
    std::printf("[ measure  ] %zu cases; latest result %lld ms past the time-out of %lld ms\n",
        proxyFaults().size() + lookupFaults().size(), static_cast<long long>(m_latest.count()),
        static_cast<long long>(kTimeout.count()));
}

// A run over every fault. The run asks each row's lookup where its address says, so that one
// run meets every lookup fault too.
class FaultRunTest : public FaultFarmTest {
protected:
    void SetUp() override
    {
        FaultFarmTest::SetUp();
        LocationSource source;
        source.serviceHost = [this](const QString &address) {
            m_taken.fetch_add(1);
            return m_farm.lookupHostFor(address);
        };
        m_setup.locationSource = source;
    }
    ListRun run(const RunConfig &runConfig, milliseconds limit)
    {
        return runList(m_table, runConfig, m_setup, limit);
    }

    RunConfig config(int threads, milliseconds timeout = kTimeout) const
    {
        return httpRunConfig(threads, timeout, m_farm.page.hostPort(), {}, {});
    }
    void addRow(const Endpoint &proxy) { m_table.appendProxy(proxy.address, proxy.port); }
    // Every proxy fault with a lookup that answers, every lookup fault with a proxy that
    // answers, and the worst of both: a lookup that hangs for a proxy that never answers.
    void addEveryFault()
    {
        std::vector<Endpoint> rows;
        for (const ProxyFault &fault : proxyFaults()) {
            for (int i = 0; i < kCopies; ++i)
                rows.push_back(fault.endpoint(m_farm, i));
        }
        for (size_t f = 0; f < lookupFaults().size(); ++f) {
            for (int i = 0; i < kCopies; ++i) {
                const QString address = loopbackAddress(Farm::lookupAddress(f, i));
                rows.push_back({ address, m_farm.lookupRowsProxy->portText() });
            }
        }
        for (int i = 0; i < kCopies; ++i)
            rows.push_back(Farm::bothHang(m_farm, i));
        std::shuffle(rows.begin(), rows.end(), std::mt19937(20261222));
        for (const Endpoint &row : rows)
            addRow(row);
    }
    ProxyList m_table;
    RunSetup m_setup;
    std::atomic<int> m_taken { 0 };
};

TEST_F(FaultRunTest, ARunOverEveryFaultEndsWithinTheTimeOutPerWave)
{
    addEveryFault();
    constexpr int threads = 8;
    const int waves = (m_table.count() + threads - 1) / threads;
    const milliseconds bound = waves * (kTimeout + kGrace);
    const auto start = Clock::now();
    ASSERT_TRUE(run(config(threads), bound + 5s).ended()) << "the run hangs";
    const milliseconds elapsed = since(start);
    std::printf("[ measure  ] run of %d rows over every fault, %d threads: %lld ms (bound %lld)\n",
        m_table.count(), threads, static_cast<long long>(elapsed.count()),
        static_cast<long long>(bound.count()));
    EXPECT_LE(elapsed, bound);
    EXPECT_EQ(m_taken.load(), m_table.count());

    std::map<QString, size_t> lookupFault;
    for (size_t f = 0; f < lookupFaults().size(); ++f) {
        for (int i = 0; i < kCopies; ++i)
            lookupFault[loopbackAddress(Farm::lookupAddress(f, i))] = f;
    }
    // Some proxies share an address; address and port tell each apart.
    std::map<QString, const ProxyFault *> proxyFault;
    for (const ProxyFault &fault : proxyFaults()) {
        for (int i = 0; i < kCopies; ++i) {
            const Endpoint proxy = fault.endpoint(m_farm, i);
            proxyFault[proxy.address + u':' + proxy.port] = &fault;
        }
    }
    for (int r = 0; r < m_table.count(); ++r) {
        const QString address = archiveCell(m_table[r], CellAddress);
        const QString delay = archiveCell(m_table[r], CellDelay);
        const QString city = archiveCell(m_table[r], CellCity);
        if (archiveCell(m_table[r], CellPort) == m_farm.silentOnHangs->portText()) {
            EXPECT_EQ(delay, timeoutText()) << "both hang, row " << r;
            EXPECT_TRUE(city.isEmpty()) << "both hang, row " << r;
            continue;
        }
        if (const auto found = lookupFault.find(address); found != lookupFault.end()) {
            const LookupFault &fault = lookupFaults()[found->second];
            EXPECT_TRUE(isDelay(delay)) << "lookup " << fault.name << ", row " << r;
            EXPECT_EQ(city == address, fault.filled) << "lookup " << fault.name << ", row " << r;
            continue;
        }
        const ProxyFault &fault
            = *proxyFault.at(address + u':' + archiveCell(m_table[r], CellPort));
        EXPECT_EQ(city, address) << "proxy " << fault.name << ", row " << r;
        if (fault.reachable)
            EXPECT_TRUE(isDelay(delay)) << "proxy " << fault.name << ", row " << r;
        else
            EXPECT_EQ(delay, timeoutText()) << "proxy " << fault.name << ", row " << r;
    }
}

TEST_F(FaultRunTest, StopEndsARunThatMeetsOnlyHangsWithinTheTimeOut)
{
    // Every entry meets a lookup that hangs and a proxy that never answers; a longer time-out
    // than elsewhere keeps the two checks' sum apart from the bound.
    constexpr milliseconds timeout = 2000ms;
    constexpr int threads = 12;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < kCopies; ++i)
            addRow(Farm::bothHang(m_farm, i));
    }
    RunControl control;
    m_setup.control = &control;
    std::optional<Clock::time_point> stopped;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (!stopped && m_taken.load() >= threads) {
            stopped = Clock::now();
            control.stop();
        }
    });
    watch.start(10ms);
    ASSERT_TRUE(run(config(threads, timeout), 20s + 3 * timeout + 5s).ended());
    ASSERT_TRUE(stopped) << "fewer entries taken than checks in flight";
    const milliseconds latency = since(*stopped);
    std::printf("[ measure  ] stop with %d entries in hand, lookup hanging and proxies silent, "
                "time-out %lld ms: %lld ms\n",
        threads, static_cast<long long>(timeout.count()), static_cast<long long>(latency.count()));
    EXPECT_LE(latency, timeout + kGrace);
    EXPECT_EQ(m_taken.load(), threads);
    int results = 0;
    for (int r = 0; r < m_table.count(); ++r)
        results += archiveCell(m_table[r], CellDelay).isEmpty() ? 0 : 1;
    EXPECT_EQ(results, threads);
}

} // namespace
