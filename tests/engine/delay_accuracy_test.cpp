// The delays a user reads off a run as a fresh install makes it: all four protocols, the
// system's certificate store, a farm of scripted proxies whose delays are known.

#include "engine/check_run.h"
#include "list_run.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "proxy_farm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A loose bound: a run that makes TLS work (or anything else) delay the timing of the checks
// beside it misses it by far; the bench prints the figure itself.
constexpr int kMaxP99ErrorMs = 50;

TEST(DelayAccuracy, WorkingProxiesShowTheirOwnDelayWithEveryProtocolOn)
{
    // The farm's TLS pages write with OpenSSL, which a check that has closed its tunnel would
    // answer with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    bench::FarmConfig farmConfig;
    farmConfig.proxies = 2000;
    farmConfig.mix = bench::kSeveralProtocols;
    farmConfig.maxLifetime = 300s;
    bench::ProxyFarm farm(farmConfig);
    ASSERT_TRUE(farm.start());

    ProxyList table;
    for (const bench::FarmProxy &proxy : farm.proxies())
        table.appendProxy(QString::fromStdString(proxy.address), QString::number(proxy.port));
    RunSetup setup;
    setup.locationSource
        = LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } };
    RunConfig config;
    config.threadCount = 100;
    config.timeout = 1s;
    config.testServer = QString::fromStdString(farm.testServer());
    config.httpsTestServer = QString::fromStdString(farm.httpsTestServer());
    ASSERT_TRUE(config.caFile.isEmpty() && config.protocols == ProtocolSet::all());
    ASSERT_TRUE(runList(table, config, setup).ended());

    std::vector<int> errors;
    int missing = 0;
    for (int row = 0; row < table.count(); ++row) {
        const bench::FarmProxy &proxy = farm.proxies()[size_t(row)];
        const CheckResult &result = table.record(row)->result();
        if (proxy.kind != bench::ProxyKind::Reachable || !(proxy.speaks & bench::SpeaksHttp)
            || proxy.delay > 800ms)
            continue;
        const std::optional<int> http = result.protocolMs[size_t(Protocol::Http)];
        if (!http) {
            ++missing;
            continue;
        }
        errors.push_back(std::abs(*http - int(proxy.delay.count())));
    }
    ASSERT_GT(errors.size(), 200u);
    std::sort(errors.begin(), errors.end());
    const int p99 = errors[errors.size() * 99 / 100];
    std::printf("delay error of %zu working HTTP proxies: median %d ms, p99 %d ms, max %d ms; "
                "%d not answered in time\n",
        errors.size(), errors[errors.size() / 2], p99, errors.back(), missing);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented code is several times slower than what users run; only the figure is shown.
    (void)p99;
#else
    EXPECT_EQ(missing, 0);
    EXPECT_LE(p99, kMaxP99ErrorMs);
#endif
}

} // namespace
