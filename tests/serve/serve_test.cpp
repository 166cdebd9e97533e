// The rotating proxy with the real curl as its client, real proxy daemons and scripted proxies
// as upstreams, and test pages as destinations, all on loopback.

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/serve_command.h"
#include "cli_runner.h"
#include "local_servers.h"
#include "pool/pool_file.h"
#include "proxy_daemons.h"
#include "serve/rotating_proxy.h"
#include "socks_proxy.h"
#include "tls_page_server.h"
#include "wait_for.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace korvel {
namespace {

using namespace Qt::StringLiterals;
using test::Login;
using namespace std::chrono_literals;

struct CurlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The curl program, with no proxy from the environment and a bound on its time.
CurlRun runCurl(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : { u"http_proxy"_s, u"https_proxy"_s, u"all_proxy"_s, u"HTTP_PROXY"_s,
             u"HTTPS_PROXY"_s, u"ALL_PROXY"_s, u"no_proxy"_s, u"NO_PROXY"_s })
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(u"curl"_s, QStringList { u"-sS"_s, u"--max-time"_s, u"20"_s } + arguments);
    CurlRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A connection to 127.0.0.1:port from the given loopback address; -1 when it did not open.
int connectTo(quint16 port, const char *from = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// What arrives on the connection until the peer closes it or the limit passes; "RESET" when
// the peer reset it.
QByteArray readUntilClose(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    QByteArray received;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd entry { fd, POLLIN, 0 };
        if (left.count() <= 0 || poll(&entry, 1, int(left.count())) <= 0)
            return received;
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0)
            return errno == ECONNRESET ? QByteArray("RESET") : received;
        if (got == 0)
            return received;
        received.append(chunk, got);
    }
}

// The bytes, exactly as given, to the rotating proxy; what comes back until it closes.
QByteArray exchangeRaw(quint16 port, QByteArrayView bytes)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
    const QByteArray reply = readUntilClose(fd);
    close(fd);
    return reply;
}

Upstream upstreamAt(qint64 id, int port, ProtocolSet protocols, std::optional<int> delay = {})
{
    Upstream upstream;
    upstream.id = id;
    upstream.address = u"127.0.0.1"_s;
    upstream.port = QString::number(port);
    upstream.protocols = protocols;
    upstream.medianDelayMs = delay;
    return upstream;
}

// A rotating proxy in this process on a free loopback port, over a list of upstreams the test
// sets, noting the failures and log lines it reports.
class ServeFixture : public ::testing::Test {
protected:
    // The proxy's threads report to the members below until it has stopped.
    void TearDown() override
    {
        if (m_proxy)
            m_proxy->stop();
    }

    void serve(std::vector<Upstream> upstreams, RotatingProxyOptions options = allowingPrivate(),
        std::optional<DestinationGuard> guard = std::nullopt)
    {
        m_upstreams = std::move(upstreams);
        m_log.clear();
        options.port = 0;
        options.reloadInterval = std::chrono::milliseconds(0);
        m_proxy = std::make_unique<RotatingProxy>(
            options, [this] { return m_upstreams; },
            [this](const Upstream &upstream, CheckStatus status) {
                const std::lock_guard lock(m_lock);
                m_failures.emplace_back(upstream.id, status);
            },
            [this](const QString &line) {
                const std::lock_guard lock(m_lock);
                m_log.append(line);
            },
            std::move(guard));
        QString error;
        ASSERT_TRUE(m_proxy->start(&error)) << error.toStdString();
    }

    static RotatingProxyOptions allowingPrivate()
    {
        RotatingProxyOptions options;
        options.allowPrivate = true;
        return options;
    }

    QString httpProxy() const { return u"http://127.0.0.1:%1"_s.arg(m_proxy->port()); }
    QString socksProxy() const { return u"127.0.0.1:%1"_s.arg(m_proxy->port()); }

    // The page through the rotating proxy as an HTTP proxy; the status code on the last line.
    CurlRun get(const QString &url, const QStringList &extra = {})
    {
        return runCurl(QStringList { u"-x"_s, httpProxy(), u"-w"_s, u"\n%{http_code}"_s } + extra
            + QStringList { url });
    }

    std::vector<std::pair<qint64, CheckStatus>> failures()
    {
        const std::lock_guard lock(m_lock);
        return m_failures;
    }
    QStringList log()
    {
        m_proxy->stop();
        const std::lock_guard lock(m_lock);
        return m_log;
    }

    test::TestPageServer m_page;
    std::vector<Upstream> m_upstreams;
    std::unique_ptr<RotatingProxy> m_proxy;

private:
    std::mutex m_lock;
    std::vector<std::pair<qint64, CheckStatus>> m_failures;
    QStringList m_log;
};

QString pageUrl(const test::LocalServer &page)
{
    return u"http://%1/Korvex.html"_s.arg(page.hostPort());
}

#define REQUIRE_DAEMON(daemon)                                                                     \
    do {                                                                                           \
        if (!(daemon).installed())                                                                 \
            GTEST_SKIP() << (daemon).error().toStdString();                                        \
        ASSERT_TRUE((daemon).ok()) << (daemon).error().toStdString();                              \
    } while (false)

// --- through each kind of upstream ---

using ServeThrough = ServeFixture;

// A plain http request reaches the page through an HTTP upstream (forwarded as it is), a CONNECT
// upstream and SOCKS ones (in origin form inside the tunnel), from an HTTP and a SOCKS5 client.
TEST_F(ServeThrough, EachKindOfUpstreamCarriesAPlainRequest)
{
    test::Squid squid(m_page.port());
    test::Microsocks microsocks;
    test::Dante dante;
    REQUIRE_DAEMON(squid);
    REQUIRE_DAEMON(microsocks);
    REQUIRE_DAEMON(dante);
    // A SOCKS5 client needs a tunnel, which an upstream that only forwards cannot give.
    const struct {
        const char *name;
        Upstream upstream;
        bool tunnels;
    } cases[] = {
        { "http forward", upstreamAt(1, squid.port(), { Protocol::Http }), false },
        { "connect", upstreamAt(2, squid.port(), { Protocol::Https }), true },
        { "socks5", upstreamAt(3, microsocks.port(), { Protocol::Socks5 }), true },
        { "socks4", upstreamAt(4, dante.port(), { Protocol::Socks4 }), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve({ c.upstream });
        const int before = m_page.requests().size();
        const CurlRun http = get(pageUrl(m_page));
        EXPECT_EQ(http.exitCode, 0) << http.err.toStdString();
        EXPECT_TRUE(http.out.endsWith(u"Korvex</body></html>\n\n200"_s)) << http.out.toStdString();
        const CurlRun socks = runCurl({ u"--socks5-hostname"_s, socksProxy(), u"-w"_s,
            u"\n%{http_code}"_s, pageUrl(m_page) });
        EXPECT_EQ(socks.exitCode, c.tunnels ? 0 : 97) << socks.err.toStdString();
        EXPECT_TRUE(socks.out.endsWith(c.tunnels ? u"\n200"_s : u"000"_s))
            << socks.out.toStdString();
        ASSERT_EQ(m_page.requests().size(), before + (c.tunnels ? 2 : 1));
        const test::SeenRequest seen = m_page.requests().all()[size_t(before)];
        EXPECT_EQ(seen.target(), "/Korvex.html");
        EXPECT_TRUE(seen.header("Proxy-Connection").empty());
        EXPECT_FALSE(failures().size()) << c.name;
        m_proxy->stop();
    }
}

// https through a CONNECT from the client, over a CONNECT upstream and a SOCKS5 one: the TLS
// session is the client's own, end to end.
TEST_F(ServeThrough, HttpsThroughAConnectTunnel)
{
    test::TlsPageServer tls;
    ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
    test::Squid squid(tls.port());
    test::Microsocks microsocks;
    REQUIRE_DAEMON(squid);
    REQUIRE_DAEMON(microsocks);
    for (const Upstream &upstream : { upstreamAt(1, squid.port(), { Protocol::Https }),
             upstreamAt(2, microsocks.port(), { Protocol::Socks5 }) }) {
        SCOPED_TRACE(upstream.port.toStdString());
        serve({ upstream });
        const CurlRun run = get(u"https://%1/Korvex.html"_s.arg(tls.hostPort()),
            { u"--cacert"_s, test::TlsPageServer::caFile() });
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(u"Korvex"_s)) << run.out.toStdString();
        m_proxy->stop();
    }
    EXPECT_EQ(tls.requests().size(), 2);
}

// An HTTP-only upstream cannot carry a tunnel: a CONNECT gets 502, and the upstream is not
// blamed for it.
TEST_F(ServeThrough, ATunnelNeedsAnUpstreamThatTunnels)
{
    test::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    serve({ upstreamAt(1, tinyproxy.port(), { Protocol::Http }) });
    const CurlRun run = get(pageUrl(m_page), { u"-p"_s });
    EXPECT_TRUE(run.out.endsWith(u"502"_s) || run.err.contains(u"502"_s)) << run.err.toStdString();
    EXPECT_EQ(m_page.requests().size(), 0);
    EXPECT_TRUE(failures().empty());
}

// A destination that is down: the working upstream answers that it cannot reach it, and it is
// neither blamed in the pool nor skipped for the next client.
TEST_F(ServeThrough, ADeadDestinationBlamesNoUpstream)
{
    test::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    serve({ upstreamAt(1, tinyproxy.port(), { Protocol::Http, Protocol::Https }) });
    const CurlRun dead
        = get(u"http://127.0.0.1:%1/Korvex.html"_s.arg(test::refusedPort()), { u"-p"_s });
    EXPECT_FALSE(dead.out.endsWith(u"200"_s)) << dead.out.toStdString();
    EXPECT_TRUE(failures().empty());
    const CurlRun alive = get(pageUrl(m_page), { u"-p"_s });
    EXPECT_TRUE(alive.out.endsWith(u"200"_s)) << alive.out.toStdString() << alive.err.toStdString();
}

// --- choosing ---

using ServeChoice = ServeFixture;

// The fastest upstream refuses: the next one serves the request, and the refusal is reported as
// the dead one's failure.
TEST_F(ServeChoice, ADeadUpstreamFirstInLineIsSkippedAndMarked)
{
    test::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    serve({ upstreamAt(7, test::refusedPort(), { Protocol::Http }, 5),
        upstreamAt(8, tinyproxy.port(), { Protocol::Http }, 50) });
    const CurlRun run = get(pageUrl(m_page));
    EXPECT_TRUE(run.out.endsWith(u"200"_s)) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(
        failures(), (std::vector<std::pair<qint64, CheckStatus>> { { 7, CheckStatus::Refused } }));
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(u"via 127.0.0.1:%1"_s.arg(tinyproxy.port())))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"refused"_s)) << lines[0].toStdString();
}

TEST_F(ServeChoice, RoundRobinSpreadsConnectionsOverTheUpstreams)
{
    test::ScriptedProxy first({});
    test::ScriptedProxy second({});
    RotatingProxyOptions options = allowingPrivate();
    options.order = PickOrder::RoundRobin;
    serve({ upstreamAt(1, first.port(), { Protocol::Http }, 1),
              upstreamAt(2, second.port(), { Protocol::Http }, 500) },
        options);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(get(pageUrl(m_page)).out.endsWith(u"200"_s));
    EXPECT_EQ(first.requests().size(), 3);
    EXPECT_EQ(second.requests().size(), 3);
}

// No upstream works: 502 to an HTTP client, a general failure to a SOCKS5 one, a line for each.
TEST_F(ServeChoice, NoneWorking)
{
    for (const std::vector<Upstream> &upstreams : { std::vector<Upstream> {},
             std::vector<Upstream> { upstreamAt(1, test::refusedPort(), ProtocolSet::all()) } }) {
        serve(upstreams);
        EXPECT_TRUE(get(pageUrl(m_page)).out.endsWith(u"502"_s));
        const CurlRun socks = runCurl({ u"--socks5-hostname"_s, socksProxy(), pageUrl(m_page) });
        EXPECT_EQ(socks.exitCode, 97) << socks.err.toStdString();
        // The reply's code: 1, general failure.
        EXPECT_TRUE(socks.err.contains(u"SOCKS5 connection to 127.0.0.1. (1)"_s))
            << socks.err.toStdString();
        const QStringList lines = log();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].contains(u"failed"_s)) << lines[0].toStdString();
    }
    EXPECT_EQ(m_page.requests().size(), 0);
}

// --- safety ---

using ServeSafety = ServeFixture;

TEST_F(ServeSafety, ALoginIsRequiredWhenSet)
{
    test::ScriptedProxy upstream({});
    RotatingProxyOptions options = allowingPrivate();
    options.login = ProxyLogin { u"client"_s, u"pa:ss"_s };
    serve({ upstreamAt(1, upstream.port(), { Protocol::Http }) }, options);

    const CurlRun none = get(pageUrl(m_page), { u"-i"_s });
    EXPECT_TRUE(none.out.endsWith(u"407"_s)) << none.out.toStdString();
    EXPECT_TRUE(none.out.contains(u"Proxy-Authenticate: Basic"_s));
    EXPECT_TRUE(
        get(pageUrl(m_page), { u"--proxy-user"_s, u"client:wrong"_s }).out.endsWith(u"407"_s));
    EXPECT_TRUE(
        get(pageUrl(m_page), { u"--proxy-user"_s, u"client:pa:s"_s }).out.endsWith(u"407"_s));
    EXPECT_EQ(upstream.requests().size(), 0);
    EXPECT_TRUE(
        get(pageUrl(m_page), { u"--proxy-user"_s, u"client:pa:ss"_s }).out.endsWith(u"200"_s));
    EXPECT_EQ(upstream.requests().size(), 1);
    // The client's login is for this proxy alone: it is not passed on.
    EXPECT_TRUE(upstream.requests().all()[0].header("Proxy-Authorization").empty());

    EXPECT_NE(runCurl({ u"--socks5-hostname"_s, socksProxy(), pageUrl(m_page) }).exitCode, 0);
    EXPECT_NE(runCurl({ u"--socks5-hostname"_s, u"client:nope@"_s + socksProxy(), pageUrl(m_page) })
                  .exitCode,
        0);
    EXPECT_EQ(upstream.requests().size(), 1);
    const QStringList lines = log();
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(u"pa:ss"_s)) << line.toStdString();
}

TEST_F(ServeSafety, ASocks5LoginIsChecked)
{
    test::Microsocks microsocks;
    REQUIRE_DAEMON(microsocks);
    RotatingProxyOptions options = allowingPrivate();
    options.login = ProxyLogin { u"client"_s, u"secret"_s };
    serve({ upstreamAt(1, microsocks.port(), { Protocol::Socks5 }) }, options);
    const CurlRun run
        = runCurl({ u"--socks5-hostname"_s, u"client:secret@"_s + socksProxy(), pageUrl(m_page) });
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u"Korvex"_s));
}

TEST_F(ServeSafety, AnAddressOffLoopbackNeedsALogin)
{
    RotatingProxyOptions options;
    options.address = IpAddress::fromV4(0);
    options.port = 0;
    RotatingProxy proxy(options, {}, {}, {});
    QString error;
    EXPECT_FALSE(proxy.start(&error));
    EXPECT_TRUE(error.contains(u"--auth"_s)) << error.toStdString();
    EXPECT_EQ(proxy.port(), 0);

    // The command refuses it before the pool is even opened.
    QTemporaryDir dir;
    const QString pool = dir.filePath(u"pool.db"_s);
    for (const QString &listen : { u"0.0.0.0:0"_s, u"[::]:0"_s }) {
        const cli::Invocation invocation = cli::parseCommandLine(
            { u"korvel-cli"_s, u"serve"_s, u"--pool"_s, pool, u"--listen"_s, listen });
        EXPECT_EQ(invocation.exitStatus, cli::ExitUsage);
        EXPECT_TRUE(invocation.standardError.contains(u"needs --auth"_s));
        cli::ServeOptions serve;
        serve.pool = pool;
        serve.listen = listen;
        EXPECT_EQ(cli::runServe(serve), cli::ExitUsage);
    }
    EXPECT_FALSE(QFile::exists(pool));
}

// Guarded destinations are refused before any upstream is asked: the scripted upstream, which
// would answer anything, sees no request. Nothing here connects to a private address.
TEST_F(ServeSafety, PrivateDestinationsAreRefusedBeforeAnyUpstreamIsAsked)
{
    test::ScriptedProxy upstream({});
    serve({ upstreamAt(1, upstream.port(), ProtocolSet::all()) }, RotatingProxyOptions {});
    for (const QString &url : { u"http://10.0.0.1/"_s, u"http://192.168.1.1:8080/"_s,
             u"http://127.0.0.1:%1/"_s.arg(m_page.port()),
             u"http://localhost:%1/"_s.arg(m_page.port()), u"http://[::1]/"_s,
             u"http://[::ffff:10.0.0.1]/"_s, u"http://169.254.169.254/"_s }) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_TRUE(get(url).out.endsWith(u"403"_s));
        EXPECT_TRUE(get(url, { u"-p"_s }).err.contains(u"403"_s));
        EXPECT_EQ(runCurl({ u"--socks5-hostname"_s, socksProxy(), url }).exitCode, 97);
    }
    EXPECT_EQ(upstream.requests().size(), 0);
    EXPECT_EQ(upstream.connectionCount(), 0);
    EXPECT_EQ(m_page.requests().size(), 0);
    EXPECT_TRUE(failures().empty());
}

// A head that another parser could read otherwise is refused with 400 before any upstream is
// asked: a second request behind a bare LF (which the guard never saw), a bare CR, a NUL, an
// escape in the target.
TEST_F(ServeSafety, AHeadWithBareLineEndsOrControlBytesIsRefused)
{
    test::ScriptedProxy upstream({});
    serve({ upstreamAt(1, upstream.port(), ProtocolSet::all()) });
    const QByteArray heads[] {
        "GET http://1.2.3.4/ HTTP/1.1\r\nHost: 1.2.3.4\r\nX-A: 1\n\n"
        "GET http://127.0.0.1:6379/ HTTP/1.1\r\n\r\n",
        "GET http://1.2.3.4/ HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n",
        QByteArray("GET http://1.2.3.4/ HTTP/1.1\r\nX-A: 1") + '\0' + "\r\n\r\n",
        "GET http://1.2.3.4/\x1b[2J HTTP/1.1\r\n\r\n",
        "CONNECT 1.2.3.4:443 HTTP/1.1\r\nX-A: \x1b]0;owned\x07\r\n\r\n",
    };
    for (const QByteArray &head : heads) {
        SCOPED_TRACE(head.toStdString());
        EXPECT_TRUE(exchangeRaw(m_proxy->port(), head).startsWith("HTTP/1.1 400 "));
    }
    EXPECT_EQ(upstream.connectionCount(), 0);
}

// The upstream is handed the URL's authority as Host, whatever Host the client sent, and a
// Connection header naming Content-Length leaves the length with the body it announces.
TEST_F(ServeSafety, TheUpstreamSeesTheUrlsHostAndTheBodysLength)
{
    test::ScriptedProxy upstream({});
    serve({ upstreamAt(1, upstream.port(), { Protocol::Http }) });
    const QByteArray url = "http://" + m_page.hostPort().toLatin1() + "/x";
    const QByteArray reply = exchangeRaw(m_proxy->port(),
        "POST " + url
            + " HTTP/1.1\r\nHost: 127.0.0.1:22\r\nConnection: Content-Length\r\n"
              "Content-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.toStdString();
    ASSERT_EQ(upstream.requests().size(), 1);
    const test::SeenRequest seen = upstream.requests().all()[0];
    EXPECT_EQ(seen.target(), url.toStdString());
    EXPECT_EQ(seen.header("Host"), m_page.hostPort().toStdString());
    EXPECT_EQ(seen.header("Content-Length"), "5");
}

// A name the guard resolved goes to every kind of upstream as the address it was checked at,
// so that the upstream cannot resolve it anew to a private one; the name stays in Host. The
// address is public, but no packet goes there: the scripted upstreams answer themselves or
// refuse.
TEST_F(ServeSafety, ANameGoesToTheUpstreamAsTheAddressTheGuardChecked)
{
    const auto guard = [] {
        return DestinationGuard(false, {}, [](const QString &name) {
            return name == u"rebind.example"_s
                ? std::optional(std::vector<IpAddress> { *parseIpLiteral(u"93.184.216.34"_s) })
                : std::nullopt;
        });
    };
    const QString url = u"http://rebind.example/x"_s;
    {
        test::ScriptedProxy forwarding({});
        serve({ upstreamAt(1, forwarding.port(), { Protocol::Http }) }, {}, guard());
        EXPECT_TRUE(get(url).out.endsWith(u"200"_s));
        ASSERT_EQ(forwarding.requests().size(), 1);
        EXPECT_EQ(forwarding.requests().all()[0].target(), "http://93.184.216.34:80/x");
        EXPECT_EQ(forwarding.requests().all()[0].header("Host"), "rebind.example");
        m_proxy->stop();
    }
    {
        test::ScriptedProxy tunnelling({ test::ProxyMode::Status403 });
        serve({ upstreamAt(1, tunnelling.port(), { Protocol::Https }) }, {}, guard());
        get(url, { u"-p"_s });
        ASSERT_EQ(tunnelling.requests().size(), 1);
        EXPECT_TRUE(tunnelling.requests().all()[0].head.starts_with("CONNECT 93.184.216.34:80 "))
            << tunnelling.requests().all()[0].head;
        m_proxy->stop();
    }
    for (const Protocol protocol : { Protocol::Socks5, Protocol::Socks4 }) {
        test::SocksScript script;
        script.mode = test::SocksMode::Reject;
        test::ScriptedSocksProxy socks(script);
        ASSERT_TRUE(socks.ok());
        serve({ upstreamAt(1, socks.port(), { protocol }) }, {}, guard());
        get(url);
        m_proxy->stop();
        const std::vector<test::SocksRequest> seen = socks.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].host, "93.184.216.34");
        EXPECT_FALSE(seen[0].socks4a);
        if (protocol == Protocol::Socks5) {
            EXPECT_EQ(seen[0].addressType, 1);
        }
        EXPECT_FALSE(seen[0].connected);
    }
}

// SOCKS5 carries CONNECT alone: BIND and UDP ASSOCIATE are refused, as are an unknown address
// type and a greeting that offers no method serve takes; no upstream is asked.
TEST_F(ServeSafety, Socks5TakesConnectAlone)
{
    test::ScriptedSocksProxy upstream;
    serve({ upstreamAt(1, upstream.port(), ProtocolSet::all()) });
    const QByteArray greeting("\x05\x01\x00", 3);
    const QByteArray target("\x01\x7f\x00\x00\x01\x00\x50", 7);
    const struct {
        const char *name;
        QByteArray request;
        QByteArray reply;
    } cases[] = {
        { "bind", greeting + QByteArray("\x05\x02\x00", 3) + target,
            QByteArray("\x05\x00\x05\x07", 4) },
        { "udp associate", greeting + QByteArray("\x05\x03\x00", 3) + target,
            QByteArray("\x05\x00\x05\x07", 4) },
        { "address type 5", greeting + QByteArray("\x05\x01\x00\x05\x00\x50", 6),
            QByteArray("\x05\x00\x05\x08", 4) },
        { "only a login offered", QByteArray("\x05\x01\x02", 3), QByteArray("\x05\xff", 2) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(exchangeRaw(m_proxy->port(), c.request).startsWith(c.reply));
    }
    EXPECT_EQ(upstream.connectionCount(), 0);
}

// A client's handshake may come a few bytes at a time: each part is read as it arrives, and
// the whole is served as if it had come at once.
TEST_F(ServeSafety, AHandshakeInPiecesIsReadAsAWhole)
{
    test::ScriptedProxy upstream({});
    serve({ upstreamAt(1, upstream.port(), ProtocolSet::all()) });
    const QByteArray head
        = "GET " + pageUrl(m_page).toLatin1() + " HTTP/1.1\r\nAccept: */*\r\n\r\n";
    const quint16 port = m_page.port();
    const QByteArray socks = QByteArray("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11)
        + char(port >> 8) + char(port & 0xff) + head;
    for (const QByteArray &bytes : { head, socks }) {
        const int fd = connectTo(m_proxy->port());
        ASSERT_GE(fd, 0);
        for (qsizetype at = 0; at < bytes.size(); at += 3) {
            ::send(fd, bytes.constData() + at, size_t(std::min<qsizetype>(3, bytes.size() - at)),
                MSG_NOSIGNAL);
            std::this_thread::sleep_for(2ms);
        }
        const QByteArray reply = readUntilClose(fd);
        close(fd);
        // The scripted upstream answers whatever it is asked, a CONNECT with the page too.
        EXPECT_TRUE(reply.contains("Korvex")) << reply.toHex().toStdString();
    }
    EXPECT_EQ(upstream.requests().size(), 2);
}

// A SOCKS5 client's destination is its own text: what it logs cannot put an escape sequence on
// the terminal or start a forged line.
TEST_F(ServeSafety, AControlCharacterInADestinationReachesNoLog)
{
    serve({}, RotatingProxyOptions {});
    const QByteArray name = "\x1b]0;owned\x07\nFORGED";
    const QByteArray request = QByteArray("\x05\x01\x00\x05\x01\x00\x03", 7) + char(name.size())
        + name + QByteArray("\x00\x50", 2);
    const QByteArray reply = exchangeRaw(m_proxy->port(), request);
    EXPECT_TRUE(reply.startsWith(QByteArray("\x05\x00\x05\x01", 4))) << reply.toHex().toStdString();
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(u"-> \\x1b]0;owned\\x07\\x0aFORGED:80: refused"_s))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QChar(0x1b)));
    EXPECT_FALSE(lines[0].contains(u'\n'));
}

// An upstream's login goes to the upstream alone: neither a reply through it nor the error
// when it refuses the login shows it to the client, nor does the log.
TEST_F(ServeSafety, AnUpstreamsLoginNeverReachesTheClient)
{
    test::Squid squid(m_page.port(), Login { u"upuser"_s, u"uppass-9"_s });
    REQUIRE_DAEMON(squid);
    const QByteArray encoded = QByteArray("upuser:uppass-9").toBase64();
    const auto traceless = [&encoded](const QString &text) {
        return !text.contains(u"upuser"_s) && !text.contains(u"uppass"_s)
            && !text.contains(QString::fromLatin1(encoded));
    };
    for (const Protocol protocol : { Protocol::Http, Protocol::Https }) {
        for (const QString &password : { u"uppass-9"_s, u"uppass-wrong"_s }) {
            Upstream upstream = upstreamAt(1, squid.port(), { protocol });
            upstream.login = ProxyLogin { u"upuser"_s, password };
            serve({ upstream });
            const CurlRun run = get(pageUrl(m_page), { u"-i"_s, u"-v"_s });
            EXPECT_TRUE(traceless(run.out)) << run.out.toStdString();
            EXPECT_TRUE(traceless(run.err)) << run.err.toStdString();
            if (password == u"uppass-9") {
                EXPECT_TRUE(run.out.endsWith(u"200"_s)) << run.out.toStdString();
            }
            for (const QString &line : log())
                EXPECT_TRUE(traceless(line)) << line.toStdString();
        }
    }
}

// Each upstream's login is its own: with two upstreams that take different passwords for the
// same user, every request served at once over both of them is let through, and neither
// upstream is ever noted as refusing its login.
TEST_F(ServeSafety, AnUpstreamsLoginIsNeverUsedForAnother)
{
    test::Squid first(m_page.port(), Login { u"alice"_s, u"first-pw"_s });
    REQUIRE_DAEMON(first);
    test::Squid second(m_page.port(), Login { u"alice"_s, u"second-pw"_s });
    REQUIRE_DAEMON(second);
    Upstream one = upstreamAt(1, first.port(), { Protocol::Http, Protocol::Https });
    one.login = ProxyLogin { u"alice"_s, u"first-pw"_s };
    Upstream two = upstreamAt(2, second.port(), { Protocol::Http, Protocol::Https });
    two.login = ProxyLogin { u"alice"_s, u"second-pw"_s };
    serve({ one, two });
    QStringList arguments { u"-x"_s, httpProxy(), u"--parallel"_s, u"--parallel-max"_s, u"20"_s,
        u"-w"_s, u"%{http_code}\n"_s };
    for (int i = 0; i < 40; ++i)
        arguments += QStringList { u"-o"_s, u"/dev/null"_s, pageUrl(m_page) };
    const CurlRun run = runCurl(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.split(u'\n', Qt::SkipEmptyParts), QStringList(40, u"200"_s));
    EXPECT_TRUE(failures().empty());
}

// --- holding many clients ---

using ServeLimits = ServeFixture;

// A connection over the limit is answered and read out before it is closed: the client reads
// its 503 (or the SOCKS refusal) whole, never a reset, even when it sent a body meanwhile.
TEST_F(ServeLimits, AConnectionOverTheLimitReadsItsAnswer)
{
    test::ScriptedProxy upstream({});
    RotatingProxyOptions options = allowingPrivate();
    options.maxConnections = 2;
    serve({ upstreamAt(1, upstream.port(), { Protocol::Http }) }, options);
    const int held[] { connectTo(m_proxy->port(), "127.0.0.2"),
        connectTo(m_proxy->port(), "127.0.0.3") };
    ASSERT_GE(held[0], 0);
    ASSERT_GE(held[1], 0);
    ::send(held[0], "G", 1, MSG_NOSIGNAL);
    ::send(held[1], "G", 1, MSG_NOSIGNAL);
    ASSERT_TRUE(test::waitFor([this] { return m_proxy->openConnections() == 2; }, 5s));
    const QByteArray body(256 * 1024, 'b');
    for (int round = 0; round < 5; ++round) {
        const int fd = connectTo(m_proxy->port(), "127.0.0.4");
        ASSERT_GE(fd, 0);
        const QByteArray request = "POST http://" + m_page.hostPort().toLatin1()
            + "/ HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        const QByteArray reply = readUntilClose(fd);
        close(fd);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 503 ")) << reply.first(20).toStdString();
        EXPECT_TRUE(reply.endsWith("too many connections at once\n")) << reply.toStdString();
    }
    const int socks = connectTo(m_proxy->port(), "127.0.0.4");
    ::send(socks, "\x05\x01\x00", 3, MSG_NOSIGNAL);
    EXPECT_EQ(readUntilClose(socks), QByteArray("\x05\xff", 2));
    close(socks);
    close(held[0]);
    close(held[1]);
    EXPECT_EQ(upstream.connectionCount(), 0);
}

// One peer address holding its share, be it connections that never finish a request or ones
// being served, is refused more; another peer is still served.
TEST_F(ServeLimits, OnePeerCannotShutTheOthersOut)
{
    test::ScriptedProxy silent({ test::ProxyMode::Silent });
    RotatingProxyOptions options = allowingPrivate();
    options.maxPerPeer = 3;
    options.maxPendingPerPeer = 2;
    serve({ upstreamAt(1, silent.port(), { Protocol::Http }) }, options);
    const quint16 port = m_proxy->port();
    const QByteArray get = "GET " + pageUrl(m_page).toLatin1() + " HTTP/1.1\r\n\r\n";
    const auto served = [port, &get](const char *from) {
        const int fd = connectTo(port, from);
        ::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL);
        return fd;
    };
    std::vector<int> open { connectTo(port, "127.0.0.2"), connectTo(port, "127.0.0.2") };
    ASSERT_TRUE(test::waitFor([this] { return m_proxy->openConnections() == 2; }, 5s));
    // Two still without a request: the peer's third waits for none either.
    const int third = connectTo(port, "127.0.0.2");
    EXPECT_TRUE(readUntilClose(third).startsWith("HTTP/1.1 503 "));
    close(third);
    ::send(open[0], get.constData(), size_t(get.size()), MSG_NOSIGNAL);
    ASSERT_TRUE(test::waitFor([&silent] { return silent.connectionCount() == 1; }, 5s));
    open.push_back(served("127.0.0.2"));
    ASSERT_TRUE(test::waitFor([&silent] { return silent.connectionCount() == 2; }, 5s));
    // Three connections in all: the peer has its share.
    const int fourth = served("127.0.0.2");
    EXPECT_TRUE(readUntilClose(fourth).startsWith("HTTP/1.1 503 "));
    close(fourth);
    open.push_back(served("127.0.0.3"));
    EXPECT_TRUE(test::waitFor([&silent] { return silent.connectionCount() == 3; }, 5s));
    for (const int fd : open)
        close(fd);
}

// The default bound follows the open-file limit: two descriptors a connection and room for the
// refusals, so that a full proxy still has descriptors left to answer with.
TEST(ServeLimitsFit, TheDefaultFollowsTheOpenFileLimit)
{
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct {
        rlim_t files;
        int connections;
    } cases[] = { { 1024, 384 }, { 20000, 7974 }, { 100, 16 } };
    for (const auto &c : cases) {
        if (c.files > saved.rlim_max)
            continue;
        rlimit lowered = saved;
        lowered.rlim_cur = c.files;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(fittedMaxConnections(), c.connections) << c.files;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// An upstream that takes the request and closes without a byte of answer: the client gets 502,
// or, for a request that can be sent twice, the answer of the next upstream; never an empty
// close.
TEST_F(ServeLimits, AnUpstreamThatClosesUnansweredGivesWayOr502)
{
    test::LocalServer closing([](test::Connection &connection) { connection.readRequestHead(); });
    test::ScriptedProxy answering({});
    const Upstream first = upstreamAt(1, closing.port(), { Protocol::Http }, 1);
    serve({ first, upstreamAt(2, answering.port(), { Protocol::Http }, 50) });
    const CurlRun retried = get(pageUrl(m_page));
    EXPECT_TRUE(retried.out.endsWith(u"200"_s)) << retried.err.toStdString();
    EXPECT_EQ(closing.connectionCount(), 1);
    EXPECT_EQ(answering.requests().size(), 1);
    m_proxy->stop();

    serve({ first });
    EXPECT_TRUE(get(pageUrl(m_page)).out.endsWith(u"502"_s));
    const CurlRun posted = get(pageUrl(m_page), { u"-d"_s, u"a=1"_s });
    EXPECT_TRUE(posted.out.endsWith(u"502"_s)) << posted.err.toStdString();
    EXPECT_EQ(closing.connectionCount(), 3);
    const QStringList lines = log();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(u"closed before answering"_s)) << lines[1].toStdString();
}

// --- the command over a pool file ---

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

QString contentsOf(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(read));
    return QString::fromUtf8(bytes);
}

// The login from a file or the environment, so that no command line shows it; the messages
// about a bad one never repeat it.
TEST(ServeCommand, TheLoginComesFromAFileOrTheEnvironment)
{
    QTemporaryDir dir;
    const QString pool = dir.filePath(u"pool.db"_s);
    const auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const auto parse = [&pool](const QStringList &extra) {
        return cli::parseCommandLine(
            QStringList { u"korvel-cli"_s, u"serve"_s, u"--pool"_s, pool } + extra);
    };
    const cli::Invocation fromFile
        = parse({ u"--auth-file"_s, write(u"login"_s, "alice:SE:CRET\r\nignored\n") });
    ASSERT_EQ(fromFile.exitStatus, cli::ExitDone) << fromFile.standardError.toStdString();
    ASSERT_TRUE(fromFile.serve.login);
    EXPECT_EQ(fromFile.serve.login->user, u"alice"_s);
    EXPECT_EQ(fromFile.serve.login->password, u"SE:CRET"_s);

    qputenv("KORVEL_SERVE_AUTH", "bob:PW-from-env");
    const cli::Invocation fromEnvironment = parse({});
    const cli::Invocation overEnvironment = parse({ u"--auth"_s, u"carol:pw"_s });
    qunsetenv("KORVEL_SERVE_AUTH");
    ASSERT_TRUE(fromEnvironment.serve.login);
    EXPECT_EQ(fromEnvironment.serve.login->password, u"PW-from-env"_s);
    ASSERT_TRUE(overEnvironment.serve.login);
    EXPECT_EQ(overEnvironment.serve.login->user, u"carol"_s);

    const QString bad = write(u"bad"_s, "no-colon-SECRET\n");
    for (const QStringList &extra : { QStringList { u"--auth-file"_s, bad },
             QStringList { u"--auth-file"_s, dir.filePath(u"missing"_s) },
             QStringList { u"--auth-file"_s, dir.path() },
             QStringList { u"--auth-file"_s, bad, u"--auth"_s, u"a:b"_s } }) {
        SCOPED_TRACE(extra.join(u' ').toStdString());
        const cli::Invocation invocation = parse(extra);
        EXPECT_EQ(invocation.exitStatus, cli::ExitUsage);
        EXPECT_FALSE(invocation.standardError.contains(u"SECRET"_s));
    }
}

// An --auth login is overwritten in the process's arguments once read: another user reading
// /proc/PID/cmdline of the running serve sees no password.
TEST(ServeCommand, ALoginOnTheCommandLineIsHiddenOnceRead)
{
    char program[] = "korvel-cli";
    char command[] = "serve";
    char option[] = "--auth";
    char login[] = "alice:SECRET";
    char joined[] = "--auth=bob:PW";
    char end[] = "--";
    char after[] = "--auth";
    char kept[] = "not:a-login";
    char *argv[] { program, command, option, login, joined, end, after, kept };
    cli::hideLoginArguments(8, argv);
    EXPECT_STREQ(login, "xxxxxxxxxxxx");
    EXPECT_STREQ(joined, "--auth=xxxxxx");
    EXPECT_STREQ(kept, "not:a-login");

    // Started without QProcess, whose child handling leaves a later test's Ctrl+C unseen under
    // ThreadSanitizer.
    QTemporaryDir dir;
    const QByteArray path = test::korvelCliPath().toUtf8();
    const QByteArray pool = dir.filePath(u"pool.db"_s).toUtf8();
    std::vector<const char *> arguments { path.constData(), "serve", "--pool", pool.constData(),
        "--listen", "127.0.0.1:0", "--auth", "alice:SECRET", nullptr };
    int output[2] = { -1, -1 };
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, path.constData(), &actions, nullptr,
        const_cast<char *const *>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    ASSERT_EQ(spawned, 0);
    // Its first line says it serves: the arguments have been read by then.
    pollfd entry { output[0], POLLIN, 0 };
    char first[256] = {};
    const bool serving
        = poll(&entry, 1, 10000) == 1 && read(output[0], first, sizeof first - 1) > 0;
    QFile cmdline(u"/proc/%1/cmdline"_s.arg(child));
    const bool opened = cmdline.open(QIODevice::ReadOnly);
    const QByteArray shown = cmdline.readAll();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(output[0]);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(serving);
    EXPECT_TRUE(shown.contains("--auth")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("SECRET")) << shown.toStdString();
}

// serve over a pool file: the working proxies are served, a dead one's failure lands in the pool
// as a check, and Ctrl+C ends the command with 0.
TEST(ServeCommand, ServesThePoolAndNotesFailuresInIt)
{
    test::TestPageServer page;
    test::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pool.db"_s);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        PoolError error;
        const std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
        ASSERT_TRUE(pool) << int(error.code);
        ASSERT_TRUE(
            pool->addProxies({ ProxyRecord(u"127.0.0.1"_s, QString::number(test::refusedPort())),
                                 ProxyRecord(u"127.0.0.1"_s, tinyproxy.portText()) },
                u"list.txt"_s, now));
        std::vector<std::pair<qint64, CheckResult>> results;
        for (const PoolEntry &entry : pool->entries({}, now)) {
            CheckResult works;
            works.status = CheckStatus::Works;
            works.protocols = { Protocol::Http };
            works.delayMs = entry.record.port == tinyproxy.portText() ? 80 : 10;
            results.emplace_back(entry.id, works);
        }
        ASSERT_TRUE(pool->recordChecks(results, now));
    }
    const File out(std::tmpfile());
    const File log(std::tmpfile());
    CurlRun run;
    QTimer::singleShot(0, [&] {
        const QRegularExpressionMatch where
            = QRegularExpression(u"on 127\\.0\\.0\\.1:(\\d+) from 2 working"_s)
                  .match(contentsOf(out.get()));
        if (where.hasMatch())
            run = runCurl({ u"-x"_s, u"http://127.0.0.1:"_s + where.captured(1), pageUrl(page) });
        std::raise(SIGINT);
    });
    cli::ServeOptions options;
    options.pool = path;
    options.listen = u"127.0.0.1:0"_s;
    options.allowPrivate = true;
    EXPECT_EQ(cli::runServe(options, out.get(), log.get()), cli::ExitDone);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString() << contentsOf(out.get()).toStdString();
    EXPECT_TRUE(run.out.contains(u"Korvex"_s));

    PoolError error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
    ASSERT_TRUE(pool);
    PoolQuery working;
    working.workingOnly = true;
    const std::vector<PoolEntry> left = pool->entries(working, QDateTime::currentMSecsSinceEpoch());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].record.port, tinyproxy.portText());
    for (const PoolEntry &entry : pool->entries({}, QDateTime::currentMSecsSinceEpoch())) {
        if (entry.record.port != tinyproxy.portText()) {
            EXPECT_EQ(entry.record.result().status, CheckStatus::Refused);
            EXPECT_EQ(entry.checks, 2);
        }
    }
}

} // namespace
} // namespace korvel
