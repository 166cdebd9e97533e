// What proxies pass through to the judge: real daemons in configurations that strip, rewrite or
// refuse, each asked through korvel-cli's own judge; and how an echo is read.

#include "engine/check_run.h"
#include "engine/pass_step.h"
#include "korvel_judge.h"
#include "list_run.h"
#include "lists/proxy_list.h"
#include "local_servers.h"
#include "server_under_test.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr PassState U = PassState::Unchanged;
constexpr PassState S = PassState::Stripped;
constexpr PassState R = PassState::Rewritten;
constexpr PassState X = PassState::Unknown;

// The states in the items' order: query, body, cookie, referer, user agent.
PassReport reportOf(std::array<PassState, kPassItemCount> states)
{
    return PassReport { states };
}

std::string describe(const PassReport &report)
{
    std::string text;
    for (const PassItem item : kAllPassItems)
        text += passItemName(item).toStdString() + '=' + std::to_string(int(report.state(item)))
            + ' ';
    return text;
}

enum class Daemon { Tinyproxy, Squid, Microsocks };

struct PassCase {
    const char *name;
    Daemon daemon;
    QString squidConfig;
    bool passes;
    PassReport expected;
};

void PrintTo(const PassCase &c, std::ostream *out)
{
    *out << c.name;
}

ServerUnderTest proxyFor(const PassCase &c)
{
    switch (c.daemon) {
    case Daemon::Tinyproxy:
        return ServerUnderTest::tinyproxy();
    case Daemon::Squid:
        return ServerUnderTest::daemon(std::make_unique<Squid>(0, Login {}, c.squidConfig));
    case Daemon::Microsocks:
        break;
    }
    return ServerUnderTest::daemon(std::make_unique<Microsocks>());
}

class PassThroughTest : public ::testing::TestWithParam<PassCase> { };

TEST_P(PassThroughTest, TheJudgeTellsWhatArrivedUnchanged)
{
    const PassCase &c = GetParam();
    const ServerUnderTest proxy = proxyFor(c);
    if (const QString reason = proxy.skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(proxy.failure().isEmpty()) << proxy.failure().toStdString();
    const KorvelJudge judge;
    ASSERT_FALSE(judge.url().isEmpty()) << "korvel-cli judge did not start";
    const TestPageServer page;
    ProxyList table;
    table.appendProxy(u"127.0.0.1"_s, QString::number(proxy.port()));
    RunConfig config;
    config.threadCount = 2;
    config.timeout = 5s;
    config.testUrl = u"http://%1/Korvex.html"_s.arg(page.hostPort());
    config.protocols = { Protocol::Http, Protocol::Socks5 };
    config.judgeUrl = judge.url();
    config.passes = c.passes;
    ASSERT_TRUE(runList(table, config, {}, 60s).ended());

    const CheckResult &result = table.record(0)->result();
    EXPECT_EQ(result.status, CheckStatus::Works);
    EXPECT_EQ(result.passes, c.expected) << describe(result.passes);
}

INSTANTIATE_TEST_SUITE_P(Daemons, PassThroughTest,
    ::testing::Values(PassCase { "tinyproxy_passes_everything", Daemon::Tinyproxy, {}, true,
                          reportOf({ U, U, U, U, U }) },
        PassCase { "microsocks_tunnels_everything", Daemon::Microsocks, {}, true,
            reportOf({ U, U, U, U, U }) },
        PassCase { "squid_strips_cookies_and_rewrites_the_agent", Daemon::Squid,
            u"request_header_access Cookie deny all\n"
            u"request_header_access User-Agent deny all\n"
            u"request_header_replace User-Agent Rewritten/1.0"_s,
            true, reportOf({ U, U, S, U, R }) },
        PassCase { "squid_strips_the_referer", Daemon::Squid,
            u"request_header_access Referer deny all"_s, true, reportOf({ U, U, U, S, U }) },
        // The POST is refused: what its body does is not known; the GET's items are.
        PassCase { "squid_refuses_posts", Daemon::Squid,
            u"acl posts method POST\nhttp_access deny posts"_s, true, reportOf({ U, X, U, U, U }) },
        PassCase { "not_asked_for", Daemon::Tinyproxy, {}, false, PassReport {} }),
    [](const auto &info) { return std::string(info.param.name); });

// Echoes as a proxy could have left them, read for the GET's items or the POST's.
TEST(PassEcho, EachItemIsUnchangedStrippedOrRewritten)
{
    const QByteArray agent = "Mozilla/5.0 (X11; Linux x86_64) KorvelPassThrough/1";
    const QByteArray referer = "http://korvel.invalid/pass-through?from=1";
    const QByteArray query = "token=t&korvel_pass=through%20%26%20back%2F1%2B1";
    const auto echo = [](const QByteArray &query, const QByteArray &headers) {
        return "{\"remote\":\"127.0.0.1\",\"method\":\"GET\",\"query\":\"" + query
            + "\",\"body\":\"\",\"headers\":{" + headers + "}}";
    };
    const QByteArray sent = "\"Cookie\":\"korvel_pass=kept-1\",\"Referer\":\"" + referer
        + "\",\"User-Agent\":\"" + agent + "\"";
    struct Case {
        const char *name;
        PassRequest request;
        QByteArray echo;
        PassReport expected;
    };
    const Case cases[] = {
        { "all as sent", PassRequest::Get, echo(query, sent), reportOf({ U, X, U, U, U }) },
        { "spaces written as plus signs", PassRequest::Get,
            echo("korvel_pass=through+%26+back/1%2B1&token=t", sent), reportOf({ R, X, U, U, U }) },
        { "a slash unescaped, hex in lower case", PassRequest::Get,
            echo("korvel_pass=through%20%26%20back/1%2b1", sent), reportOf({ U, X, U, U, U }) },
        { "the cookie among the proxy's", PassRequest::Get,
            echo(query,
                "\"cookie\":\"a=1; korvel_pass=kept-1;b=2\",\"referer\":\"" + referer
                    + "\",\"user-agent\":\"" + agent + "\""),
            reportOf({ U, X, U, U, U }) },
        { "nothing but the host", PassRequest::Get, echo("token=t", "\"Host\":\"x\""),
            reportOf({ S, X, S, S, S }) },
        { "changed values", PassRequest::Get,
            echo("korvel_pass=other",
                "\"Cookie\":\"korvel_pass=kept-2\",\"Referer\":\"http://other/\","
                "\"User-Agent\":\"Other\""),
            reportOf({ R, X, R, R, R }) },
        { "a judge that echoes no query", PassRequest::Get,
            "{\"origin\":\"127.0.0.1\",\"headers\":{" + sent + "}}", reportOf({ X, X, U, U, U }) },
        { "the body as sent", PassRequest::Post,
            "{\"body\":\"korvel_pass=body&text=through+%26+back\"}", reportOf({ X, U, X, X, X }) },
        { "the body dropped", PassRequest::Post, "{\"body\":\"\"}", reportOf({ X, S, X, X, X }) },
        { "the body changed", PassRequest::Post, "{\"body\":\"korvel_pass=body\"}",
            reportOf({ X, R, X, X, X }) },
        { "no JSON at all", PassRequest::Post, "<html></html>", PassReport {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassReport report;
        readPassEcho(
            std::string_view(c.echo.constData(), size_t(c.echo.size())), c.request, report);
        EXPECT_EQ(report, c.expected) << describe(report);
    }
}

} // namespace
