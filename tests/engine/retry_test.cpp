// Retries against tinyproxy behind a front that fails its first connection: a proxy down for a
// moment is tried again at the end of the run, and the result says how many tries it took.

#include "engine/check_run.h"
#include "list_run.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "local_servers.h"
#include "proxy_front.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct RetryCase {
    const char *name;
    // The front fails its first connections so; none: the proxy's port is closed.
    std::optional<FrontFailure> failure;
    int retries;
    CheckStatus status;
    int tries;
    // Connections the front saw: a reset one is looked at once more, for a TLS port.
    int connections;
};

void PrintTo(const RetryCase &c, std::ostream *out)
{
    *out << c.name;
}

class RetryTest : public ::testing::TestWithParam<RetryCase> { };

TEST_P(RetryTest, AProxyThatTimedOutOrResetIsTriedAgainUpToTheRetries)
{
    const RetryCase &c = GetParam();
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    TestPageServer page;
    std::optional<ProxyFront> front;
    if (c.failure)
        front.emplace(FrontScript { tinyproxy.port(), false, {}, 1, *c.failure });
    // The flaky proxy first, then one that works and one that is dead: the retry waits for them.
    ProxyList table;
    table.appendProxy(u"127.0.0.1"_s, QString::number(front ? front->port() : refusedPort()));
    table.appendProxy(u"127.0.0.1"_s, tinyproxy.portText());
    ScriptedProxy silent({ ProxyMode::Silent });
    table.appendProxy(u"127.0.0.1"_s, silent.portText());

    RunSetup setup;
    setup.locationSource
        = LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } };
    RunConfig config;
    config.threadCount = 10;
    config.timeout = 1s;
    config.protocols = { Protocol::Http };
    config.testUrl = u"http://%1/Korvex.html"_s.arg(page.hostPort());
    config.retries = c.retries;
    ASSERT_TRUE(runList(table, config, setup, 60s).ended());

    const CheckResult &result = table.record(0)->result();
    EXPECT_EQ(statusCode(result.status), statusCode(c.status)) << statusText(result).toStdString();
    EXPECT_EQ(result.tries, c.tries);
    if (front) {
        EXPECT_EQ(front->connectionCount(), c.connections);
    }
    EXPECT_EQ(table.record(1)->result().status, CheckStatus::Works);
    EXPECT_EQ(table.record(1)->result().tries, 1);
    // A silent proxy is a time-out, and is tried again like the flaky one.
    EXPECT_EQ(table.record(2)->result().status, CheckStatus::Timeout);
    EXPECT_EQ(table.record(2)->result().tries, c.retries + 1);
}

using S = CheckStatus;

INSTANTIATE_TEST_SUITE_P(Fronts, RetryTest,
    ::testing::Values(RetryCase { "reset_then_works", FrontFailure::Reset, 1, S::Works, 2, 3 },
        RetryCase { "silent_then_works", FrontFailure::Silent, 2, S::Works, 2, 2 },
        RetryCase { "reset_without_retries", FrontFailure::Reset, 0, S::Refused, 1, 2 },
        // A closed port is no moment's failure: it is not tried again.
        RetryCase { "refused_port", std::nullopt, 2, S::Refused, 1, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
