// The judge on loopback: what it echoes, to whom it answers, and the bounds it holds its peers to.

#include "judge/bounded_tcp_server.h"
#include "judge/judge_echo.h"
#include "judge/judge_server.h"

#include "raw_client.h"
#include "wait_for.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include <sys/resource.h>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

// Gives each test a judge of its own on loopback and keeps its log lines in m_log, in the order
// the judge hands them over.
class JudgeServerTest : public ::testing::Test {
protected:
    // Has to run before open() or exchange(), which dereference m_judge. The limits go in at
    // construction, so a test fills them in first. Port 0 lets the system pick a free port, which
    // tests read back through serverPort().
    void start(const ConnectionLimits &limits = {})
    {
        m_judge = std::make_unique<JudgeServer>(
            [this](const QString &line) { m_log.append(line); }, limits);
        ASSERT_TRUE(m_judge->listen(QHostAddress(QHostAddress::LocalHost), 0))
            << m_judge->errorString().toStdString();
        ASSERT_NE(m_judge->serverPort(), 0);
    }

    void open(RawClient &client)
    {
        ASSERT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), m_judge->serverPort()));
    }

    // The client lives only for this call, so each request gets a new connection. Tests that need
    // several replies, or the close itself, hold a RawClient of their own.
    RawReply exchange(const QByteArray &request)
    {
        RawClient client;
        open(client);
        return client.exchange(request);
    }

    // A plain GET on a new connection is answered: the judge still serves.
    void expectServing()
    {
        const RawReply reply = exchange(getRequest("/still-serving"));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json().value(u"remote"_s).toString(), u"127.0.0.1"_s);
    }

    std::unique_ptr<JudgeServer> m_judge;
    QStringList m_log;
};

TEST_F(JudgeServerTest, AnHttpClientGetsTheJsonEcho)
{
    start();
    QNetworkAccessManager manager;
    // Keeps a proxy configured for the application or the system from standing between the client
    // and loopback.
    manager.setProxy(QNetworkProxy::NoProxy);
    // The token holds an encoded slash, ampersand and UTF-8 character. Decoding before the query
    // is split would end it at the %26 and give "a b/c" instead of "a b/c&中".
    QNetworkRequest request(
        QUrl(u"http://127.0.0.1:%1/any/path/here?x=1&token=a%20b%2Fc%26%E4%B8%AD"_s.arg(
            m_judge->serverPort())));
    request.setRawHeader("X-Korvel-Case", "Value One");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }, 10s));

    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"application/json"_s);
    const QJsonObject echo = QJsonDocument::fromJson(reply->readAll()).object();
    EXPECT_EQ(echo.value(u"remote"_s).toString(), u"127.0.0.1"_s);
    EXPECT_EQ(echo.value(u"token"_s).toString(), u"a b/c&中"_s);
    const QJsonObject headers = echo.value(u"headers"_s).toObject();
    EXPECT_EQ(headers.value(u"X-Korvel-Case"_s).toString(), u"Value One"_s);
    // The port is part of the Host value because it is not the default one for http.
    EXPECT_EQ(headers.value(u"Host"_s).toString(), u"127.0.0.1:%1"_s.arg(m_judge->serverPort()));
}

TEST_F(JudgeServerTest, EveryHeaderIsEchoedUnderItsNameAsReceived)
{
    start();
    // Equal names are joined with a comma and a space, but only when spelled alike: the two
    // X-Twice lines become "one, two", while x-twice stays a member of its own. The lone byte E9
    // is no valid UTF-8 and has to come back as its Latin-1 character, é.
    const RawReply reply = exchange(getRequest("/",
        "X-MiXeD-CaSe: a\r\n"
        "x-lower: b\r\n"
        "X-Twice: one\r\n"
        "X-Twice: two\r\n"
        "x-twice: other case\r\n"
        "X-Json: \"quoted\" \\ {braces} </script>\r\n"
        "X-Latin: caf\xe9\r\n"
        "X-Empty:\r\n"));
    ASSERT_EQ(reply.status, 200);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    ASSERT_TRUE(document.isObject()) << reply.body.toStdString();
    // The whole object is compared, so a header that getRequest() adds besides Host would have to
    // be listed here too.
    const QJsonObject expected {
        { u"Host"_s, u"127.0.0.1"_s },
        { u"X-MiXeD-CaSe"_s, u"a"_s },
        { u"x-lower"_s, u"b"_s },
        { u"X-Twice"_s, u"one, two"_s },
        { u"x-twice"_s, u"other case"_s },
        { u"X-Json"_s, u"\"quoted\" \\ {braces} </script>"_s },
        { u"X-Latin"_s, u"café"_s },
        { u"X-Empty"_s, u""_s },
    };
    EXPECT_EQ(document.object().value(u"headers"_s).toObject(), expected)
        << reply.body.toStdString();
}

TEST_F(JudgeServerTest, TheTokenIsTheDecodedQueryItemOrNull)
{
    start();
    // The name has to match exactly, case included, and the first of several items wins. An item
    // that is present but empty gives an empty string; only a missing one gives null. The query is
    // split before it is decoded, so x%26y%3D%20z stays one value, "x&y= z".
    const std::pair<QByteArray, QJsonValue> cases[] = {
        { "/?token=abc", u"abc"_s },
        { "/deep/path/page.html?a=1&token=x%26y%3D%20z&b=2", u"x&y= z"_s },
        { "/?token=%E4%B8%AD%E6%96%87", u"中文"_s },
        { "/?token=", u""_s },
        { "/?token=first&token=second", u"first"_s },
        { "/", QJsonValue::Null },
        { "/?tokens=1&xtoken=2", QJsonValue::Null },
        { "/path?TOKEN=upper", QJsonValue::Null },
    };
    for (const auto &[target, token] : cases) {
        SCOPED_TRACE(target.toStdString());
        const RawReply reply = exchange(getRequest(target));
        ASSERT_EQ(reply.status, 200);
        const QJsonObject echo = reply.json();
        // A request without a token still gets the member, holding null. For an absent member
        // value() would return Undefined, which is not equal to Null.
        ASSERT_TRUE(echo.contains(u"token"_s));
        EXPECT_EQ(echo.value(u"token"_s), token);
    }
}

TEST_F(JudgeServerTest, APostIsEchoedWithItsBodyAndEveryRequestWithItsQuery)
{
    start();
    struct Case {
        QByteArray request;
        QString method;
        QString query;
        QString body;
    };
    // Query and body come back undecoded, unlike the token: %20 and + stay as sent. The body's
    // byte E9 is read as Latin-1, and the 15 of Content-Length counts it as one byte. Chunked
    // framing is removed, so the chunks "abc" and "de" are echoed as "abcde".
    const Case cases[] = {
        { "POST /form?token=t&q=a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 15\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\n\r\nname=x+y&caf\xe9=1",
            u"POST"_s, u"token=t&q=a%20b"_s, u"name=x+y&café=1"_s },
        { "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
            u"POST"_s, u""_s, u"abcde"_s },
        { "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", u"POST"_s, u""_s,
            u""_s },
        { getRequest("/p?x=1&x=2&y=%E4%B8%AD"), u"GET"_s, u"x=1&x=2&y=%E4%B8%AD"_s, u""_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        const RawReply reply = exchange(c.request);
        ASSERT_EQ(reply.status, 200);
        const QJsonObject echo = reply.json();
        EXPECT_EQ(echo.value(u"method"_s).toString(), c.method);
        EXPECT_EQ(echo.value(u"query"_s).toString(), c.query);
        EXPECT_EQ(echo.value(u"body"_s).toString(), c.body);
        EXPECT_EQ(echo.value(u"remote"_s).toString(), u"127.0.0.1"_s);
    }
}

TEST_F(JudgeServerTest, OnlyGetAndPostAreAnswered)
{
    start();
    const QByteArray requests[] = {
        "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
        "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "BREW /pot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const QByteArray &request : requests) {
        SCOPED_TRACE(request.toStdString());
        const RawReply reply = exchange(request);
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.header("Allow"), "GET, POST");
        // Counts in the raw head, since a lookup by name would not show a length written twice.
        EXPECT_EQ(reply.head.count("Content-Length:"), 1) << reply.head.toStdString();
        EXPECT_TRUE(reply.body.isEmpty());
    }
    expectServing();
}

TEST_F(JudgeServerTest, EachRequestIsOneLogLineWithoutItsQuery)
{
    start();
    RawClient client;
    open(client);
    ASSERT_EQ(client.exchange(getRequest("/a/b%20c?token=secret")).status, 200);
    ASSERT_EQ(
        client.exchange("PUT /form HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status, 405);
    // Fatal on purpose: the checks below index both lines. Both requests went over one connection,
    // so a line belongs to a request and not to a connection.
    ASSERT_EQ(m_log.size(), 2) << m_log.join(u'\n').toStdString();
    const QRegularExpression time(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "_s);
    for (const QString &line : m_log)
        EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
    // The path is logged as received, with %20 still encoded; the query is cut because it can
    // carry a token.
    EXPECT_TRUE(m_log[0].endsWith(u" 127.0.0.1 GET /a/b%20c 200"_s)) << m_log[0].toStdString();
    EXPECT_TRUE(m_log[1].endsWith(u" 127.0.0.1 PUT /form 405"_s)) << m_log[1].toStdString();
    EXPECT_FALSE(m_log.join(u'\n').contains(u"secret"_s));
}

TEST_F(JudgeServerTest, AClientThatAsksToCloseIsClosedAfterItsAnswer)
{
    ConnectionLimits limits;
    // Far longer than the test should take, so that the close seen below comes from the Connection
    // header and not from the time limit.
    limits.requestTime = 60s;
    start(limits);
    // The option has to be found in any letter case and also as one entry of a comma-separated
    // list.
    for (const QByteArray option : { "close", "keep-alive, Close" }) {
        SCOPED_TRACE(option.toStdString());
        RawClient client;
        open(client);
        EXPECT_EQ(client.exchange(getRequest("/", "connection: " + option + "\r\n")).status, 200);
        EXPECT_TRUE(client.waitForClose());
    }
}

TEST_F(JudgeServerTest, ARequestOverTheBoundIsRefusedAndTheNextIsServed)
{
    ConnectionLimits limits;
    limits.requestBytes = 16 * 1024;
    start(limits);
    const QByteArray big(20 * 1024, 'a');
    QByteArray manyHeaders;
    // Each header is short, but together they come to 20,890 bytes, past the bound of 16,384. This
    // case fails only if sizes are not added up over the whole head.
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-" + QByteArray::number(i) + ": v\r\n";
    QByteArray chunked = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 0x400 = 1024 bytes, 64 KiB in all, and the closing zero chunk is never sent.
    // The refusal therefore has to come while the body is still arriving.
    for (int i = 0; i < 64; ++i)
        chunked += "400\r\n" + QByteArray(1024, 'c') + "\r\n";
    const std::pair<const char *, QByteArray> cases[] = {
        { "one long header", getRequest("/", "X-Big: " + big + "\r\n") },
        { "a long target", getRequest("/?token=" + big) },
        { "many headers", getRequest("/", manyHeaders) },
        { "a head without its end", "GET / HTTP/1.1\r\nX-Big: " + big },
        { "a long body",
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n"
                + QByteArray(65536, 'b') },
        { "a long chunked body", chunked },
    };
    for (const auto &[name, request] : cases) {
        SCOPED_TRACE(name);
        // The expectServing() of the round before logged a line of its own, which would upset the
        // count of one below.
        m_log.clear();
        RawClient client;
        open(client);
        const RawReply reply = client.exchange(request);
        // The refusal may be lost when the judge closes on bytes it left unread.
        EXPECT_TRUE(reply.status == 0 || reply.status == 431) << reply.status;
        EXPECT_TRUE(client.waitForClose());
        ASSERT_EQ(m_log.size(), 1);
        // Dashes stand in for the method and the path, even where the request line itself was
        // complete and short.
        EXPECT_TRUE(m_log[0].endsWith(u" 127.0.0.1 - - 431"_s)) << m_log[0].toStdString();
        expectServing();
    }
}

TEST_F(JudgeServerTest, TheBoundIsPerRequest)
{
    start();
    // Runs on the default limits: 15 KiB of value plus the rest of the head still has to fit in
    // one request.
    const QByteArray nearlyAll(15 * 1024, 'n');
    const RawReply whole = exchange(getRequest("/", "X-Near: " + nearlyAll + "\r\n"));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.json().value(u"headers"_s).toObject().value(u"X-Near"_s).toString(),
        QString::fromLatin1(nearlyAll));

    // Three requests of 10 KiB on one connection, the last two sent together: more than the
    // bound in all, each within it.
    RawClient client;
    open(client);
    const QByteArray request = getRequest("/", "X-Ten: " + QByteArray(10 * 1024, 't') + "\r\n");
    EXPECT_EQ(client.exchange(request).status, 200);
    // The judge may read part of the second request along with the first. Those bytes must be kept
    // and counted toward the second request only, or it would be refused or lost.
    client.send(request + request);
    EXPECT_EQ(client.nextReply().status, 200);
    EXPECT_EQ(client.nextReply().status, 200);
    client.send(getRequest("/1") + getRequest("/2"));
    EXPECT_EQ(client.nextReply().status, 200);
    EXPECT_EQ(client.nextReply().status, 200);
}

// A connection above the bound is answered 503 and read out before it is closed, so that the
// peer reads the answer instead of a reset.
TEST_F(JudgeServerTest, ConnectionsAboveTheBoundAreAnsweredWhileTheJudgeServes)
{
    ConnectionLimits limits;
    limits.connections = 3;
    // Keeps the idle held connections from timing out and freeing a place during the test.
    limits.requestTime = 60s;
    start(limits);
    RawClient held[3];
    for (RawClient &client : held)
        open(client);
    // A client counts as connected once the kernel has taken it, which can be before the judge
    // has. Without this wait the fourth connection might be judged while fewer than three are
    // counted.
    ASSERT_TRUE(waitFor([this] { return m_judge->openConnections() == 3; }, 10s));

    RawClient over;
    open(over);
    // The extra 64 KiB make sure there is unread input at the moment of refusal.
    over.send(getRequest("/") + QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(over.waitForClose());
    EXPECT_EQ(over.nextReply().status, 503);

    EXPECT_EQ(held[0].exchange(getRequest("/held")).status, 200);
    for (RawClient &client : held)
        client.close();
    // The judge learns of the closes only later; a request sent before the count drops could
    // itself get a 503.
    ASSERT_TRUE(waitFor([this] { return m_judge->openConnections() == 0; }, 10s));
    expectServing();
}

// One peer address holding its share (connections not yet answered, or connections in all) is
// answered 503 for more; another peer is served meanwhile.
TEST_F(JudgeServerTest, OnePeerCannotShutTheOthersOut)
{
    // With these limits the two silent connections use up the unanswered share, so the third is
    // refused although it is within the total of three. Answering one silent connection frees an
    // unanswered place, and the next connection brings the total to three. The fourth then fails
    // on the total alone.
    ConnectionLimits limits;
    limits.connectionsPerPeer = 3;
    limits.unansweredPerPeer = 2;
    limits.requestTime = 60s;
    start(limits);
    const QHostAddress greedy(u"127.0.0.2"_s);
    const auto openFrom = [this](RawClient &client, const QHostAddress &from) {
        ASSERT_TRUE(
            client.open(QHostAddress(QHostAddress::LocalHost), m_judge->serverPort(), from));
    };
    RawClient silent[2];
    for (RawClient &client : silent)
        openFrom(client, greedy);
    ASSERT_TRUE(waitFor([this] { return m_judge->openConnections() == 2; }, 10s));
    RawClient third;
    openFrom(third, greedy);
    // Nothing was sent on this connection: the refusal comes on connecting, without waiting for a
    // request.
    EXPECT_EQ(third.nextReply().status, 503);

    EXPECT_EQ(silent[0].exchange(getRequest("/")).status, 200);
    RawClient answered;
    openFrom(answered, greedy);
    // This also shows that the refused third connection holds no share; otherwise this one would
    // be the fourth.
    EXPECT_EQ(answered.exchange(getRequest("/")).status, 200);
    RawClient fourth;
    openFrom(fourth, greedy);
    EXPECT_EQ(fourth.exchange(getRequest("/")).status, 503);

    RawClient other;
    openFrom(other, QHostAddress(u"127.0.0.3"_s));
    EXPECT_EQ(other.exchange(getRequest("/")).status, 200);
}

// The default bound follows the open-file limit, with room left for the refusals.
TEST(JudgeLimits, TheDefaultFollowsTheOpenFileLimit)
{
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // The soft limit may not exceed the hard one, so a system with a hard limit below 1024 uses
    // that instead.
    lowered.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int fitted = fittedJudgeConnections();
    // The limit holds for the whole process, so it is put back before the result is checked and
    // later tests run under the old one.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // For a limit of 1024 this is (1024 - 64) * 2 / 3 = 640 connections.
    EXPECT_EQ(fitted, int((lowered.rlim_cur - 64) * 2 / 3));
}

TEST_F(JudgeServerTest, IdleAndSlowConnectionsAreClosed)
{
    ConnectionLimits limits;
    limits.requestTime = 1s;
    start(limits);
    RawClient silent;
    open(silent);
    RawClient slow;
    open(slow);
    // The blank line that ends the head is missing, so the request never completes. The three
    // clients thus cover a connection with no bytes, one with half a request and one idle after
    // its answer.
    slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawClient answered;
    open(answered);
    EXPECT_EQ(answered.exchange(getRequest("/")).status, 200);

    for (RawClient *client : { &silent, &slow, &answered })
        EXPECT_TRUE(client->waitForClose());
    // Status 0 means no reply was read: a request cut off by the time limit is closed without an
    // answer.
    EXPECT_EQ(slow.nextReply().status, 0);
    EXPECT_TRUE(waitFor([this] { return m_judge->openConnections() == 0; }, 10s));
}

// A peer that keeps sending requests but reads none of the answers is dropped before the
// answers waiting for it grow past the bound.
TEST_F(JudgeServerTest, AnswersLeftUnreadEndTheConnection)
{
    ConnectionLimits limits;
    // Four answers of 84 KiB make 336 KiB and pass this bound, but the kernel's socket buffers
    // take in some first. The 300 requests would yield over 24 MiB, meant to be more than those
    // buffers hold.
    limits.unsentBytes = 256 * 1024;
    // Longer than the 30 s wait below, so the time limit cannot be what ends the connection.
    limits.requestTime = 60s;
    start(limits);
    QTcpSocket reader;
    // Takes in no more than a byte: the answers stay with the judge.
    reader.setReadBufferSize(1);
    reader.connectToHost(QHostAddress(QHostAddress::LocalHost), m_judge->serverPort());
    // Each answer writes every control character as six: about 84 KiB for 14 KiB sent.
    const QByteArray request = getRequest("/", "X-Fill: " + QByteArray(14 * 1024, '\x01') + "\r\n");
    for (int i = 0; i < 300; ++i)
        reader.write(request);
    // The count of open connections is also zero before the judge has accepted this one. Waiting
    // for a first log line keeps the next wait from passing too early.
    EXPECT_TRUE(waitFor([this] { return m_log.size() > 0; }, 10s));
    EXPECT_TRUE(waitFor([this] { return m_judge->openConnections() == 0; }, 30s));
    // Fewer lines than requests shows that the judge stopped answering partway, not after working
    // through them all.
    EXPECT_LT(m_log.size(), 300);
    expectServing();
}

TEST_F(JudgeServerTest, MalformedRequestsLeaveTheJudgeServing)
{
    ConnectionLimits limits;
    // Some of the requests below never end; each of those costs a full time limit, so it is kept
    // short.
    limits.requestTime = 1s;
    start(limits);
    QByteArray tooManyHeaders;
    // These come to only 1,390 bytes, well within the size bound, so this case tries the number of
    // headers and not their size.
    for (int i = 0; i < 150; ++i)
        tooManyHeaders += "X-" + QByteArray::number(i) + ": v\r\n";
    // The two entries with NUL bytes give their length explicitly, since a QByteArray made from a
    // plain literal would stop at the first NUL. Editing their text means counting again.
    const QByteArray requests[] = {
        "\r\n\r\n",
        "GET\r\n\r\n",
        "GET /\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
        "GET / HTTP/1.1\r\n: no name\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Folded: one\r\n two\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: [not a host\r\n\r\n",
        "GET /?token=t HTTP/1.1\r\nHost: a b@c:d:e\r\n\r\n",
        "GET %zz%00 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET http://other.example/x?token=t HTTP/1.1\r\nHost: x\r\n\r\n",
        QByteArray("GET / HTTP/1.1\r\nX-Nul: a\0b\r\n\r\n", 30),
        QByteArray("\0\0\0\0GET / HTTP/1.1\r\n\r\n", 22),
        "GET / HTTP/1.1\r\nX-Control: \x01\x7f\x1b[2J\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nabc",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab",
        "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
        "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
        "GET / HTTP/1.1\r\n" + tooManyHeaders + "\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
    };
    for (const QByteArray &request : requests) {
        SCOPED_TRACE(request.toStdString());
        RawClient client;
        open(client);
        client.send(request);
        // Answered, or closed: at once or, for a request that never ends, at the time limit.
        const RawReply reply = client.nextReply();
        // No particular status is demanded for a malformed request, so other codes pass unchecked.
        // A 200 must still carry a proper echo, and silence must end in a close.
        if (reply.status == 0) {
            EXPECT_TRUE(client.waitForClose());
        } else if (reply.status == 200) {
            EXPECT_TRUE(reply.json().contains(u"headers"_s)) << reply.body.toStdString();
        }
        // Checked after each request, so that a judge that stopped serving is blamed on the
        // request that caused it.
        expectServing();
    }
}

TEST_F(JudgeServerTest, AnIpv6PeerIsWrittenWithoutBrackets)
{
    // start() is not used because it listens on IPv4 and treats a failed listen as an error, while
    // a machine without IPv6 should skip. The null log callback also shows that a judge runs
    // without one.
    m_judge = std::make_unique<JudgeServer>(nullptr);
    if (!m_judge->listen(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        GTEST_SKIP() << "no ::1 here: " << m_judge->errorString().toStdString();
    RawClient client;
    ASSERT_TRUE(client.open(QHostAddress(QHostAddress::LocalHostIPv6), m_judge->serverPort()));
    const RawReply reply = client.exchange(getRequest("/"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json().value(u"remote"_s).toString(), u"::1"_s);
}

TEST(JudgePeerText, IsPlainTextWithMappedIpv4AsIpv4)
{
    const std::pair<QString, QString> cases[] = {
        { u"127.0.0.1"_s, u"127.0.0.1"_s },
        { u"::ffff:10.1.2.3"_s, u"10.1.2.3"_s },
        { u"::1"_s, u"::1"_s },
        { u"2001:db8::1"_s, u"2001:db8::1"_s },
        { u"::10.1.2.3"_s, u"::10.1.2.3"_s },
    };
    for (const auto &[address, text] : cases)
        EXPECT_EQ(peerText(QHostAddress(address)), text) << address.toStdString();
}

} // namespace
