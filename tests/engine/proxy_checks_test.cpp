#include "engine/proxy_checks.h"
#include "local_servers.h"
#include "location/host_name.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so 499.9 ms reads as 499.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QString &value) : m_name(name)
    {
        // Copied into a string before setenv runs, because setenv may overwrite or free the text
        // that getenv pointed to.
        if (const char *old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.toUtf8().constData(), 1);
    }
    ~ScopedEnv()
    {
        // Unset and empty are different states for a variable, so one that did not exist before is
        // removed and not set to an empty text.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *m_name;
    std::optional<std::string> m_old;
};

class ProbeTest : public ::testing::Test {
protected:
    ProbeOptions options(std::chrono::milliseconds timeout = 3s) const
    {
        // With a null abort signal, only the time-out can cut the probe short.
        return ProbeOptions { page.hostPort(), timeout, nullptr };
    }
    int probe(const LocalServer &proxy, std::chrono::milliseconds timeout = 3s) const
    {
        return TestProxy(proxy.address(), proxy.portText(), options(timeout));
    }

    // The target of the probes. A ScriptedProxy answers by itself, so a request arrives here only
    // through a forwarding proxy such as Tinyproxy, or if a probe went around its proxy.
    TestPageServer page;
};

TEST_F(ProbeTest, DelayIsHalfTheTimeUntilTheHeaders)
{
    // The odd value shows the rounding: 301 / 2 is 150, so a delay from 150 to 170 passes. The 20
    // ms allow for connecting and scheduling on top of the scripted wait.
    for (const int scripted : { 0, 120, 301 }) {
        ScriptedProxy proxy({ ProxyMode::Answer, std::chrono::milliseconds(scripted) });
        const int delay = probe(proxy);
        std::printf("[ measure  ] proxy answering after %d ms: delay %d, half is %d, error %d ms\n",
            scripted, delay, scripted / 2, delay - scripted / 2);
        EXPECT_GE(delay, scripted / 2) << scripted;
        EXPECT_LE(delay, scripted / 2 + 20) << scripted;

        const std::vector<SeenRequest> seen = proxy.requests().all();
        ASSERT_EQ(seen.size(), 1u);
        // A proxy is sent the whole URL in the request line, not just the path.
        EXPECT_EQ(seen[0].target(), "http://" + page.hostPort().toStdString() + "/Korvex.html");
        EXPECT_EQ(seen[0].head.substr(0, 4), "GET ");
        EXPECT_EQ(seen[0].header("User-Agent"), "Korvel");
    }
}

TEST_F(ProbeTest, TheDelayEndsWithTheHeaderBlockNotTheFirstByte)
{
    const auto interval = 4ms;
    ScriptedProxy proxy({ ProxyMode::DripHeaders, interval });
    // A head of n bytes sent one by one has n - 1 gaps. With 101 bytes and 4 ms, the last byte
    // comes after at least 400 ms and the delay is at least 200, whereas a clock stopped at the
    // first byte would give almost 0.
    const int gaps = int(ScriptedProxy::dripHead().size()) - 1;
    const int delay = probe(proxy);
    EXPECT_GE(delay, gaps * int(interval.count()) / 2);
    EXPECT_LT(delay, 3000);
}

TEST_F(ProbeTest, AnyReplyCountsAndAnUnfinishedHeaderBlockDoesNot)
{
    struct Case {
        ProxyMode mode;
        std::chrono::milliseconds delay;
        bool reachable;
    };
    // An error status such as 407 or 502 still proves that the proxy replies, so it counts; after
    // 60 ms the delay must be at least 30. What decides is whether the header block was completed.
    const Case cases[] = {
        { ProxyMode::Status407, 60ms, true },
        { ProxyMode::Status502, 60ms, true },
        { ProxyMode::EndlessBody, 0ms, true },
        { ProxyMode::CloseMidHeaders, 0ms, false },
    };
    for (const Case &c : cases) {
        ScriptedProxy proxy({ c.mode, c.delay });
        const auto start = Clock::now();
        // The time-out is raised to 5 s so that the 4000 ms limit below stays under it.
        const int delay = probe(proxy, 5s);
        const int mode = int(c.mode);
        if (c.reachable) {
            EXPECT_GE(delay, int(c.delay.count()) / 2) << mode;
        } else {
            EXPECT_EQ(delay, -1) << mode;
        }
        // Neither an endless body nor a closed connection waits for the time-out.
        EXPECT_LT(msSince(start), 4000) << mode;
    }
}

TEST_F(ProbeTest, ARefusedConnectionIsMinusOne)
{
    EXPECT_EQ(TestProxy(u"127.0.0.1"_s, QString::number(refusedPort()), options()), -1);
}

TEST_F(ProbeTest, ASilentProxyFailsCloseToTheTimeOut)
{
    ScriptedProxy proxy({ ProxyMode::Silent });
    for (const auto timeout : { 500ms, 1000ms }) {
        const auto start = Clock::now();
        EXPECT_EQ(probe(proxy, timeout), -1);
        const long long elapsed = msSince(start);
        std::printf(
            "[ measure  ] silent proxy, time-out %lld ms: -1 after %lld ms (%lld ms late)\n",
            static_cast<long long>(timeout.count()), elapsed, elapsed - timeout.count());
        // The lower bound matters as much as the upper one: a probe that failed early for some
        // other reason would return -1 as well. The 5 ms make up for rounding.
        EXPECT_GE(elapsed, timeout.count() - 5);
        EXPECT_LE(elapsed, timeout.count() + 1000);
    }
}

TEST_F(ProbeTest, AProxyNameThatIsNotHostAndPortSendsNothing)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    const QString p = proxy.portText();
    const QString a = proxy.address();
    // Most of these build on the address and port of a live proxy, so a lenient reading would
    // reach it and show in its connection count. In the last pair, for example, everything before
    // the @ would become a login and evil the host.
    const std::pair<QString, QString> names[] = {
        { {}, {} },
        { a, {} },
        { {}, p },
        { u"http://"_s + a, p },
        { u"socks5://"_s + a, p },
        { u"user:secret@"_s + a, p },
        { a + u"/path"_s, p },
        { a + u':' + p, p },
        { u' ' + a, p },
        { a + u' ', p },
        { a + u'\n', p },
        { u"[::1]"_s, p },
        { u"bad..host"_s, p },
        { u"-bad.host"_s, p },
        { u"\u4e2d\u56fd.cn"_s, p },
        { a, u"0"_s },
        { a, u"65536"_s },
        { a, u"-1"_s },
        { a, u"+80"_s },
        { a, u' ' + p },
        { a, p + u"/x"_s },
        { a, p + u"@evil"_s },
    };
    for (const auto &[address, port] : names) {
        EXPECT_FALSE(isValidProxyName(address, port))
            << address.toStdString() << ':' << port.toStdString();
        EXPECT_EQ(TestProxy(address, port, options()), -1) << address.toStdString();
    }
    EXPECT_EQ(proxy.connectionCount(), 0);
    EXPECT_EQ(page.requests().size(), 0);

    EXPECT_TRUE(isValidProxyName(u"proxy-1.example.com"_s, u"8080"_s));
    EXPECT_TRUE(isValidProxyName(u"::1"_s, u"1"_s));
    // The same address and port work unaltered, so the count of 0 above was not due to a proxy
    // that could not be reached.
    EXPECT_GE(TestProxy(a, p, options()), 0);
    EXPECT_GE(TestProxy(u"localhost"_s, p, options()), 0);
}

// A zero-padded address is the decimal address it reads as, and no other numeric form names a
// proxy: libcurl would read "010" as octal 8, "0x7f" as hex and "127.8" as 127.0.0.8.
TEST_F(ProbeTest, ANumericAddressReachesExactlyTheAddressItsDigitsName)
{
    ScriptedProxy at8({ ProxyMode::Answer }, 1, 7);
    ScriptedProxy at10({ ProxyMode::Answer }, 1, 9);
    ASSERT_EQ(at8.address(), u"127.0.0.8"_s);
    ASSERT_EQ(at10.address(), u"127.0.0.10"_s);

    EXPECT_GE(TestProxy(u"127.000.000.010"_s, at10.portText(), options()), 0);
    EXPECT_EQ(at10.requests().size(), 1);
    EXPECT_EQ(TestProxy(u"127.000.000.010"_s, at8.portText(), options()), -1);
    for (const QString &shorthand : { u"0x7f.0.0.8"_s, u"0x7f000008"_s, u"2130706440"_s, u"127.8"_s,
             u"127.0.8"_s, u"0177.0.0.8"_s, u"127.0.0.0x8"_s }) {
        EXPECT_FALSE(isValidProxyName(shorthand, at8.portText())) << shorthand.toStdString();
        EXPECT_EQ(TestProxy(shorthand, at8.portText(), options()), -1) << shorthand.toStdString();
    }
    EXPECT_EQ(at8.connectionCount(), 0);
}

TEST_F(ProbeTest, TheEnvironmentCannotRouteAroundTheProxy)
{
    ScriptedProxy proxy({ ProxyMode::Answer });
    ScriptedProxy decoy({ ProxyMode::Answer });
    const QString decoyUrl = u"http://"_s + decoy.hostPort();
    // Offers two wrong routes: the proxy variables lead to the decoy, and the no_proxy ones exempt
    // every host, which would send the request straight to the page. Neither may see any traffic.
    const ScopedEnv env[] = { { "http_proxy", decoyUrl }, { "HTTP_PROXY", decoyUrl },
        { "all_proxy", decoyUrl }, { "no_proxy", u"*"_s }, { "NO_PROXY", u"*"_s } };
    EXPECT_GE(probe(proxy), 0);
    EXPECT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(decoy.connectionCount(), 0);
    EXPECT_EQ(page.requests().size(), 0);
}

TEST_F(ProbeTest, ThroughTinyproxyToTheTestPage)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    const int delay = TestProxy(u"127.0.0.1"_s, tinyproxy.portText(), options());
    EXPECT_GE(delay, 0);
    const std::vector<SeenRequest> seen = page.requests().all();
    ASSERT_EQ(seen.size(), 1u);
    // Tinyproxy passes the request on with the path alone, which shows that it was forwarded and
    // not sent here in the form meant for a proxy.
    EXPECT_EQ(seen[0].target(), "/Korvex.html");
    EXPECT_EQ(seen[0].header("User-Agent"), "Korvel");
}

TEST_F(ProbeTest, AnAbortEndsATransferAtOnce)
{
    ScriptedProxy proxy({ ProxyMode::Silent });
    AbortSignal abort;
    ProbeOptions aborting = options(30s);
    aborting.abort = &abort;
    int delay = 0;
    // TestProxy blocks, so it gets a thread of its own. That thread writes delay, and the test
    // reads it only after join, so the two never touch it at once.
    std::thread worker([&] { delay = TestProxy(proxy.address(), proxy.portText(), aborting); });
    ASSERT_TRUE(proxy.waitForActive(1, 10s));
    // Gives the probe time to send its request and settle into waiting, so the abort meets a
    // transfer under way.
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    abort.trigger();
    worker.join();
    const long long latency = msSince(start);
    std::printf("[ measure  ] probe abort latency: %lld ms\n", latency);
    EXPECT_EQ(delay, -1);
    // The time-out is 30 s, so an end within one second can only come from the abort.
    EXPECT_LT(latency, 1000);
}

// --- location lookup ---

struct LookupCase {
    // Also serves as the address asked for: the service picks the reply by comparing it with the
    // ip it receives.
    const char *name;
    LookupReply reply;
    int returned;
    QString country, province, city, isp;
};

class LookupTest : public ::testing::Test {
protected:
    // The handler searches cases when a request arrives, not when it is created. An address that
    // matches no case gets the unscripted country, which would stand out in a comparison.
    LookupTest()
        : service([this](const std::string &ip) {
              for (const LookupCase &c : cases) {
                  if (ip == c.name)
                      return c.reply;
              }
              return LookupReply { R"({"country":"unscripted"})" };
          })
    {
    }

    LookupOptions options(std::chrono::milliseconds timeout = 3s) const
    {
        return LookupOptions { service.hostPort(), timeout, nullptr };
    }

    static std::string oversized()
    {
        // Valid JSON with a usable country, so its size of more than 70 KiB is the only reason to
        // refuse it.
        return R"({"country":"X","padding":")" + std::string(70 * 1024, 'p') + "\"}";
    }

    // A return of 1 means that a reply arrived whole, not that it held a place: text that is no
    // JSON, an empty body and a 500 all give 1. The reply cut short and the oversized one give 0
    // and fill nothing. Keys match in any letter case, the first of two equal keys wins, and only
    // strings at the top level are taken.
    const std::vector<LookupCase> cases {
        { "realistic",
            { R"({"ret":1,"start":-1,"end":-1,"country":"\u4e2d\u56fd","province":"\u5e7f\u4e1c",)"
              R"("city":"\u6df1\u5733","district":"","isp":"\u7535\u4fe1","type":"","desc":""})" },
            1, u"中国"_s, u"广东"_s, u"深圳"_s, u"电信"_s },
        { "letter-case", { R"({"Country":"A","PROVINCE":"B","City":"C","iSp":"D"})" }, 1, u"A"_s,
            u"B"_s, u"C"_s, u"D"_s },
        { "first-wins", { R"({"country":"first","COUNTRY":"second"})" }, 1, u"first"_s, {}, {},
            {} },
        { "no-province", { R"({"country":"X","city":"Z","isp":"W"})" }, 1, u"X"_s, {}, u"Z"_s,
            u"W"_s },
        { "no-country", { R"({"province":"Y"})" }, 1, {}, u"Y"_s, {}, {} },
        { "raw-utf8-and-pairs",
            { "{\"city\":\"\xe5\x8c\x97\xe4\xba\xac\",\"isp\":\"\\ud83d\\ude00\"}" }, 1, {}, {},
            u"北京"_s, u"😀"_s },
        { "not-strings", { R"({"country":1,"province":null,"city":["C"],"isp":{"x":"y"}})" }, 1, {},
            {}, {}, {} },
        { "nested", { R"({"data":{"country":"X"}})" }, 1, {}, {}, {}, {} },
        { "number", { "42" }, 1, {}, {}, {}, {} },
        { "array", { R"([{"country":"X"}])" }, 1, {}, {}, {}, {} },
        { "invalid", { "country: X" }, 1, {}, {}, {}, {} },
        { "unterminated", { R"({"country":"X","city":"Y")" }, 1, {}, {}, {}, {} },
        { "empty", { "" }, 1, {}, {}, {}, {} },
        { "server-error", { R"({"country":"X"})", 500 }, 1, u"X"_s, {}, {}, {} },
        { "cut-short", { R"({"country":"X","province":"Y","city":"Z","isp":"W"})", 200, 0ms, true },
            0, {}, {}, {}, {} },
        { "oversized", { oversized() }, 0, {}, {}, {}, {} },
    };
    // Declared after cases, which its handler reads: the list exists before the service starts and
    // is destroyed after it.
    LookupService service;
};

TEST_F(LookupTest, RepliesFillTheFieldsTheyHold)
{
    for (const LookupCase &c : cases) {
        Location result;
        EXPECT_EQ(QueryLocation(QString::fromLatin1(c.name), result, options()), c.returned)
            << c.name;
        EXPECT_EQ(result.country, c.country) << c.name;
        EXPECT_EQ(result.province, c.province) << c.name;
        EXPECT_EQ(result.city, c.city) << c.name;
        EXPECT_EQ(result.isp, c.isp) << c.name;
    }
}

TEST_F(LookupTest, ASlowReplyIsCutAtTheTimeOut)
{
    LookupService slow([](const std::string &) {
        return LookupReply { R"({"country":"late"})", 200, 3000ms };
    });
    Location result;
    const auto start = Clock::now();
    // The reply is due after 3000 ms, so coming back within 1500 shows that the 500 ms time-out
    // ended the wait.
    EXPECT_EQ(QueryLocation(u"1.2.3.4"_s, result, { slow.hostPort(), 500ms, nullptr }), 0);
    EXPECT_LE(msSince(start), 1500);
    EXPECT_TRUE(result.country.isEmpty());
}

TEST_F(LookupTest, TheAddressIsSentAsOneEncodedValue)
{
    Location result;
    // Sent as it stands, the & would begin a second ip parameter and the # would cut off the rest
    // as a fragment.
    const QString address = u"1.2.3.4&ip=5.6.7.8#x y/\u4e2d"_s;
    QueryLocation(address, result, options());
    // An empty address is still sent, as an ip parameter without a value.
    QueryLocation({}, result, options());
    const std::vector<std::string> ips = service.ips();
    ASSERT_EQ(ips.size(), 2u);
    EXPECT_EQ(ips[0], QUrl::toPercentEncoding(address).toStdString());
    EXPECT_EQ(ips[0].find_first_of("&#/ "), std::string::npos);
    EXPECT_EQ(ips[1], "");
    const std::vector<SeenRequest> seen = service.requests().all();
    EXPECT_EQ(seen[1].target(), "/iplookup/iplookup.php?format=json&ip=");
    EXPECT_EQ(seen[1].header("User-Agent"), "Korvel");
}

TEST_F(LookupTest, TheLookupFollowsTheEnvironmentProxy)
{
    ScriptedProxy systemProxy({ ProxyMode::Answer });
    const ScopedEnv env("http_proxy", u"http://"_s + systemProxy.hostPort());
    Location result;
    // The 1 says only that some reply came back. It came from the scripted proxy, since the
    // service itself sees no request, and this is where the lookup differs from TestProxy, which
    // ignores these variables.
    EXPECT_EQ(QueryLocation(u"1.2.3.4"_s, result, options()), 1);
    ASSERT_EQ(systemProxy.requests().size(), 1);
    EXPECT_EQ(systemProxy.requests().all()[0].target(),
        "http://" + service.hostPort().toStdString()
            + "/iplookup/iplookup.php?format=json&ip=1.2.3.4");
    EXPECT_EQ(service.requests().size(), 0);
}

} // namespace
