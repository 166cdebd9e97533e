#include "serve/proxy_request.h"
#include "serve/upstream_picker.h"

#include <gtest/gtest.h>

#include <map>

namespace korvel {
namespace {

using namespace Qt::StringLiterals;

Upstream upstream(
    qint64 id, ProtocolSet protocols, std::optional<int> median = {}, std::optional<int> last = {})
{
    Upstream u;
    u.id = id;
    u.address = u"127.0.0.1"_s;
    u.port = QString::number(8000 + id);
    u.protocols = protocols;
    u.medianDelayMs = median;
    u.lastDelayMs = last;
    return u;
}

std::vector<qint64> ids(const std::vector<Upstream> &upstreams)
{
    std::vector<qint64> out;
    for (const Upstream &u : upstreams)
        out.push_back(u.id);
    return out;
}

TEST(UpstreamPicker, RoutesByWhatTheConnectionNeeds)
{
    const ConnectionNeed tunnel { true, false };
    const ConnectionNeed plain { false, false };
    const ConnectionNeed v6Tunnel { true, true };
    const struct {
        ProtocolSet protocols;
        ConnectionNeed need;
        std::optional<Protocol> route;
    } cases[] = {
        { { Protocol::Http }, plain, Protocol::Http },
        { { Protocol::Http }, tunnel, std::nullopt },
        { { Protocol::Http, Protocol::Https }, plain, Protocol::Http },
        { { Protocol::Http, Protocol::Https }, tunnel, Protocol::Https },
        { { Protocol::Socks4, Protocol::Socks5 }, tunnel, Protocol::Socks5 },
        { { Protocol::Socks4 }, plain, Protocol::Socks4 },
        { { Protocol::Socks4 }, v6Tunnel, std::nullopt },
        { {}, plain, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(protocolNames(c.protocols).toStdString());
        EXPECT_EQ(routeThrough(upstream(1, c.protocols), c.need), c.route);
    }
}

TEST(UpstreamPicker, OrdersTheAbleOnes)
{
    const std::vector<Upstream> working { upstream(1, { Protocol::Http }, 300, 10),
        upstream(2, { Protocol::Socks5 }, std::nullopt, 5),
        upstream(3, { Protocol::Https }, 100, 90), upstream(4, { Protocol::Socks5 }, 100, 20),
        upstream(5, { Protocol::Http }, 50) };
    UpstreamPicker fastest(PickOrder::Fastest);
    EXPECT_EQ(
        ids(fastest.pick(working, { false, false }, 10)), (std::vector<qint64> { 5, 4, 3, 1, 2 }));
    EXPECT_EQ(ids(fastest.pick(working, { true, false }, 3)), (std::vector<qint64> { 4, 3, 2 }));

    UpstreamPicker turns(PickOrder::RoundRobin);
    std::map<qint64, int> firsts;
    for (int i = 0; i < 8; ++i) {
        const std::vector<Upstream> picked = turns.pick(working, { true, false }, 3);
        ASSERT_EQ(picked.size(), 3u);
        ++firsts[picked[0].id];
    }
    EXPECT_EQ(firsts, (std::map<qint64, int> { { 2, 3 }, { 3, 3 }, { 4, 2 } }));

    UpstreamPicker random(PickOrder::Random, 7);
    std::map<qint64, int> seen;
    for (int i = 0; i < 200; ++i) {
        const std::vector<Upstream> picked = random.pick(working, { false, false }, 2);
        ASSERT_EQ(picked.size(), 2u);
        EXPECT_NE(picked[0].id, picked[1].id);
        ++seen[picked[0].id];
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(fastest.pick({}, { false, false }, 3).empty());
}

TEST(ProxyRequest, ReadsTheTargetsAClientSends)
{
    const struct {
        const char *head;
        bool ok;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        { "GET http://example.com/a?b HTTP/1.1\r\nHost: example.com\r\n\r\n", true, "example.com",
            80, "/a?b" },
        { "GET http://Example.com:8080 HTTP/1.1\r\n\r\n", true, "Example.com", 8080, "/" },
        { "GET http://[2001:db8::1]:81/x HTTP/1.1\r\n\r\n", true, "2001:db8::1", 81, "/x" },
        { "CONNECT example.com:443 HTTP/1.1\r\n\r\n", true, "example.com", 443, "" },
        { "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", true, "::1", 443, "" },
        { "CONNECT example.com HTTP/1.1\r\n\r\n", false, "", 0, "" },
        { "GET / HTTP/1.1\r\n\r\n", false, "", 0, "" },
        { "GET https://example.com/ HTTP/1.1\r\n\r\n", false, "", 0, "" },
        { "GET http://user:pw@example.com/ HTTP/1.1\r\n\r\n", false, "", 0, "" },
        { "GET http://example.com:0/ HTTP/1.1\r\n\r\n", false, "", 0, "" },
        { "GET http://example.com/ HTTP/1.1\r\n folded\r\n\r\n", false, "", 0, "" },
        { "GET http://example.com/ HTTP/1.1\r\nHost : x\r\n\r\n", false, "", 0, "" },
        { "POST http://example.com/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, "", 0,
            "" },
        { "POST http://example.com/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
            false, "", 0, "" },
        { "GET http://example.com/ HTTP/2\r\n\r\n", false, "", 0, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        RequestProblem problem;
        const std::optional<ProxyRequest> request = parseProxyRequest(c.head, &problem);
        ASSERT_EQ(request.has_value(), c.ok) << problem.reason.toStdString();
        if (!request)
            continue;
        EXPECT_EQ(request->host, QString::fromLatin1(c.host));
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->path, QByteArray(c.path));
    }
}

// Every line of a head is held to one strict reading: what another parser could split or end
// elsewhere (a bare LF or CR, a NUL, an escape, a space in the target) is refused, so that no
// upstream reads a second request or another destination in it.
TEST(ProxyRequest, RefusesBytesThatAnotherParserCouldReadOtherwise)
{
    const struct {
        const char *name;
        QByteArray head;
        bool ok;
    } cases[] = {
        { "smuggled behind a bare LF",
            "GET http://1.2.3.4/ HTTP/1.1\r\nHost: 1.2.3.4\r\nX-A: 1\n\n"
            "GET http://127.0.0.1:6379/ HTTP/1.1\r\n\r\n",
            false },
        { "bare LF in the request line", "GET http://a.example/ HTTP/1.1\nX: 1\r\n\r\n", false },
        { "bare CR in a value", "GET http://a.example/ HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n", false },
        { "NUL in a value",
            QByteArray("GET http://a.example/ HTTP/1.1\r\nX-A: a") + '\0' + "b\r\n\r\n", false },
        { "escape in a value", "GET http://a.example/ HTTP/1.1\r\nX-A: \x1b]0;t\x07\r\n\r\n",
            false },
        { "DEL in a value", "GET http://a.example/ HTTP/1.1\r\nX-A: a\x7f\r\n\r\n", false },
        { "escape in the target", "GET http://a.example/\x1b[2J HTTP/1.1\r\n\r\n", false },
        { "byte of no encoding in the target", "GET http://a.example/\xe4 HTTP/1.1\r\n\r\n",
            false },
        { "tab in the target", "GET http://a.example/\tx HTTP/1.1\r\n\r\n", false },
        { "two spaces", "GET  http://a.example/ HTTP/1.1\r\n\r\n", false },
        { "control byte in a name",
            "GET http://a.example/ HTTP/1.1\r\nX\x01"
            "A: 1\r\n\r\n",
            false },
        { "version other than 1.0 and 1.1", "GET http://a.example/ HTTP/1.2\r\n\r\n", false },
        { "version with trailing bytes", "GET http://a.example/ HTTP/1.1x\r\n\r\n", false },
        { "two Host headers",
            "GET http://a.example/ HTTP/1.1\r\nHost: a.example\r\nhost: 127.0.0.1\r\n\r\n", false },
        { "tab and obs-text in a value", "GET http://a.example/ HTTP/1.1\r\nX-A: a\tb \xe4\r\n\r\n",
            true },
        { "HTTP/1.0", "GET http://a.example/ HTTP/1.0\r\n\r\n", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RequestProblem problem;
        EXPECT_EQ(parseProxyRequest(c.head, &problem).has_value(), c.ok)
            << problem.reason.toStdString();
        if (!c.ok) {
            EXPECT_EQ(problem.status, 400);
        }
    }
    // The head ends at the first CR LF CR LF and nowhere else.
    EXPECT_EQ(requestHeadEnd("GET http://a/ HTTP/1.1\r\nX: 1\n\n"), -1);
    EXPECT_EQ(requestHeadEnd("GET http://a/ HTTP/1.1\r\n\r\nbody"), 26);
}

// The URL names the destination: a Host of the client's own never reaches the upstream, and a
// Connection header cannot take away the length of a body that still follows.
TEST(ProxyRequest, HostComesFromTheUrlAndTheLengthStays)
{
    RequestProblem problem;
    const std::optional<ProxyRequest> request = parseProxyRequest(
        "POST http://1.2.3.4/x HTTP/1.1\r\nHost: 127.0.0.1:22\r\n"
        "Connection: Content-Length, Host, X-Drop\r\nX-Drop: 1\r\nContent-Length: 5\r\n\r\n",
        &problem);
    ASSERT_TRUE(request) << problem.reason.toStdString();
    EXPECT_EQ(forwardedHead(*request, std::nullopt, std::nullopt),
        "POST /x HTTP/1.1\r\nHost: 1.2.3.4\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
    const std::optional<ProxyRequest> v6
        = parseProxyRequest("GET http://[2606:4700::1]:8080/ HTTP/1.1\r\n\r\n", &problem);
    ASSERT_TRUE(v6);
    EXPECT_EQ(forwardedHead(*v6, std::nullopt, std::nullopt),
        "GET / HTTP/1.1\r\nHost: [2606:4700::1]:8080\r\nConnection: close\r\n\r\n");
}

TEST(ProxyRequest, ForwardsWithoutHopByHopHeadersOrTheClientsLogin)
{
    RequestProblem problem;
    const std::optional<ProxyRequest> request = parseProxyRequest(
        "POST http://example.com:8080/form HTTP/1.1\r\nHost: example.com:8080\r\n"
        "Proxy-Authorization: Basic Y2xpZW50OnB3\r\nProxy-Connection: keep-alive\r\n"
        "Connection: keep-alive, X-Private\r\nX-Private: 1\r\nKeep-Alive: 5\r\n"
        "Content-Length: 4\r\nAccept: */*\r\n\r\n",
        &problem);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bodyLength, 4);
    EXPECT_EQ(forwardedHead(*request, std::nullopt, ProxyLogin { u"up"_s, u"pw"_s }),
        "POST /form HTTP/1.1\r\nHost: example.com:8080\r\nContent-Length: 4\r\nAccept: */*\r\n"
        "Connection: close\r\n\r\n");
    // To an upstream that forwards it: by the address the guard checked, the name kept in Host.
    EXPECT_EQ(forwardedHead(*request, "93.184.216.34:8080", ProxyLogin { u"up"_s, u"pw"_s }),
        "POST http://93.184.216.34:8080/form HTTP/1.1\r\nHost: example.com:8080\r\n"
        "Content-Length: 4\r\nAccept: */*\r\nProxy-Authorization: Basic dXA6cHc=\r\n"
        "Connection: close\r\n\r\n");
}

TEST(ProxyRequest, ChecksTheBasicLogin)
{
    const ProxyLogin login { u"client"_s, u"p:w"_s };
    const auto with = [&login](const QByteArray &header) {
        RequestProblem problem;
        const std::optional<ProxyRequest> request
            = parseProxyRequest("GET http://a.example/ HTTP/1.1\r\n" + header + "\r\n", &problem);
        return request && hasBasicLogin(*request, login);
    };
    EXPECT_TRUE(with("Proxy-Authorization: Basic " + QByteArray("client:p:w").toBase64() + "\r\n"));
    EXPECT_TRUE(with("proxy-authorization: basic " + QByteArray("client:p:w").toBase64() + "\r\n"));
    EXPECT_FALSE(with(""));
    EXPECT_FALSE(with("Proxy-Authorization: Basic " + QByteArray("client:p:").toBase64() + "\r\n"));
    EXPECT_FALSE(
        with("Proxy-Authorization: Basic " + QByteArray("client:p:ww").toBase64() + "\r\n"));
    EXPECT_FALSE(
        with("Proxy-Authorization: Bearer " + QByteArray("client:p:w").toBase64() + "\r\n"));
    EXPECT_FALSE(with("Proxy-Authorization: Basic !!!\r\n"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("a", ""));
    EXPECT_FALSE(constantTimeEquals("", "a"));
}

} // namespace
} // namespace korvel
