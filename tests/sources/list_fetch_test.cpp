// Lists fetched from URLs, from list servers on 127.0.0.1: formats, caps, redirects,
// certificates, failures and aborts.
#include "list_server.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "served_lists.h"
#include "sources/list_fetch.h"
#include "tls_page_server.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A text list of n rows, each "127.0.0.1:port\n".
std::string textRows(int first, int n)
{
    std::string text;
    for (int port = first; port < first + n; ++port)
        text += "127.0.0.1:" + std::to_string(port) + "\n";
    return text;
}

FetchOptions quick(qint64 maxBytes = qint64(64) * 1024 * 1024)
{
    FetchOptions options;
    options.timeout = 10s;
    options.maxBytes = maxBytes;
    return options;
}

class ListFetchTest : public ::testing::Test {
protected:
    // A proxy from the environment would take the fetches away from the servers on loopback.
    static void SetUpTestSuite()
    {
        for (const char *name :
            { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv(name);
    }

    ListServer server;
};

TEST(ListUrl, IsAnHttpOrHttpsUrl)
{
    EXPECT_TRUE(isListUrl(u"http://127.0.0.1/list.txt"_s));
    EXPECT_TRUE(isListUrl(u"HTTPS://127.0.0.1/list"_s));
    EXPECT_FALSE(isListUrl(u"list.txt"_s));
    EXPECT_FALSE(isListUrl(u"file:///etc/passwd"_s));
    EXPECT_FALSE(isListUrl(u"ftp://127.0.0.1/list.txt"_s));
    EXPECT_FALSE(isListUrl(u"http:/127.0.0.1/list.txt"_s));
}

TEST(ListUrl, DisplayShowsNoLoginOrQuery)
{
    const std::vector<std::pair<QString, QString>> cases {
        { u"http://127.0.0.1:8080/list.txt"_s, u"http://127.0.0.1:8080/list.txt"_s },
        { u"https://user:s3cret@127.0.0.1/list.txt"_s, u"https://127.0.0.1/list.txt"_s },
        { u"http://user@127.0.0.1"_s, u"http://127.0.0.1"_s },
        { u"http://a:b@c@127.0.0.1/x"_s, u"http://127.0.0.1/x"_s },
        { u"http://127.0.0.1/list.txt?key=s3cret"_s, u"http://127.0.0.1/list.txt?…"_s },
        { u"http://u:p@127.0.0.1?key=s3cret"_s, u"http://127.0.0.1?…"_s },
        { u"http://127.0.0.1/list.txt#part"_s, u"http://127.0.0.1/list.txt"_s },
        // An "@" after the host is part of the path, not a login.
        { u"http://127.0.0.1/a@b.txt"_s, u"http://127.0.0.1/a@b.txt"_s },
        { u"https://127.0.0.1:8443/gh/u/r@main/l.txt"_s,
            u"https://127.0.0.1:8443/gh/u/r@main/l.txt"_s },
        // A password with a "/", "?" or "#" that was not percent-encoded is still a password.
        { u"http://lu:URL/PW@127.0.0.1/list.txt"_s, u"http://127.0.0.1/list.txt"_s },
        { u"http://lu:12/PW@127.0.0.1/list.txt"_s, u"http://127.0.0.1/list.txt"_s },
        { u"http://lu:p?w@127.0.0.1/list.txt"_s, u"http://127.0.0.1/list.txt"_s },
        { u"http://lu:p#w@127.0.0.1/list.txt"_s, u"http://127.0.0.1/list.txt"_s },
        { u"http://lu:a/b@c@127.0.0.1:81/list.txt?k=1"_s, u"http://127.0.0.1:81/list.txt?…"_s },
        // Control characters reach no terminal.
        { u"http://127.0.0.1/\x1b]0;x\x07.txt"_s, u"http://127.0.0.1/\\x1b]0;x\\x07.txt"_s },
    };
    for (const auto &[url, shown] : cases)
        EXPECT_EQ(displayUrl(url), shown) << url.toStdString();
}

TEST(ListUrl, FormatFollowsThePathsExtension)
{
    const std::vector<std::pair<QString, ListFormat>> cases {
        { u"http://127.0.0.1/list.txt"_s, ListFormat::Text },
        { u"http://127.0.0.1/list.kv"_s, ListFormat::Archive },
        { u"http://127.0.0.1/list.CSV?format=txt"_s, ListFormat::Csv },
        { u"http://127.0.0.1/list.jsonl"_s, ListFormat::Json },
        { u"http://127.0.0.1/list.json#x.csv"_s, ListFormat::Json },
        { u"http://127.0.0.1/proxies"_s, ListFormat::Text },
        { u"http://127.0.0.1/list.csv/"_s, ListFormat::Text },
        { u"http://127.0.0.1"_s, ListFormat::Text },
    };
    for (const auto &[url, format] : cases)
        EXPECT_EQ(formatForUrl(url), format) << url.toStdString();
}

TEST_F(ListFetchTest, ReadsEveryListFormatByExtension)
{
    const QStringList rows { u"127.0.0.1:8080"_s, u"127.0.0.2:3128"_s, u"127.0.0.3:1080"_s };
    for (const char *path :
        { "/list.txt", "/list.kv", "/list.csv", "/list.json", "/list.jsonl", "/proxies" }) {
        SCOPED_TRACE(path);
        const QString url = server.url(path);
        const ListFormat format = formatForUrl(url);
        server.serve(path, { 200, listBytes(format, rows), {}, true });
        const FetchResult fetched = fetchList(url, quick());
        ASSERT_TRUE(fetched.ok) << int(fetched.error.failure);
        EXPECT_EQ(fetched.httpStatus, 200);
        ProxyList table;
        ASSERT_TRUE(readListBytes(fetched.body, format, table).ok);
        EXPECT_EQ(rowsOf(table), rows);
    }
}

TEST_F(ListFetchTest, EachFetchGetsTheListAsItIsThen)
{
    std::atomic<int> served { 0 };
    server.route("/list.txt", [&served](Connection &connection, const SeenRequest &) {
        connection.send(listReplyBytes({ 200, textRows(1000 + 100 * served++, 2), {}, true }));
    });
    ProxyList first;
    ProxyList second;
    ASSERT_TRUE(
        readListBytes(fetchList(server.url("/list.txt"), quick()).body, ListFormat::Text, first)
            .ok);
    ASSERT_TRUE(
        readListBytes(fetchList(server.url("/list.txt"), quick()).body, ListFormat::Text, second)
            .ok);
    EXPECT_EQ(rowsOf(first), (QStringList { u"127.0.0.1:1000"_s, u"127.0.0.1:1001"_s }));
    EXPECT_EQ(rowsOf(second), (QStringList { u"127.0.0.1:1100"_s, u"127.0.0.1:1101"_s }));
}

TEST_F(ListFetchTest, DecodesGzipAndCapsTheDecodedBody)
{
    const std::string list = textRows(2000, 2000);
    server.serve("/list.txt", { 200, gzipped(list), "Content-Encoding: gzip\r\n", true });
    const FetchResult fetched = fetchList(server.url("/list.txt"), quick());
    ASSERT_TRUE(fetched.ok) << int(fetched.error.failure);
    EXPECT_EQ(fetched.body.toStdString(), list);
    EXPECT_NE(
        server.requests().all().front().header("Accept-Encoding").find("gzip"), std::string::npos);

    // Far smaller on the wire than the cap, far larger once decoded.
    const std::string compressed = gzipped(std::string(4 * 1024 * 1024, '\n'));
    ASSERT_LT(compressed.size(), size_t(64 * 1024));
    server.serve("/bomb.txt", { 200, compressed, "Content-Encoding: gzip\r\n", true });
    const FetchResult bomb = fetchList(server.url("/bomb.txt"), quick(1024 * 1024));
    EXPECT_FALSE(bomb.ok);
    EXPECT_TRUE(bomb.body.isEmpty());
    EXPECT_EQ(bomb.error.failure, FetchFailure::TooLarge);
    EXPECT_EQ(bomb.error.maxBytes, 1024 * 1024);
}

TEST_F(ListFetchTest, RefusesAListBeyondTheCap)
{
    // Announced by its Content-Length.
    server.serve("/long.txt", { 200, textRows(3000, 200), {}, true });
    // Sent without one, growing until the client goes away.
    server.route("/endless.txt", [](Connection &connection, const SeenRequest &) {
        if (!connection.send(listReplyBytes({ 200, {}, {}, false })))
            return;
        const std::string block = textRows(4000, 1000);
        for (int sent = 0; sent < 1000 && connection.send(block); ++sent) { }
    });
    for (const char *path : { "/long.txt", "/endless.txt" }) {
        SCOPED_TRACE(path);
        const FetchResult fetched = fetchList(server.url(path), quick(1024));
        EXPECT_FALSE(fetched.ok);
        EXPECT_TRUE(fetched.body.isEmpty());
        EXPECT_EQ(fetched.error.failure, FetchFailure::TooLarge);
        EXPECT_EQ(fetched.error.maxBytes, 1024);
    }
    // A list exactly at the cap is whole.
    const std::string exact = textRows(5000, 10);
    server.serve("/exact.txt", { 200, exact, {}, false });
    EXPECT_TRUE(fetchList(server.url("/exact.txt"), quick(qint64(exact.size()))).ok);
}

TEST_F(ListFetchTest, FollowsRedirectsOnlyWithinHttp)
{
    ListServer mirror;
    mirror.serve("/list.txt", { 200, textRows(6000, 3), {}, true });
    server.serve("/moved.txt",
        { 302, {}, "Location: " + mirror.url("/list.txt").toStdString() + "\r\n", true });
    const FetchResult moved = fetchList(server.url("/moved.txt"), quick());
    ASSERT_TRUE(moved.ok) << int(moved.error.failure);
    EXPECT_EQ(moved.body.toStdString(), textRows(6000, 3));

    for (const char *target :
        { "file:///etc/passwd", "ftp://127.0.0.1/list.txt", "gopher://127.0.0.1/list.txt" }) {
        SCOPED_TRACE(target);
        server.serve("/away.txt", { 301, {}, "Location: " + std::string(target) + "\r\n", true });
        const FetchResult away = fetchList(server.url("/away.txt"), quick());
        EXPECT_FALSE(away.ok);
        EXPECT_TRUE(away.body.isEmpty());
        EXPECT_EQ(away.error.failure, FetchFailure::RedirectRefused);
    }

    server.serve("/loop.txt", { 302, {}, "Location: /loop.txt\r\n", true });
    const FetchResult loop = fetchList(server.url("/loop.txt"), quick());
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.error.failure, FetchFailure::TooManyRedirects);
    EXPECT_LE(server.requests().size(), 2 + 3 + 10);
}

TEST_F(ListFetchTest, RefusesAUrlOfAnotherScheme)
{
    const FetchResult fetched = fetchList(u"file:///etc/passwd"_s, quick());
    EXPECT_FALSE(fetched.ok);
    EXPECT_TRUE(fetched.body.isEmpty());
    EXPECT_EQ(fetched.error.failure, FetchFailure::NotHttpUrl);
}

TEST_F(ListFetchTest, NamesTheStatusOfAFailedReply)
{
    server.serve("/gone.txt", { 410, textRows(7000, 5), {}, true });
    for (const auto &[path, status] : std::vector<std::pair<std::string, long>> {
             { "/missing.txt", 404 }, { "/gone.txt", 410 } }) {
        const FetchResult fetched = fetchList(server.url(path), quick());
        EXPECT_FALSE(fetched.ok);
        EXPECT_TRUE(fetched.body.isEmpty()) << "an error page is no list";
        EXPECT_EQ(fetched.httpStatus, status);
        EXPECT_EQ(fetched.error.failure, FetchFailure::HttpStatus);
        EXPECT_EQ(fetched.error.httpStatus, status);
    }
}

TEST_F(ListFetchTest, VerifiesTheServersCertificate)
{
    struct Case {
        TlsCertificate certificate;
        bool withCa;
        bool ok;
    };
    for (const Case &c : { Case { TlsCertificate::Matching, true, true },
             Case { TlsCertificate::Matching, false, false },
             Case { TlsCertificate::WrongName, true, false },
             Case { TlsCertificate::SelfSigned, true, false } }) {
        SCOPED_TRACE(int(c.certificate) * 2 + int(c.withCa));
        TlsPageServer tls(c.certificate);
        ASSERT_TRUE(tls.ok()) << tls.error().toStdString();
        FetchOptions options = quick();
        if (c.withCa)
            options.caFile = TlsPageServer::caFile();
        const FetchResult fetched
            = fetchList(u"https://"_s + tls.hostPort() + u"/list.txt"_s, options);
        EXPECT_EQ(fetched.ok, c.ok) << int(fetched.error.failure);
        if (c.ok)
            EXPECT_TRUE(fetched.body.contains("Korvex"));
        else
            EXPECT_EQ(fetched.error.failure, FetchFailure::CertificateRejected);
    }

    TlsPageServer tls;
    const FetchResult noCa = fetchList(u"https://"_s + tls.hostPort() + u"/list.txt"_s,
        FetchOptions { 10s, 1024, u"/nonexistent/ca.pem"_s });
    EXPECT_FALSE(noCa.ok);
    EXPECT_EQ(noCa.error.failure, FetchFailure::CaFileUnreadable);
}

TEST_F(ListFetchTest, NamesConnectionFailures)
{
    const FetchResult refused
        = fetchList(u"http://127.0.0.1:%1/list.txt"_s.arg(refusedPort()), quick());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.failure, FetchFailure::ConnectionRefused);

    server.route("/silent.txt",
        [](Connection &connection, const SeenRequest &) { connection.waitForClose(10s); });
    FetchOptions options = quick();
    options.timeout = 300ms;
    const FetchResult silent = fetchList(server.url("/silent.txt"), options);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.error.failure, FetchFailure::TimedOut);
    EXPECT_EQ(silent.error.timeout, 300ms);
}

TEST_F(ListFetchTest, AnAbortEndsATransferMidway)
{
    std::promise<void> halfSent;
    server.route("/slow.txt", [&halfSent](Connection &connection, const SeenRequest &) {
        const std::string head = listReplyBytes({ 200, {}, "Content-Length: 100000\r\n", false });
        connection.send(head + textRows(8000, 10));
        halfSent.set_value();
        connection.waitForClose(30s);
    });
    AbortSignal abort;
    auto fetching = std::async(std::launch::async, [&] {
        return fetchList(server.url("/slow.txt"), FetchOptions { 60s, 1 << 20, {} }, &abort);
    });
    halfSent.get_future().wait();
    abort.trigger();
    const FetchResult fetched = fetching.get();
    EXPECT_FALSE(fetched.ok);
    EXPECT_TRUE(fetched.body.isEmpty());
    EXPECT_EQ(fetched.error.failure, FetchFailure::Cancelled);
}

} // namespace
