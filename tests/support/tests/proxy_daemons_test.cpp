// The proxy daemons and the HTTPS page server that the protocol checks are tested against, each
// proved with a plain libcurl transfer through it.

#include "local_servers.h"
#include "proxy_daemons.h"
#include "tls_page_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// Compared byte for byte, final newline included, so it has to stay equal to the body that
// TlsPageServer::serve sends.
const std::string kPage = "<html><body>Korvex</body></html>\n";

enum class Daemon { Squid, Privoxy, Microsocks, Dante };

// The initial status of 0 also stands for a transfer that ended without an HTTP reply, which is
// what the failing cases expect.
struct Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer with a write error.
size_t keep(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// Runs one blocking transfer through the proxy on loopback. A failure is reported in the result
// and not asserted here, since several cases expect one.
Transfer fetch(const QString &url, curl_proxytype type, int proxyPort, const Login &login)
{
    Transfer out;
    CURL *curl = curl_easy_init();
    const std::string target = url.toStdString();
    const std::string user = login.user.toStdString();
    const std::string password = login.password.toStdString();
    const std::string ca = TlsPageServer::caFile().toStdString();
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "127.0.0.1");
    // curl_easy_setopt is variadic and reads numeric options as long, so ints and enums need the
    // cast.
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(proxyPort));
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(type));
    // Setting this explicitly overrides a no_proxy variable in the environment, which could
    // otherwise send the loopback URL straight to the page and leave the proxy untested.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // User and password go in as separate options because the joined "user:password" form would be
    // ambiguous about colons, and the test password holds one.
    if (!login.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
    }
    // Only the test CA is trusted, not the system's store.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // Setting the CA file alone would leave libcurl's built-in CA directory in use beside it.
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    // Keeps libcurl from using signals for its time-outs, which suits a process that also runs
    // server threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    return out;
}

const Login kLogin { u"alice"_s, u"se:cret"_s };
// Differs from the right login in the password only, so a refusal shows that the daemon checks the
// password and not just the user name.
const Login kWrongLogin { u"alice"_s, u"secret"_s };

// One row of the table: how the daemon is set up, what the client sends, and the outcome. The
// required and sent logins are separate so that a row can leave the login out or get it wrong.
struct DaemonCase {
    const char *name;
    Daemon daemon;
    Login required; // the login the daemon asks for
    curl_proxytype type;
    std::optional<TlsCertificate> tls; // fetch the HTTPS page through a tunnel
    Login sent;
    CURLcode code;
    long status; // the page's status; 0 when no reply came
};

void PrintTo(const DaemonCase &c, std::ostream *out)
{
    *out << c.name;
}

// Only squid is given connectPort, the port of the HTTPS page it has to tunnel to; it is 0 for a
// plain page. A required login reaches squid and microsocks only, so setting one in a privoxy or
// dante row has no effect.
std::unique_ptr<ProxyDaemon> start(const DaemonCase &c, int connectPort)
{
    switch (c.daemon) {
    case Daemon::Squid:
        return std::make_unique<Squid>(connectPort, c.required);
    case Daemon::Privoxy:
        return std::make_unique<Privoxy>();
    case Daemon::Microsocks:
        return std::make_unique<Microsocks>(c.required);
    case Daemon::Dante:
        return std::make_unique<Dante>();
    }
    return nullptr;
}

class ProxyDaemonTest : public ::testing::TestWithParam<DaemonCase> { };

TEST_P(ProxyDaemonTest, FetchesTheTestPage)
{
    const DaemonCase &c = GetParam();
    TestPageServer page;
    // Declared before the proxy, so the proxy is destroyed first and the page servers outlive it.
    std::optional<TlsPageServer> tls;
    if (c.tls) {
        tls.emplace(*c.tls);
        ASSERT_TRUE(tls->ok()) << tls->error().toStdString();
    }
    const std::unique_ptr<ProxyDaemon> proxy = start(c, tls ? tls->port() : 0);
    // Checked before ok(), so that a machine without the daemon skips the case, while an installed
    // daemon that fails to start is a test failure.
    if (!proxy->installed())
        GTEST_SKIP() << proxy->error().toStdString();
    ASSERT_TRUE(proxy->ok()) << proxy->error().toStdString();

    const QString url = tls ? u"https://%1/Korvex.html"_s.arg(tls->hostPort())
                            : u"http://%1/Korvex.html"_s.arg(page.hostPort());
    const Transfer result = fetch(url, c.type, proxy->port(), c.sent);
    EXPECT_EQ(result.code, c.code) << curl_easy_strerror(result.code);
    EXPECT_EQ(result.status, c.status);
    const std::vector<SeenRequest> seen = tls ? tls->requests().all() : page.requests().all();
    // With any other status the page must have seen nothing: squid answers 407 itself, microsocks
    // ends the SOCKS handshake, and a rejected certificate stops the client before it sends a
    // request head.
    if (c.status != 200) {
        EXPECT_TRUE(seen.empty());
        return;
    }
    EXPECT_EQ(result.body, kPage);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target(), "/Korvex.html");
}

constexpr auto kHttp = CURLPROXY_HTTP;
constexpr auto kSocks5 = CURLPROXY_SOCKS5_HOSTNAME;
constexpr auto kMatching = TlsCertificate::Matching;

// A 407 row expects CURLE_OK, because to libcurl an HTTP error reply is still a finished transfer.
// A refused SOCKS login gives CURLE_PROXY and status 0. The certificate rows also expect 0
// although squid opened the tunnel, since libcurl reports the status of a CONNECT reply
// separately.
INSTANTIATE_TEST_SUITE_P(ProxyDaemons, ProxyDaemonTest,
    ::testing::Values(DaemonCase { "squid_http", Daemon::Squid, {}, kHttp, {}, {}, CURLE_OK, 200 },
        DaemonCase { "privoxy_http", Daemon::Privoxy, {}, kHttp, {}, {}, CURLE_OK, 200 },
        DaemonCase { "squid_connect", Daemon::Squid, {}, kHttp, kMatching, {}, CURLE_OK, 200 },
        DaemonCase { "squid_connect_wrong_name", Daemon::Squid, {}, kHttp,
            TlsCertificate::WrongName, {}, CURLE_PEER_FAILED_VERIFICATION, 0 },
        DaemonCase { "squid_connect_self_signed", Daemon::Squid, {}, kHttp,
            TlsCertificate::SelfSigned, {}, CURLE_PEER_FAILED_VERIFICATION, 0 },
        DaemonCase { "squid_no_login", Daemon::Squid, kLogin, kHttp, {}, {}, CURLE_OK, 407 },
        DaemonCase { "squid_login", Daemon::Squid, kLogin, kHttp, {}, kLogin, CURLE_OK, 200 },
        DaemonCase {
            "squid_wrong_login", Daemon::Squid, kLogin, kHttp, {}, kWrongLogin, CURLE_OK, 407 },
        DaemonCase { "microsocks", Daemon::Microsocks, {}, kSocks5, {}, {}, CURLE_OK, 200 },
        DaemonCase {
            "microsocks_no_login", Daemon::Microsocks, kLogin, kSocks5, {}, {}, CURLE_PROXY, 0 },
        DaemonCase {
            "microsocks_login", Daemon::Microsocks, kLogin, kSocks5, {}, kLogin, CURLE_OK, 200 },
        DaemonCase { "microsocks_wrong_login", Daemon::Microsocks, kLogin, kSocks5, {}, kWrongLogin,
            CURLE_PROXY, 0 },
        DaemonCase { "dante_socks4", Daemon::Dante, {}, CURLPROXY_SOCKS4, {}, {}, CURLE_OK, 200 },
        DaemonCase { "dante_socks5", Daemon::Dante, {}, kSocks5, {}, {}, CURLE_OK, 200 }),
    [](const ::testing::TestParamInfo<DaemonCase> &info) { return std::string(info.param.name); });

} // namespace
