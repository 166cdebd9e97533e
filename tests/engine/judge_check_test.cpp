// Checks with a judge: the anonymity of real daemons in their configurations, the exit address,
// and proxies whose pages are not the ones asked for.

#include "cli_runner.h"
#include "engine/check_run.h"
#include "korvel_judge.h"
#include "list_run.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "local_servers.h"
#include "server_under_test.h"
#include "tls_page_server.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Daemon { Squid, Tinyproxy, TinyproxyNamingClient, Microsocks, Dante, CachingProxy };

ServerUnderTest proxyFor(Daemon daemon, const QString &squidConfig, bool viaHeader)
{
    switch (daemon) {
    case Daemon::Squid:
        return ServerUnderTest::daemon(std::make_unique<Squid>(0, Login {}, squidConfig));
    case Daemon::Tinyproxy:
        return ServerUnderTest::tinyproxy(viaHeader);
    case Daemon::TinyproxyNamingClient:
        return ServerUnderTest::tinyproxy(viaHeader, true);
    case Daemon::Microsocks:
        return ServerUnderTest::daemon(std::make_unique<Microsocks>());
    case Daemon::Dante:
        return ServerUnderTest::daemon(std::make_unique<Dante>());
    case Daemon::CachingProxy:
        break;
    }
    return ServerUnderTest::scripted(ProxyMode::Answer);
}

// A run against loopback pages and a judge, with the exit address located by a table of its
// own.
class JudgedRun {
public:
    explicit JudgedRun(std::chrono::milliseconds pageDelay = {}) : page(pageDelay)
    {
        setup.locationSource
            = LocationSource { {}, [](const IpAddress &address) {
                                  std::optional<Location> found;
                                  if (urlHost(address) == u"127.0.0.2")
                                      found = Location { u"本机"_s, u"二号"_s, u"回环"_s, {} };
                                  return found;
                              } };
    }

    RunConfig config(const QString &judgeUrl) const
    {
        RunConfig config;
        config.threadCount = 4;
        config.timeout = 5s;
        config.testUrl = u"http://%1/Korvex.html"_s.arg(page.hostPort());
        config.protocols = { Protocol::Http, Protocol::Socks4, Protocol::Socks5 };
        config.judgeUrl = judgeUrl;
        return config;
    }
    // The notices of the run are kept in notices.
    bool runToEnd(const RunConfig &config)
    {
        const ListRun run = runList(table, config, setup);
        notices = run.notices;
        return run.ended();
    }
    const CheckResult &result(int row = 0) const { return table.record(row)->result(); }

    TestPageServer page;
    ProxyList table;
    RunSetup setup;
    std::vector<RunNotice> notices;
};

struct AnonymityCase {
    const char *name;
    Daemon daemon;
    QString squidConfig;
    bool viaHeader;
    JudgeStyle style;
    CheckStatus status;
    Anonymity anonymity;
    QString exitIp;
};

void PrintTo(const AnonymityCase &c, std::ostream *out)
{
    *out << c.name;
}

class AnonymityTest : public ::testing::TestWithParam<AnonymityCase> { };

TEST_P(AnonymityTest, TheJudgeTellsWhatTheProxyHides)
{
    const AnonymityCase &c = GetParam();
    const ServerUnderTest proxy = proxyFor(c.daemon, c.squidConfig, c.viaHeader);
    if (const QString reason = proxy.skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(proxy.failure().isEmpty()) << proxy.failure().toStdString();
    // korvel-cli's own judge, or a scripted one of the other styles.
    std::optional<KorvelJudge> korvel;
    std::optional<ScriptedJudge> scripted;
    if (c.style == JudgeStyle::Korvel)
        korvel.emplace();
    else
        scripted.emplace(c.style);
    const QString judgeUrl = korvel ? korvel->url() : scripted->url();
    ASSERT_FALSE(judgeUrl.isEmpty()) << "korvel-cli judge did not start";
    JudgedRun run;
    run.table.appendProxy(u"127.0.0.1"_s, QString::number(proxy.port()));
    ASSERT_TRUE(run.runToEnd(run.config(judgeUrl)));

    const CheckResult &result = run.result();
    EXPECT_EQ(statusCode(result.status), statusCode(c.status)) << statusText(result).toStdString();
    EXPECT_EQ(int(result.anonymity), int(c.anonymity));
    EXPECT_EQ(result.exitIp, c.exitIp);
    // The exit is located when it is not the proxy's own address; the six columns still
    // locate the proxy.
    const bool elsewhere = c.exitIp == u"127.0.0.2";
    EXPECT_EQ(result.exitLocation.province, elsewhere ? u"二号"_s : QString());
    EXPECT_TRUE(result.location.isEmpty());
}

using S = CheckStatus;
using A = Anonymity;
constexpr auto kKorvel = JudgeStyle::Korvel;
const QString kLoopback = u"127.0.0.1"_s;

INSTANTIATE_TEST_SUITE_P(Daemons, AnonymityTest,
    ::testing::Values(AnonymityCase { "squid_default", Daemon::Squid, {}, false, kKorvel, S::Works,
                          A::Transparent, kLoopback },
        AnonymityCase { "squid_forwarded_for_off", Daemon::Squid, u"forwarded_for off"_s, false,
            kKorvel, S::Works, A::Anonymous, kLoopback },
        AnonymityCase { "squid_forwarded_for_delete_via_off", Daemon::Squid,
            u"forwarded_for delete\nvia off"_s, false, kKorvel, S::Works, A::Elite, kLoopback },
        AnonymityCase { "squid_outgoing_address", Daemon::Squid,
            u"tcp_outgoing_address 127.0.0.2 all"_s, false, kKorvel, S::Works, A::Transparent,
            u"127.0.0.2"_s },
        AnonymityCase { "tinyproxy_via", Daemon::Tinyproxy, {}, true, kKorvel, S::Works,
            A::Anonymous, kLoopback },
        AnonymityCase { "tinyproxy_no_via", Daemon::Tinyproxy, {}, false, kKorvel, S::Works,
            A::Elite, kLoopback },
        AnonymityCase {
            "microsocks", Daemon::Microsocks, {}, false, kKorvel, S::Works, A::Elite, kLoopback },
        AnonymityCase { "dante", Daemon::Dante, {}, false, kKorvel, S::Works, A::Elite, kLoopback },
        AnonymityCase { "caching_proxy", Daemon::CachingProxy, {}, false, kKorvel,
            S::ContentMismatch, A::Unknown, {} },
        AnonymityCase { "squid_default_azenv_judge", Daemon::Squid, {}, false, JudgeStyle::Azenv,
            S::Works, A::Transparent, kLoopback },
        AnonymityCase { "tinyproxy_x_tinyproxy", Daemon::TinyproxyNamingClient, {}, false, kKorvel,
            S::Works, A::Transparent, kLoopback },
        AnonymityCase { "tinyproxy_x_tinyproxy_azenv_judge", Daemon::TinyproxyNamingClient, {},
            false, JudgeStyle::Azenv, S::Works, A::Transparent, kLoopback },
        AnonymityCase { "tinyproxy_x_tinyproxy_azenv_table_judge", Daemon::TinyproxyNamingClient,
            {}, false, JudgeStyle::AzenvTable, S::Works, A::Transparent, kLoopback },
        AnonymityCase { "tinyproxy_via_azenv_judge", Daemon::Tinyproxy, {}, true, JudgeStyle::Azenv,
            S::Works, A::Anonymous, kLoopback },
        AnonymityCase { "tinyproxy_via_httpbin_judge", Daemon::Tinyproxy, {}, true,
            JudgeStyle::Httpbin, S::Works, A::Anonymous, kLoopback },
        AnonymityCase { "stale_judge_page", Daemon::Tinyproxy, {}, false, JudgeStyle::Stale,
            S::ContentMismatch, A::Unknown, {} }),
    [](const auto &info) { return std::string(info.param.name); });

// A tunnel passes the judge's request on as it is, so a proxy whose CONNECT answers before its
// forward GET is still judged over the forward path, where it adds its Via header.
TEST(JudgeCheckTest, TheJudgeIsAskedOverTheForwardPathWhenATunnelAnswersFirst)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    const Tinyproxy proxy(true);
    ASSERT_TRUE(proxy.available());
    const TlsPageServer tls;
    ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
    const KorvelJudge judge;
    ASSERT_FALSE(judge.url().isEmpty()) << "korvel-cli judge did not start";
    JudgedRun run(400ms);
    run.table.appendProxy(u"127.0.0.1"_s, proxy.portText());
    RunConfig config = run.config(judge.url());
    config.protocols = ProtocolSet::all();
    config.httpsTestServer = tls.hostPort();
    config.caFile = TlsPageServer::caFile();
    ASSERT_TRUE(run.runToEnd(config));

    const CheckResult &result = run.result();
    EXPECT_EQ(statusCode(result.status), statusCode(CheckStatus::Works));
    ASSERT_TRUE(result.protocolMs[size_t(Protocol::Https)].has_value());
    ASSERT_TRUE(result.protocolMs[size_t(Protocol::Http)].has_value());
    EXPECT_LT(
        *result.protocolMs[size_t(Protocol::Https)], *result.protocolMs[size_t(Protocol::Http)]);
    EXPECT_EQ(int(result.anonymity), int(Anonymity::Anonymous));
}

// A judge that cannot be asked at Start leaves anonymity unknown for the run, says why, and
// turns no proxy transparent.
TEST(JudgeCheckTest, AJudgeDownAtStartLeavesAnonymityUnknownAndSaysSo)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy tinyproxy(true);
    ASSERT_TRUE(tinyproxy.available());
    JudgedRun run;
    run.table.appendProxy(u"127.0.0.1"_s, tinyproxy.portText());
    ASSERT_TRUE(run.runToEnd(run.config(u"http://127.0.0.1:%1/"_s.arg(refusedPort()))));
    ASSERT_EQ(run.notices.size(), 1u);
    const RunNotice &notice = run.notices.front();
    EXPECT_EQ(notice.code, NoticeCode::JudgeTransferFailed);
    EXPECT_FALSE(notice.detail.isEmpty());
    EXPECT_EQ(run.result().status, CheckStatus::Works);
    EXPECT_EQ(run.result().anonymity, Anonymity::Unknown);
}

// Without a judge the test page is held to its text, when one is set.
TEST(JudgeCheckTest, ATestPageWithoutItsTextIsAContentMismatch)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    JudgedRun run;
    run.table.appendProxy(u"127.0.0.1"_s, proxy.portText());
    for (const auto &[text, status] : { std::pair { u"Korvex"_s, CheckStatus::Works },
             std::pair { u"Korvex-only-here"_s, CheckStatus::ContentMismatch } }) {
        SCOPED_TRACE(text.toStdString());
        RunConfig config = run.config({});
        config.protocols = { Protocol::Http };
        config.testPageText = text;
        ASSERT_TRUE(run.runToEnd(config));
        EXPECT_EQ(run.result().status, status);
    }
}

// Every request to the judge, direct or through a proxy, carries a fresh token in its query
// and in a header.
TEST(JudgeCheckTest, EachJudgeRequestCarriesAFreshToken)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    ScriptedJudge judge(JudgeStyle::Korvel);
    JudgedRun run;
    run.table.appendProxy(u"127.0.0.1"_s, proxy.portText());
    ASSERT_TRUE(run.runToEnd(run.config(judge.url())));
    // The baseline reached the judge; the proxy answered the judge's request itself.
    const std::vector<SeenRequest> direct = judge.requests().all();
    ASSERT_EQ(direct.size(), 1u);
    const std::string token = direct[0].header("X-Korvel-Token");
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(direct[0].target().find("token=" + token), std::string::npos);
    const std::vector<SeenRequest> proxied = proxy.requests().all();
    const auto judged = std::find_if(proxied.begin(), proxied.end(),
        [](const SeenRequest &r) { return r.target().find("/judge?token=") != std::string::npos; });
    ASSERT_NE(judged, proxied.end());
    EXPECT_NE(judged->header("X-Korvel-Token"), token);
}

TEST(JudgeCheckTest, AJudgeUrlThatIsNotOneStartsNoRun)
{
    JudgedRun run;
    run.table.appendProxy(u"127.0.0.1"_s, u"8080"_s);
    for (const QString &url : { u"ftp://127.0.0.1/"_s, u"http://u:p@127.0.0.1/"_s,
             u"http://127.0.0.1/#x"_s, u"127.0.0.1:80"_s }) {
        const ListRun refused = runList(run.table, run.config(url), run.setup);
        EXPECT_FALSE(refused.end.started) << url.toStdString();
        ASSERT_EQ(refused.notices.size(), 1u);
        const RunNotice &notice = refused.notices.front();
        EXPECT_EQ(notice.code, NoticeCode::BadJudgeUrl);
        EXPECT_EQ(notice.detail, url);
    }
}

} // namespace
