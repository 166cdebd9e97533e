// Target sites and timings through real daemons: which site each proxy reaches, which it is
// refused by (the site by its exit address, squid by its own access list), which answers fail
// their match, and what a check costs when a proxy is dead.

#include "engine/check_run.h"
#include "lists/proxy_list.h"
#include "lists/text_list.h"
#include "local_servers.h"
#include "proxy_daemons.h"
#include "proxy_front.h"
#include "target_site.h"
#include "tls_page_server.h"
#include "wait_for.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

SiteTarget targetFor(const QString &text)
{
    const TargetParse parse = parseTargetLine(text);
    EXPECT_TRUE(parse.target) << text.toStdString() << " " << int(parse.error);
    return parse.target.value_or(SiteTarget {});
}

class TargetRun {
public:
    TargetRun()
    {
        QObject::connect(&run, &CheckRun::resultsReady,
            [this](const ResultBatch &results) { table.setResults(results); });
    }
    RunConfig config(std::chrono::milliseconds timeout = 8s) const
    {
        RunConfig config;
        config.threadCount = 8;
        config.timeout = timeout;
        config.testUrl = u"http://%1/Korvex.html"_s.arg(page.hostPort());
        config.protocols = { Protocol::Http, Protocol::Https, Protocol::Socks5 };
        return config;
    }
    bool runToEnd(const RunConfig &config)
    {
        if (!run.start(checkEntriesOf(table), config))
            return false;
        return waitFor([this] { return !run.isTesting(); }, 120s);
    }
    const CheckResult &result(int row) const { return table.record(row)->result(); }
    // The target's result at the row; a failed one, not asked, when there is none.
    TargetResult target(int row, const QString &name) const
    {
        const TargetResult *found = findTarget(result(row).targets, name);
        return found ? *found : TargetResult {};
    }

    TestPageServer page;
    ProxyList table;
    CheckRun run;
};

struct Expected {
    QString target;
    TargetVerdict verdict;
    TargetReason reason;
    int httpStatus;
};

#define SKIP_UNLESS_UP(daemon)                                                                     \
    if (!(daemon).installed())                                                                     \
        GTEST_SKIP() << (daemon).error().toStdString();                                            \
    ASSERT_TRUE((daemon).ok()) << (daemon).error().toStdString()

TEST(TargetCheckTest, EachProxyReachesTheSitesItMayAndIsBlockedWhereItIsRefused)
{
    // The site answers on 127.0.0.1 to 127.0.0.3 and refuses its shop to 127.0.0.2.
    TargetSite site({ "127.0.0.2", 64 * 1024, 1024 * 1024, 3 });
    TlsPageServer tls;
    ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
    Squid plain(tls.port());
    Squid exitingFromTwo(0, {}, squidExitingFrom(u"127.0.0.2"_s));
    Squid refusingThree(0, {}, squidRefusing(site.address(2)));
    Microsocks socks;
    SKIP_UNLESS_UP(plain);
    ASSERT_TRUE(exitingFromTwo.ok()) << exitingFromTwo.error().toStdString();
    ASSERT_TRUE(refusingThree.ok()) << refusingThree.error().toStdString();
    SKIP_UNLESS_UP(socks);

    TargetRun run;
    for (const ProxyDaemon *proxy : std::initializer_list<const ProxyDaemon *> {
             &plain, &exitingFromTwo, &refusingThree, &socks })
        run.table.appendProxy(u"127.0.0.1"_s, proxy->portText());
    run.table.appendProxy(u"127.0.0.1"_s, QString::number(refusedPort()));

    RunConfig config = run.config();
    config.httpsTestServer = tls.hostPort();
    config.caFile = TlsPageServer::caFile();
    const QString text = QString::fromLatin1(TargetSite::kShopText);
    const QString body = QString::fromLatin1(TargetSite::kPostBody);
    config.targets = {
        targetFor(u"shop="_s + site.url(target_paths::kShop) + u",match="_s + text),
        targetFor(u"order="_s + site.url(target_paths::kOrder, 2) + u",regex=order #\\d+ is"_s),
        targetFor(u"stock="_s + site.url(target_paths::kShop) + u",match=Out of stock"_s),
        targetFor(u"form="_s + site.url(target_paths::kForm) + u",method=POST,body="_s + body
            + u",match="_s + QString::fromLatin1(TargetSite::kPostAccepted)),
        targetFor(u"badform="_s + site.url(target_paths::kForm) + u",method=POST,body=item=1"_s),
        targetFor(u"secure=https://"_s + tls.hostPort() + u"/Korvex.html,match=Korvex"_s),
    };
    ASSERT_TRUE(run.runToEnd(config));

    using V = TargetVerdict;
    using R = TargetReason;
    const Expected reached[] = { { u"shop"_s, V::Reached, R::None, 200 },
        { u"order"_s, V::Reached, R::None, 200 }, { u"stock"_s, V::Blocked, R::NoMatch, 200 },
        { u"form"_s, V::Reached, R::None, 200 }, { u"badform"_s, V::Blocked, R::Status, 400 },
        { u"secure"_s, V::Reached, R::None, 200 } };
    const std::vector<std::pair<int, std::vector<Expected>>> rows {
        { 0, { std::begin(reached), std::end(reached) } },
        // The site refuses the shop to the address this squid's requests leave from.
        { 1,
            { { u"shop"_s, V::Blocked, R::Status, 403 }, { u"order"_s, V::Reached, R::None, 200 },
                { u"form"_s, V::Reached, R::None, 200 },
                // Squid allows CONNECT to 443 only: its refusal of the tunnel.
                { u"secure"_s, V::Blocked, R::Status, 403 } } },
        // This squid refuses every request to 127.0.0.3 by its own access list.
        { 2,
            { { u"shop"_s, V::Reached, R::None, 200 },
                { u"order"_s, V::Blocked, R::Status, 403 } } },
        // Through SOCKS5, the https site in a tunnel of the proxy's.
        { 3, { std::begin(reached), std::end(reached) } },
    };
    for (const auto &[row, expected] : rows) {
        SCOPED_TRACE(row);
        ASSERT_EQ(run.result(row).status, CheckStatus::Works);
        EXPECT_EQ(run.result(row).targets.size(), config.targets.size());
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.target.toStdString());
            const TargetResult got = run.target(row, e.target);
            EXPECT_EQ(got.verdict, e.verdict);
            EXPECT_EQ(got.reason, e.reason);
            EXPECT_EQ(got.httpStatus, e.httpStatus);
            ASSERT_TRUE(got.totalMs);
            EXPECT_LE(got.firstByteMs.value_or(-1), *got.totalMs);
        }
    }
    // A dead proxy is asked for no site: the site saw one request per target of each working
    // proxy, but for the one that squid refused itself.
    EXPECT_TRUE(run.result(4).targets.empty());
    const int siteTargets = 5;
    EXPECT_EQ(site.requests().size(), siteTargets * 4 - 1);
}

TEST(TargetCheckTest, AProxyWhosePortSpeaksTlsIsAskedForTheSitesOverTlsToo)
{
    TargetSite site;
    Squid squid;
    SKIP_UNLESS_UP(squid);
    ProxyFront front(FrontScript { squid.port(), true });
    ASSERT_TRUE(front.ok()) << front.error().toStdString();
    TargetRun run;
    std::vector<ProxyRecord> records;
    records.push_back(TextList::rowOfLine(u"tls://127.0.0.1:%1"_s.arg(front.port()).toUtf8()));
    run.table.appendRecords(std::move(records));
    RunConfig config = run.config();
    config.protocols = { Protocol::Http };
    config.proxyCaFile = TlsPageServer::caFile();
    config.targets = { targetFor(u"shop="_s + site.url(target_paths::kShop)) };
    ASSERT_TRUE(run.runToEnd(config));
    ASSERT_EQ(run.result(0).status, CheckStatus::Works);
    EXPECT_EQ(run.target(0, u"shop"_s).verdict, TargetVerdict::Reached);
    // The probe's and the site's connections both went over TLS to the proxy.
    EXPECT_GE(front.handshakeCount(), 2);
}

// Squid waits on a name it cannot resolve (the default HTTPS test server) until the time-out: an
// http site goes through the forward path as soon as that works, without waiting for the tunnel.
TEST(TargetCheckTest, ASiteDoesNotWaitForAProtocolItWouldNotUse)
{
    TargetSite site;
    Squid squid;
    SKIP_UNLESS_UP(squid);
    TargetRun run;
    run.table.appendProxy(u"127.0.0.1"_s, squid.portText());
    RunConfig config = run.config(3s);
    config.protocols = { Protocol::Http, Protocol::Https };
    config.targets = { targetFor(u"shop="_s + site.url(target_paths::kShop)) };
    ASSERT_TRUE(run.runToEnd(config));
    EXPECT_EQ(run.result(0).status, CheckStatus::Works);
    EXPECT_FALSE(run.result(0).protocols.contains(Protocol::Https));
    EXPECT_EQ(run.target(0, u"shop"_s).verdict, TargetVerdict::Reached);
}

TEST(TargetCheckTest, EveryCheckKeepsLibcurlsTimersBesideTheDelay)
{
    Squid squid;
    SKIP_UNLESS_UP(squid);
    TargetRun run;
    run.table.appendProxy(u"127.0.0.1"_s, squid.portText());
    RunConfig config = run.config();
    config.protocols = { Protocol::Http };
    ASSERT_TRUE(run.runToEnd(config));
    const CheckResult &result = run.result(0);
    ASSERT_EQ(result.status, CheckStatus::Works);
    ASSERT_TRUE(result.connectMs && result.firstByteMs && result.totalMs && result.responseMs);
    EXPECT_LE(*result.connectMs, *result.firstByteMs);
    EXPECT_LE(*result.firstByteMs, *result.totalMs);
    // The delay is still half the probe's own response time.
    EXPECT_EQ(result.delayMs, *result.responseMs / 2);
    EXPECT_TRUE(result.targets.empty());
    EXPECT_FALSE(result.speedBps);
}

TEST(TargetCheckTest, ASiteThatNeverAnswersFailsWithinTheCheckTime)
{
    TargetSite site;
    Squid squid;
    SKIP_UNLESS_UP(squid);
    TargetRun run;
    run.table.appendProxy(u"127.0.0.1"_s, squid.portText());
    RunConfig config = run.config(2s);
    config.protocols = { Protocol::Http };
    config.targets = { targetFor(u"stall="_s + site.url(target_paths::kStall)),
        targetFor(u"nobody=http://127.0.0.1:%1/"_s.arg(refusedPort())) };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.runToEnd(config));
    const auto took = std::chrono::steady_clock::now() - start;
    const TargetResult stall = run.target(0, u"stall"_s);
    EXPECT_EQ(stall.verdict, TargetVerdict::Failed);
    EXPECT_EQ(stall.reason, TargetReason::Timeout);
    // Squid's own error page for a site it could not reach is an answer, and not the site's.
    const TargetResult nobody = run.target(0, u"nobody"_s);
    EXPECT_EQ(nobody.verdict, TargetVerdict::Blocked);
    EXPECT_EQ(nobody.httpStatus, 503);
    // The site steps share the check's budget (not a limit of their own after it).
    EXPECT_LT(took, 10s);
}

TEST(TargetCheckTest, TheSpeedPageIsTimedFromItsFirstByteToItsLast)
{
    constexpr size_t kRate = 512 * 1024;
    TargetSite site({ "127.0.0.2", 256 * 1024, kRate, 1 });
    Squid squid;
    Microsocks socks;
    SKIP_UNLESS_UP(squid);
    SKIP_UNLESS_UP(socks);
    TargetRun run;
    run.table.appendProxy(u"127.0.0.1"_s, squid.portText());
    run.table.appendProxy(u"127.0.0.1"_s, socks.portText());
    run.table.appendProxy(u"127.0.0.1"_s, QString::number(refusedPort()));
    RunConfig config = run.config();
    // No HTTPS test server here: squid would wait on a name it cannot resolve.
    config.protocols = { Protocol::Http, Protocol::Socks5 };
    config.speedUrl = site.url(target_paths::kSpeed);
    ASSERT_TRUE(run.runToEnd(config));
    for (const int row : { 0, 1 }) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(run.result(row).speedBps);
        // The site cannot send faster than its pauses allow; the lower end is loose, for a
        // loaded machine.
        EXPECT_LT(*run.result(row).speedBps, qint64(kRate) * 3 / 2);
        EXPECT_GT(*run.result(row).speedBps, qint64(kRate) / 20);
    }
    EXPECT_FALSE(run.result(2).speedBps);
    EXPECT_EQ(site.requests().size(), 2);
}

TEST(TargetCheckTest, ATargetMarkedAsTheSpeedPageIsBothCheckedAndTimed)
{
    TargetSite site({ "127.0.0.2", 64 * 1024, 512 * 1024, 1 });
    Squid squid;
    SKIP_UNLESS_UP(squid);
    TargetRun run;
    run.table.appendProxy(u"127.0.0.1"_s, squid.portText());
    RunConfig config = run.config();
    config.protocols = { Protocol::Http };
    config.targets = { targetFor(u"big="_s + site.url(target_paths::kSpeed) + u",speed"_s) };
    ASSERT_TRUE(run.runToEnd(config));
    ASSERT_EQ(run.result(0).status, CheckStatus::Works);
    EXPECT_EQ(run.target(0, u"big"_s).verdict, TargetVerdict::Reached);
    ASSERT_TRUE(run.result(0).speedBps);
    EXPECT_GT(*run.result(0).speedBps, 0);
}

} // namespace
