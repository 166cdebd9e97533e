// The web service in process, over loopback with raw HTTP: the API's filters, orders, pages,
// formats and errors against a pool with a known history; the metrics read back with a parser
// of the exposition format; the token, login, host and origin rules.

#include "lists/statistics_json.h"
#include "pool/pool_queries.h"
#include "web/pool_snapshots.h"
#include "web/pool_view.h"
#include "web/web_access.h"
#include "web/web_server.h"

#include "../pool/pool_test_support.h"
#include "raw_client.h"
#include "wait_for.h"
#include "web_test_pool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kToken = "a-token-of-thirty-two-characters";

class WebApiTest : public PoolFixture {
protected:
    void SetUp() override { writeKnownPool(path(), kNow); }

    void start(WebSettings settings = {})
    {
        PoolError error;
        m_pool = PoolSnapshots::open(path(), std::chrono::hours(1), &error, [] { return kNow; });
        ASSERT_TRUE(m_pool) << test::described(error);
        m_server = std::make_unique<WebServer>(*m_pool, std::move(settings));
        ASSERT_TRUE(m_server->listen(QHostAddress(QHostAddress::LocalHost), 0));
    }

    RawReply get(const QByteArray &target, const QByteArray &headers = {})
    {
        return send(getRequest(target, headers));
    }
    RawReply send(const QByteArray &request)
    {
        RawClient client;
        EXPECT_TRUE(client.open(QHostAddress(QHostAddress::LocalHost), m_server->serverPort()));
        return client.exchange(request);
    }
    // The addresses of /api/proxies?query in the order given.
    QStringList addresses(const QByteArray &query)
    {
        const RawReply reply = get("/api/proxies?" + query);
        EXPECT_EQ(reply.status, 200) << query.constData() << ": " << reply.body.constData();
        QStringList found;
        for (const QJsonValue proxy : reply.json().value(u"proxies"_s).toArray())
            found.append(proxy[u"address"_s].toString());
        return found;
    }

    std::unique_ptr<PoolSnapshots> m_pool;
    std::unique_ptr<WebServer> m_server;
};

const QString p1 = u"127.0.1.1"_s, p2 = u"127.0.1.2"_s, p3 = u"127.0.1.3"_s, p4 = u"127.0.1.4"_s,
              p5 = u"127.0.1.5"_s;

TEST_F(WebApiTest, ReadsTheProxiesAndTheirFiguresAsThePoolDoes)
{
    PoolError error;
    const std::unique_ptr<PoolReader> reader = PoolReader::open(path(), &error);
    ASSERT_TRUE(reader) << test::described(error);
    const std::optional<PoolState> state = reader->state(kNow);
    ASSERT_TRUE(state);
    const std::vector<PoolEntry> expected = openPool()->entries({}, kNow);
    ASSERT_EQ(state->entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const PoolEntry &a = state->entries[i], &b = expected[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.record.address, b.record.address);
        EXPECT_EQ(a.record.port, b.record.port);
        EXPECT_EQ(a.record.declaration(), b.record.declaration());
        EXPECT_EQ(a.record.result(), b.record.result()) << a.record.address.toStdString();
        EXPECT_EQ(a.uptimeHour, b.uptimeHour);
        EXPECT_EQ(a.uptimeDay, b.uptimeDay);
        EXPECT_EQ(a.uptimeWeek, b.uptimeWeek);
        EXPECT_EQ(a.medianDelayMs, b.medianDelayMs);
        EXPECT_EQ(a.checks, b.checks);
        EXPECT_EQ(a.lastCheckedMs, b.lastCheckedMs);
    }
    EXPECT_EQ(state->checksDone, 10 + 4 + 3 + 2);
    EXPECT_EQ(state->sources.size(), 2u);
}

TEST_F(WebApiTest, TheFileIsOpenedForReadingOnly)
{
    QFile::setPermissions(path(), QFileDevice::ReadOwner);
    PoolError error;
    const std::unique_ptr<PoolReader> reader = PoolReader::open(path(), &error);
    ASSERT_TRUE(reader) << test::described(error);
    ASSERT_TRUE(reader->state(kNow));
    QFile bogus(m_dir.filePath(u"not-a-pool.sqlite"_s));
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("SQLite format 3");
    bogus.close();
    EXPECT_FALSE(PoolReader::open(bogus.fileName(), &error));
    EXPECT_FALSE(PoolReader::open(m_dir.filePath(u"missing.sqlite"_s), &error));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"missing.sqlite"_s)));
}

TEST_F(WebApiTest, FollowsAWatchWritingThePool)
{
    PoolError error;
    const std::unique_ptr<PoolSnapshots> snapshots
        = PoolSnapshots::open(path(), std::chrono::milliseconds(50), &error, [] { return kNow; });
    ASSERT_TRUE(snapshots) << test::described(error);
    const std::shared_ptr<const PoolView> before = snapshots->current();
    openPool()->addProxies({ ProxyRecord(u"127.0.1.6"_s, u"8080"_s) }, u"lists/c.txt"_s, kNow);
    EXPECT_TRUE(
        waitFor([&] { return snapshots->current()->find(u"127.0.1.6"_s, u"8080"_s) != nullptr; },
            std::chrono::seconds(10)));
    // A request that holds the old view keeps it whole.
    EXPECT_EQ(before->state().entries.size(), 5u);
    EXPECT_EQ(before->find(u"127.0.1.6"_s, u"8080"_s), nullptr);
}

TEST_F(WebApiTest, FiltersChooseTheProxies)
{
    start();
    const struct {
        QByteArray query;
        QStringList expected;
    } cases[] = {
        { "", { p5, p1, p2, p3, p4 } },
        { "protocol=socks5", { p5, p1 } },
        { "protocol=https", { p5 } },
        { "anonymity=transparent", { p2 } },
        { "anonymity=elite", { p1 } },
        { "country=US", { p2, p3 } },
        { "min_uptime=50", { p5, p1, p2 } },
        { "min_uptime=100", { p5, p1 } },
        { "max_delay=100", { p5, p1 } },
        { "working=true", { p5, p1, p2 } },
        { "working=1", { p5, p1, p2 } },
        { "working=false", { p3, p4 } },
        { "status=failed", { p3 } },
        { "status=not_checked", { p4 } },
        { "text=127.0.1.3", { p3 } },
        { "protocol=socks5&country=FR", { p5 } },
        { "country=%E4%B8%AD%E5%9B%BD", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(addresses(c.query), c.expected) << c.query.constData();
}

TEST_F(WebApiTest, SortsAndPages)
{
    start();
    const struct {
        QByteArray query;
        QStringList expected;
    } cases[] = {
        { "sort=delay", { p5, p1, p2, p3, p4 } },
        { "sort=-delay", { p3, p4, p2, p1, p5 } },
        { "sort=address", { p1, p2, p3, p4, p5 } },
        { "sort=-address", { p5, p4, p3, p2, p1 } },
        { "sort=port", { p3, p5, p2, p4, p1 } },
        { "sort=checks", { p4, p5, p3, p2, p1 } },
        { "sort=-best", { p4, p3, p2, p1, p5 } },
        { "sort=uptime", { p3, p2, p5, p1, p4 } },
        { "sort=-uptime", { p4, p5, p1, p2, p3 } },
        { "sort=address&offset=1&limit=2", { p2, p3 } },
        { "sort=address&offset=4", { p5 } },
        { "offset=9", {} },
        { "limit=0", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(addresses(c.query), c.expected) << c.query.constData();
    const RawReply page = get("/api/proxies?limit=2&offset=1&protocol=socks5");
    EXPECT_EQ(page.json().value(u"total"_s).toInt(), 2);
    EXPECT_EQ(page.header("X-Total-Count"), "2");
}

TEST_F(WebApiTest, WritesEachFormatWithoutLogins)
{
    start();
    const RawReply text = get("/api/proxies?format=txt&sort=address");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body,
        "127.0.1.1:8080\r\n127.0.1.2:3128\r\n127.0.1.3:1080\r\n127.0.1.4:8000\r\n"
        "socks5://127.0.1.5:1081\r\n");
    const RawReply csv = get("/api/proxies?format=csv&protocol=https");
    const QList<QByteArray> lines = csv.body.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("address,port,")) << lines[0].constData();
    EXPECT_TRUE(lines[0].contains(",uptime_day,")) << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith("127.0.1.5,1081,FR,")) << lines[1].constData();
    EXPECT_FALSE(csv.body.contains("secret"));
    EXPECT_FALSE(lines[1].contains("user"));
    const QJsonObject json = get("/api/proxies?protocol=https").json();
    const QJsonObject proxy = json[u"proxies"_s][0].toObject();
    EXPECT_EQ(proxy[u"uptime_day"_s].toDouble(), 100.0);
    EXPECT_EQ(proxy[u"median_delay_ms"_s].toInt(), 50);
    EXPECT_EQ(proxy[u"checks"_s].toInt(), 2);
    EXPECT_EQ(proxy[u"scheme"_s].toString(), u"socks5"_s);
    EXPECT_EQ(proxy[u"user"_s].toString(), QString());
    EXPECT_EQ(proxy[u"password"_s].toString(), QString());
}

TEST_F(WebApiTest, RefusesUnknownAndBadParametersWithACode)
{
    start();
    const struct {
        QByteArray target;
        int status;
        const char *code;
    } cases[] = {
        { "/api/proxies?colour=red", 400, "bad_parameter" },
        { "/api/proxies?protocol=ftp", 400, "bad_parameter" },
        { "/api/proxies?anonymity=unknown", 400, "bad_parameter" },
        { "/api/proxies?min_uptime=101", 400, "bad_parameter" },
        { "/api/proxies?max_delay=fast", 400, "bad_parameter" },
        { "/api/proxies?limit=100001", 400, "bad_parameter" },
        { "/api/proxies?offset=-1", 400, "bad_parameter" },
        { "/api/proxies?sort=colour", 400, "bad_parameter" },
        { "/api/proxies?format=xml", 400, "bad_parameter" },
        { "/api/proxies?working=maybe", 400, "bad_parameter" },
        { "/api/proxies?limit=1&limit=2", 400, "bad_parameter" },
        { "/api/random?sort=delay", 400, "bad_parameter" },
        { "/api/random?format=csv", 400, "bad_parameter" },
        { "/api/stats?limit=5", 400, "bad_parameter" },
        { "/api/sources?x=1", 400, "unknown_parameter" },
        { "/metrics?x=1", 400, "unknown_parameter" },
        { "/api/proxies/127.0.1.9:80", 404, "not_found" },
        { "/api/proxies/nonsense", 400, "bad_proxy" },
        { "/api/nothing", 404, "not_found" },
        { "/nothing", 404, "not_found" },
        { "/api/random?country=XX", 404, "no_proxy" },
    };
    for (const auto &c : cases) {
        const RawReply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target.constData();
        const QJsonObject error = reply.json().value(u"error"_s).toObject();
        EXPECT_EQ(error.value(u"code"_s).toString(), QLatin1StringView(c.code))
            << c.target.constData();
        EXPECT_FALSE(error.value(u"message"_s).toString().isEmpty()) << c.target.constData();
    }
    for (const QByteArray method : { "POST", "PUT", "DELETE", "PATCH" }) {
        const RawReply reply = send(
            method + " /api/proxies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(reply.status, 405) << method.constData();
    }
}

TEST_F(WebApiTest, RandomPicksWorkingProxiesByTheirUptime)
{
    start();
    const std::shared_ptr<const PoolView> view = m_pool->current();
    std::map<QString, int> picks;
    constexpr int kDraws = 2500;
    for (int i = 0; i < kDraws; ++i)
        ++picks[view->random({}, (i + 0.5) / kDraws)->record.address];
    // Weights 1, 1 and 0.5: the day's uptime of the three that work.
    EXPECT_EQ(picks, (std::map<QString, int> { { p1, 1000 }, { p5, 1000 }, { p2, 500 } }));
    ProxyQuery socks;
    socks.filter.protocol = Protocol::Socks5;
    for (const double draw : { 0.0, 0.3, 0.6, 0.99 }) {
        const QString address = view->random(socks, draw)->record.address;
        EXPECT_TRUE(address == p1 || address == p5) << address.toStdString();
    }
    const RawReply text = get("/api/random?format=txt&country=US");
    EXPECT_EQ(text.body, "127.0.1.2:3128\r\n");
    EXPECT_EQ(get("/api/random?anonymity=anonymous").json()[u"address"_s].toString(), p5);
}

TEST_F(WebApiTest, OneProxyWithItsLastChecksAndItsUptimeByHour)
{
    start();
    const QJsonObject detail = get("/api/proxies/127.0.1.2:3128").json();
    EXPECT_EQ(detail[u"proxy"_s][u"address"_s].toString(), p2);
    const QJsonArray checks = detail[u"checks"_s].toArray();
    ASSERT_EQ(checks.size(), 4);
    const QStringList expected { u"works"_s, u"timeout"_s, u"timeout"_s, u"works"_s };
    for (qsizetype i = 0; i < checks.size(); ++i)
        EXPECT_EQ(checks[i][u"status"_s].toString(), expected[i]) << i;
    EXPECT_GT(checks[0][u"at"_s].toString(), checks[1][u"at"_s].toString());
    int counted = 0, worked = 0;
    QString previous;
    for (const QJsonValue hour : detail[u"uptime_by_hour"_s].toArray()) {
        EXPECT_GT(hour[u"from"_s].toString(), previous);
        previous = hour[u"from"_s].toString();
        counted += hour[u"checks"_s].toInt();
        worked += hour[u"worked"_s].toInt();
    }
    EXPECT_EQ(counted, 4);
    EXPECT_EQ(worked, 2);
    EXPECT_EQ(get("/api/proxies/127.0.1.4:8000").json()[u"checks"_s].toArray().size(), 0);
}

TEST_F(WebApiTest, StatsAreTheSummaryOfTheProxiesShown)
{
    start();
    const std::vector<PoolEntry> entries = openPool()->entries({}, kNow);
    StatisticsCounter counter;
    for (const PoolEntry &entry : entries) {
        if (entry.record.result().location.country == u"US")
            counter.add(entry.record);
    }
    QJsonObject stats = get("/api/stats?country=US").json();
    const QJsonObject counts = stats.take(u"counts"_s).toObject();
    stats.remove(u"read_at"_s);
    EXPECT_EQ(stats, statisticsJson(counter.result()));
    EXPECT_EQ(counts,
        (QJsonObject { { u"total"_s, 5 }, { u"works"_s, 3 }, { u"failed"_s, 1 },
            { u"untested"_s, 1 }, { u"shown"_s, 2 } }));
    const QJsonArray sources = get("/api/sources").json()[u"sources"_s].toArray();
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[1][u"source"_s].toString(), u"https://lists.test/b.txt"_s);
}

// The text exposition format, read strictly: every sample belongs to a family declared
// before it, names and labels are well formed, values are numbers, and histograms add up.
struct Exposition {
    std::map<QString, QString> types;
    std::map<QString, double> samples;
    QString problem;
};

Exposition parseExposition(const QByteArray &text)
{
    Exposition out;
    static const QRegularExpression kComment(u"^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)$"_s);
    static const QRegularExpression kSample(
        u"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{((?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|\\\\[\\\\\"n]"
        u")*\",?)*)\\})? "
        u"([-+]?(?:[0-9.]+(?:[eE][-+]?[0-9]+)?|\\+Inf|-Inf|NaN))$"_s);
    if (!text.endsWith('\n'))
        out.problem = u"no line end at the end"_s;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString l = QString::fromUtf8(line);
        if (l.startsWith(u'#')) {
            const QRegularExpressionMatch m = kComment.match(l);
            if (!m.hasMatch()) {
                out.problem = u"bad comment: "_s + l;
                continue;
            }
            if (m.captured(1) == u"TYPE")
                out.types[m.captured(2)] = m.captured(3);
            continue;
        }
        const QRegularExpressionMatch m = kSample.match(l);
        if (!m.hasMatch()) {
            out.problem = u"bad sample: "_s + l;
            continue;
        }
        QString family = m.captured(1);
        for (const QString &suffix : { u"_bucket"_s, u"_sum"_s, u"_count"_s }) {
            if (!out.types.count(family) && family.endsWith(suffix))
                family.chop(suffix.size());
        }
        if (!out.types.count(family))
            out.problem = u"sample before its TYPE: "_s + l;
        const QString key
            = m.captured(1) + (m.captured(3).isEmpty() ? QString() : u'{' + m.captured(3) + u'}');
        if (out.samples.count(key))
            out.problem = u"sample twice: "_s + l;
        out.samples[key] = m.captured(4).toDouble();
    }
    return out;
}

TEST_F(WebApiTest, MetricsAreValidExpositionWithThePoolsFigures)
{
    start();
    get("/api/proxies");
    const RawReply reply = get("/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.header("Content-Type").startsWith("text/plain; version=0.0.4"));
    const Exposition e = parseExposition(reply.body);
    EXPECT_TRUE(e.problem.isEmpty()) << e.problem.toStdString();
    const std::map<QString, double> expected {
        { u"korvel_pool_proxies{status=\"works\"}"_s, 3 },
        { u"korvel_pool_proxies{status=\"timeout\"}"_s, 1 },
        { u"korvel_pool_proxies{status=\"not_checked\"}"_s, 1 },
        { u"korvel_pool_working_proxies_by_protocol{protocol=\"socks5\"}"_s, 2 },
        { u"korvel_pool_working_proxies_by_protocol{protocol=\"http\"}"_s, 1 },
        { u"korvel_pool_working_proxies{vantage=\"local\"}"_s, 3 },
        { u"korvel_pool_checks_total"_s, 19 },
        { u"korvel_pool_check_delay_seconds_bucket{le=\"0.05\"}"_s, 0 },
        { u"korvel_pool_check_delay_seconds_bucket{le=\"0.1\"}"_s, 2 },
        { u"korvel_pool_check_delay_seconds_bucket{le=\"0.2\"}"_s, 12 },
        { u"korvel_pool_check_delay_seconds_bucket{le=\"0.5\"}"_s, 14 },
        { u"korvel_pool_check_delay_seconds_bucket{le=\"+Inf\"}"_s, 14 },
        { u"korvel_pool_check_delay_seconds_count"_s, 14 },
        { u"korvel_pool_check_delay_seconds_sum"_s, 0.05 * 2 + 0.1 * 10 + 0.3 * 2 },
        { u"korvel_pool_sources"_s, 2 },
        { u"korvel_web_requests_total{path=\"/api/proxies\",code=\"200\"}"_s, 1 },
    };
    for (const auto &[key, value] : expected) {
        ASSERT_TRUE(e.samples.count(key)) << key.toStdString();
        EXPECT_DOUBLE_EQ(e.samples.at(key), value) << key.toStdString();
    }
    EXPECT_EQ(e.types.at(u"korvel_pool_check_delay_seconds"_s), u"histogram"_s);
    EXPECT_EQ(e.types.at(u"korvel_pool_checks_total"_s), u"counter"_s);
    // The never-checked proxy has been due since it was first seen, twelve hours ago.
    EXPECT_DOUBLE_EQ(e.samples.at(u"korvel_pool_oldest_due_check_age_seconds"_s), 12 * 3600);
    EXPECT_FALSE(reply.body.contains("key=hidden"));
    EXPECT_EQ(metricLabel(u"a\"b\\c\nd"_s), "a\\\"b\\\\c\\nd");
}

TEST_F(WebApiTest, ATokenGuardsEveryAnswerButThePagesFiles)
{
    start({ kToken, false, {}, false, {} });
    EXPECT_EQ(get("/api/proxies").status, 401);
    EXPECT_EQ(get("/metrics").status, 401);
    EXPECT_EQ(
        get("/api/proxies", "Authorization: Bearer wrong-token-of-some-length\r\n").status, 401);
    EXPECT_EQ(
        get("/api/proxies", "Authorization: Basic " + kToken.toBase64() + "\r\n").status, 401);
    EXPECT_EQ(get("/api/proxies", "Authorization: Bearer " + kToken + "\r\n").status, 200);
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(get("/app.js").status, 200);

    const auto login = [this](const QByteArray &token) {
        const QByteArray body = "token=" + QByteArray(token).toPercentEncoding();
        return send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    EXPECT_EQ(login("wrong").status, 401);
    const RawReply in = login(kToken);
    EXPECT_EQ(in.status, 303);
    const QByteArray cookie = in.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.constData();
    EXPECT_FALSE(cookie.contains(kToken));
    const QByteArray session = cookie.first(cookie.indexOf(';'));
    EXPECT_EQ(get("/api/stats", "Cookie: " + session + "\r\n").status, 200);
    EXPECT_EQ(get("/api/stats", "Cookie: korvel_session=forged\r\n").status, 401);
    EXPECT_EQ(get("/login").status, 405);
}

TEST_F(WebApiTest, LoginsShowOnlyWhenAskedForWithAToken)
{
    start({ kToken, true, {}, false, {} });
    const RawReply text
        = get("/api/proxies?format=txt&protocol=https", "Authorization: Bearer " + kToken + "\r\n");
    EXPECT_EQ(text.body, "socks5://user:secret@127.0.1.5:1081\r\n");
}

TEST_F(WebApiTest, WithoutATokenOnlyLoopbackNamesAreAnswered)
{
    start();
    for (const QByteArray host : { "127.0.0.1", "localhost:8898", "127.0.0.1:8898", "[::1]:80" })
        EXPECT_EQ(send("GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, 200)
            << host.constData();
    for (const QByteArray host :
        { "evil.example", "evil.example:8898", "127.0.0.1.evil.example", "" })
        EXPECT_EQ(send("GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\n\r\n").status, 403)
            << host.constData();
}

TEST_F(WebApiTest, CrossOriginReadsOnlyForTheOriginAllowed)
{
    start();
    EXPECT_TRUE(get("/api/stats", "Origin: https://a.example\r\n")
                    .header("Access-Control-Allow-Origin")
                    .isEmpty());
    EXPECT_EQ(send("OPTIONS /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 405);
    m_server.reset();
    start({ {}, false, "https://a.example", false, {} });
    EXPECT_EQ(
        get("/api/stats", "Origin: https://a.example\r\n").header("Access-Control-Allow-Origin"),
        "https://a.example");
    EXPECT_TRUE(get("/api/stats", "Origin: https://b.example\r\n")
                    .header("Access-Control-Allow-Origin")
                    .isEmpty());
}

TEST_F(WebApiTest, HoldsPeersToTheJudgesBounds)
{
    ConnectionLimits limits;
    limits.requestBytes = 2048;
    start({ {}, false, {}, false, limits });
    const RawReply large = get("/api/stats", "X-Filler: " + QByteArray(4096, 'a') + "\r\n");
    EXPECT_EQ(large.status, 431);
    EXPECT_EQ(get("/api/stats").status, 200);
}

TEST(WebAccess, SecretsAndHeaders)
{
    EXPECT_TRUE(sameSecret("same-secret", "same-secret"));
    EXPECT_FALSE(sameSecret("same-secret", "same-secreT"));
    EXPECT_FALSE(sameSecret("", ""));
    EXPECT_EQ(bearerToken("Bearer abc"), "abc");
    EXPECT_EQ(bearerToken("bearer  abc "), "abc");
    EXPECT_EQ(bearerToken("Basic abc"), "");
    EXPECT_EQ(cookieValue("a=1; korvel_session=xyz; b=2", "korvel_session"), "xyz");
    EXPECT_EQ(cookieValue("korvel_sessionx=1", "korvel_session"), "");
    WebSessions sessions;
    const QByteArray id = sessions.open(1000);
    EXPECT_TRUE(sessions.isValid(id, 2000));
    EXPECT_FALSE(sessions.isValid(id, 1000 + 13 * 3600 * 1000LL));
    EXPECT_FALSE(sessions.isValid(id + 'x', 2000));
}

} // namespace
