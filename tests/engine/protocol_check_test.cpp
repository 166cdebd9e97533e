// Whole checks against real proxy daemons and scripted servers on loopback: which protocols a
// proxy speaks, and why a check that found none ended as it did.

#include "engine/check_run.h"
#include "list_run.h"
#include "lists/archive_cells.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "local_servers.h"
#include "server_under_test.h"
#include "tls_page_server.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

#include <memory>
#include <optional>
#include <ostream>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Names a kind of server instead of holding one, so the parameter tables can be built without
// starting anything; serverFor starts the server inside the test.
enum class Subject {
    Tinyproxy,
    Squid,
    Privoxy,
    Microsocks,
    Dante,
    RefusedPort,
    SilentPort,
    Status502,
    Status403,
    NotAProxy,
    SocksHalfReply,
    SocksUnofferedMethod,
    SocksNoAcceptableMethod,
    SocksReject,
};

// Passing false for socks4 switches the 4a variant off too, which leaves SOCKS5 alone.
SocksScript socksScript(SocksMode mode, bool socks4 = true)
{
    SocksScript script;
    script.mode = mode;
    script.socks4 = socks4;
    script.socks4a = socks4;
    return script;
}

// Only Squid and Microsocks are given the required login, and only Squid the connectPort. A case
// that sets a login for another subject would run against a server that does not ask for one.
ServerUnderTest serverFor(Subject subject, const Login &required, int connectPort)
{
    using S = ServerUnderTest;
    switch (subject) {
    case Subject::Tinyproxy:
        return S::tinyproxy();
    case Subject::Squid:
        return S::daemon(std::make_unique<Squid>(connectPort, required));
    case Subject::Privoxy:
        return S::daemon(std::make_unique<Privoxy>());
    case Subject::Microsocks:
        return S::daemon(std::make_unique<Microsocks>(required));
    case Subject::Dante:
        return S::daemon(std::make_unique<Dante>());
    case Subject::RefusedPort:
        return S::refused();
    case Subject::SilentPort:
        return S::scripted(ProxyMode::Silent);
    case Subject::Status502:
        return S::scripted(ProxyMode::Status502);
    case Subject::Status403:
        return S::scripted(ProxyMode::Status403);
    case Subject::NotAProxy:
        return S::scripted(ProxyMode::Garbage);
    // Both speak SOCKS5 only, so that what they do wrong decides the check.
    case Subject::SocksHalfReply:
        return S::socks(socksScript(SocksMode::HalfReply, false));
    case Subject::SocksUnofferedMethod:
        return S::socks(socksScript(SocksMode::UnofferedMethod, false));
    // This case and the next keep the default, so SOCKS4 and 4a stay on beside SOCKS5.
    case Subject::SocksNoAcceptableMethod:
        return S::socks(socksScript(SocksMode::NoAcceptableMethod));
    case Subject::SocksReject:
        return S::socks(socksScript(SocksMode::Reject));
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point out a new Subject that was forgotten here.
    return S::refused();
}

// The password holds a colon: where a login is written as user:password, only a split at the first
// colon gives these two parts back.
const Login kLogin { u"alice"_s, u"se:cret"_s };
// Same user as kLogin, so the wrong-login cases differ from the working ones in the password
// alone.
const Login kWrongLogin { u"alice"_s, u"wrong"_s };

using P = Protocol;

// required is the login the server asks for, sent the one the table row carries. The last two
// members have defaults, so a case names them only when it needs another certificate or expects an
// HTTP status.
struct StatusCase {
    const char *name;
    Subject subject;
    Login required;
    Login sent;
    CheckStatus status;
    ProtocolSet works;
    TlsCertificate certificate = TlsCertificate::Matching;
    // 0 means that the HTTP status is not compared, as for a failure that came over SOCKS.
    int httpStatus = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const StatusCase &c, std::ostream *out)
{
    *out << c.name;
}

// A run over one proxy with every protocol on, against loopback pages only.
class ProtocolCheck {
public:
    explicit ProtocolCheck(TlsCertificate certificate = TlsCertificate::Matching) : tls(certificate)
    {
        setup.locationSource
            = LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } };
    }

    // The result is a copy, so a test can change single values, such as protocols, before it
    // starts the run.
    RunConfig config(std::chrono::milliseconds timeout = 5s) const
    {
        RunConfig config;
        config.threadCount = 4;
        config.timeout = timeout;
        config.testUrl = u"http://%1/Korvex.html"_s.arg(page.hostPort());
        config.httpsTestServer = tls.hostPort();
        config.caFile = TlsPageServer::caFile();
        return config;
    }

    // The line form follows from what is given: any scheme makes it Url, a login without a scheme
    // makes it LoginFirst, and neither leaves the default. So add(port, kLogin) gives LoginFirst,
    // and a scheme of socks5 with no login gives Url.
    void add(int port, const Login &login = {}, const QString &scheme = {})
    {
        ProxyRecord record(u"127.0.0.1"_s, QString::number(port));
        ProxyDeclaration declared;
        declared.scheme = scheme;
        if (!scheme.isEmpty())
            declared.form = LineForm::Url;
        if (!login.empty()) {
            declared.login = ProxyLogin { login.user, login.password };
            declared.form = scheme.isEmpty() ? LineForm::LoginFirst : LineForm::Url;
        }
        record.setDeclaration(std::move(declared));
        // The elements of a braced list can only be copied from, so the record is moved in with
        // push_back instead.
        std::vector<ProxyRecord> records;
        records.push_back(std::move(record));
        table.appendRecords(std::move(records));
    }

    bool runToEnd(const RunConfig &config) { return runList(table, config, setup).ended(); }

    const CheckResult &result(int row = 0) const { return table.record(row)->result(); }

    TestPageServer page;
    TlsPageServer tls;
    ProxyList table;
    RunSetup setup;
};

class StatusTest : public ::testing::TestWithParam<StatusCase> { };

TEST_P(StatusTest, ACheckFindsWhatTheProxySpeaksOrWhyItFailed)
{
    const StatusCase &c = GetParam();
    ProtocolCheck check(c.certificate);
    ASSERT_TRUE(check.tls.ok()) << check.tls.error().toStdString();
    const ServerUnderTest server = serverFor(c.subject, c.required, check.tls.port());
    if (const QString reason = server.skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();

    check.add(server.port(), c.sent);
    ASSERT_TRUE(check.runToEnd(check.config()));
    const CheckResult &result = check.result();
    EXPECT_EQ(statusCode(result.status), statusCode(c.status)) << statusText(result).toStdString();
    EXPECT_EQ(protocolNames(result.protocols), protocolNames(c.works));
    if (c.httpStatus != 0) {
        EXPECT_EQ(result.httpStatus, c.httpStatus);
    }
    for (const Protocol protocol : kAllProtocols)
        EXPECT_EQ(result.protocolMs[size_t(protocol)].has_value(), c.works.contains(protocol));
    // The delay column keeps its meaning: a reply came back, over HTTP or a protocol that works.
    if (!c.works.isEmpty()) {
        EXPECT_TRUE(result.delayMs.has_value());
    }
    // Whatever the outcome, a login is given to the proxy only.
    for (const SeenRequest &request : check.page.requests().all())
        EXPECT_EQ(request.head.find("Proxy-Authorization"), std::string::npos);
    for (const SeenRequest &request : check.tls.requests().all())
        EXPECT_EQ(request.head.find("Proxy-Authorization"), std::string::npos);
}

using S = CheckStatus;
constexpr auto kWrongName = TlsCertificate::WrongName;
const ProtocolSet kNone {};
const ProtocolSet kHttpAndHttps { P::Http, P::Https };

// Each case's name becomes part of the test name, so it must be unique within the suite and hold
// only letters, digits and underscores. In the last case Squid merely carries the tunnel; the
// certificate is rejected at the run's end of it, so Https drops out while Http still makes the
// proxy count as Works.
INSTANTIATE_TEST_SUITE_P(Daemons, StatusTest,
    ::testing::Values(
        StatusCase { "tinyproxy", Subject::Tinyproxy, {}, {}, S::Works, kHttpAndHttps },
        StatusCase { "squid", Subject::Squid, {}, {}, S::Works, kHttpAndHttps },
        StatusCase { "privoxy", Subject::Privoxy, {}, {}, S::Works, kHttpAndHttps },
        StatusCase { "microsocks", Subject::Microsocks, {}, {}, S::Works, { P::Socks5 } },
        StatusCase { "dante", Subject::Dante, {}, {}, S::Works, { P::Socks4, P::Socks5 } },
        StatusCase { "squid_login_not_given", Subject::Squid, kLogin, {}, S::AuthRequired, kNone,
            TlsCertificate::Matching, 407 },
        StatusCase { "squid_login", Subject::Squid, kLogin, kLogin, S::Works, kHttpAndHttps },
        StatusCase { "squid_wrong_login", Subject::Squid, kLogin, kWrongLogin, S::AuthFailed, kNone,
            TlsCertificate::Matching, 407 },
        StatusCase {
            "microsocks_login_not_given", Subject::Microsocks, kLogin, {}, S::AuthRequired, kNone },
        StatusCase {
            "microsocks_login", Subject::Microsocks, kLogin, kLogin, S::Works, { P::Socks5 } },
        StatusCase { "microsocks_wrong_login", Subject::Microsocks, kLogin, kWrongLogin,
            S::AuthFailed, kNone },
        StatusCase { "squid_tunnel_to_a_wrong_certificate", Subject::Squid, {}, {}, S::Works,
            { P::Http }, kWrongName }),
    [](const auto &info) { return std::string(info.param.name); });

// A 502 has a status of its own, BadGateway, which a SOCKS failure reply shares, while a 403 ends
// as the general HttpError and httpStatus tells which error it was. A SOCKS server that accepts no
// offered method counts as wanting a login.
INSTANTIATE_TEST_SUITE_P(Scripted, StatusTest,
    ::testing::Values(StatusCase { "refused", Subject::RefusedPort, {}, {}, S::Refused, kNone },
        StatusCase { "silent", Subject::SilentPort, {}, {}, S::Timeout, kNone },
        StatusCase { "bad_gateway", Subject::Status502, {}, {}, S::BadGateway, kNone,
            TlsCertificate::Matching, 502 },
        StatusCase { "forbidden", Subject::Status403, {}, {}, S::HttpError, kNone,
            TlsCertificate::Matching, 403 },
        StatusCase { "not_a_proxy", Subject::NotAProxy, {}, {}, S::NotProxy, kNone },
        // A SOCKS5 server that stalls in its reply, or picks a method it was not offered (and
        // closes at the empty login libcurl then sends), speaks no protocol as it should.
        StatusCase { "socks_half_reply", Subject::SocksHalfReply, {}, {}, S::NotProxy, kNone },
        StatusCase { "socks_unoffered_login_method", Subject::SocksUnofferedMethod, {}, {},
            S::NotProxy, kNone },
        StatusCase { "socks_no_acceptable_method", Subject::SocksNoAcceptableMethod, {}, {},
            S::AuthRequired, kNone },
        StatusCase { "socks_failure_reply", Subject::SocksReject, {}, {}, S::BadGateway, kNone }),
    [](const auto &info) { return std::string(info.param.name); });

// A dead proxy costs one time-out for all its protocols: every attempt is under way at once.
TEST(ProtocolCheckTest, ASilentProxyIsTriedForEveryProtocolAtOnce)
{
    ProtocolCheck check;
    ScriptedProxy silent({ ProxyMode::Silent });
    check.add(silent.port());
    RunControl control;
    check.setup.control = &control;
    bool everyProtocolAtOnce = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (silent.connectionCount() == 4) {
            everyProtocolAtOnce = true;
            control.abort();
        }
    });
    watch.start(10ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(check.runToEnd(check.config(30s)));
    EXPECT_TRUE(everyProtocolAtOnce);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// An HTTP proxy waits silently for a request line after a SOCKS greeting; once HTTP has
// answered, the unanswered greetings do not hold the check until the time-out.
TEST(ProtocolCheckTest, UnansweredGreetingsOfAnHttpProxyEndTheCheckBeforeTheTimeOut)
{
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    ProtocolCheck check;
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    check.add(tinyproxy.port());
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(check.runToEnd(check.config(60s)));
    // A check held up by an unanswered greeting would last the full 60 s. Half of that tells the
    // two outcomes apart and leaves ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    EXPECT_EQ(check.result().status, CheckStatus::Works);
}

// A SOCKS server answers the SOCKS5 greeting at once but grants only once it has reached the
// target: a slow grant is no protocol left unspoken, also for SOCKS4, which has no greeting.
TEST(ProtocolCheckTest, ASocksServerSlowToGrantKeepsItsProtocolsBesideHttp)
{
    ProtocolCheck check;
    SocksScript script;
    script.answersHttp = true;
    script.grantDelay = 800ms;
    ScriptedSocksProxy proxy(script);
    ASSERT_TRUE(proxy.ok());
    check.add(proxy.port());
    ASSERT_TRUE(check.runToEnd(check.config(10s)));
    EXPECT_EQ(check.result().status, CheckStatus::Works);
    EXPECT_EQ(protocolNames(check.result().protocols), u"http,socks4,socks5"_s);
}

// A declared scheme limits the check to that kind of proxy; outside the run's protocols it is
// still tried for its own.
TEST(ProtocolCheckTest, ADeclaredSchemeLimitsTheProtocolsTried)
{
    struct Case {
        const char *scheme;
        ProtocolSet runProtocols;
        int connections;
        ProtocolSet works;
    };
    const Case cases[] = {
        { "socks5", ProtocolSet::all(), 1, { P::Socks5 } },
        { "socks5h", { P::Http }, 1, { P::Socks5 } },
        { "socks4a", ProtocolSet::all(), 1, { P::Socks4 } },
        // A port that drops both plain requests is looked at once more, for a TLS proxy.
        { "https", ProtocolSet::all(), 3, {} },
        { "", { P::Socks4, P::Socks5 }, 2, { P::Socks4, P::Socks5 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme);
        ProtocolCheck check;
        ScriptedSocksProxy socks;
        ASSERT_TRUE(socks.ok());
        check.add(socks.port(), {}, QString::fromLatin1(c.scheme));
        RunConfig config = check.config();
        config.protocols = c.runProtocols;
        ASSERT_TRUE(check.runToEnd(config));
        EXPECT_EQ(socks.connectionCount(), c.connections);
        EXPECT_EQ(protocolNames(check.result().protocols), protocolNames(c.works));
    }
}

// Cells that cannot name a proxy end as invalid without a packet sent.
TEST(ProtocolCheckTest, CellsThatNameNoProxyAreInvalid)
{
    ProtocolCheck check;
    const QString cells[][2] = { { u"127.1"_s, u"8080"_s }, { u"127.0.0.1"_s, u"0"_s },
        { u"127.0.0.1"_s, u"65536"_s }, { u"bad host"_s, u"80"_s } };
    for (const auto &[address, port] : cells)
        check.table.appendProxy(address, port);
    ASSERT_TRUE(check.runToEnd(check.config()));
    for (int row = 0; row < check.table.count(); ++row) {
        EXPECT_EQ(check.result(row).status, CheckStatus::Invalid) << row;
        EXPECT_EQ(archiveCell(check.table[row], CellDelay), timeoutText());
        EXPECT_EQ(statusText(check.table[row].result()), u"地址无效"_s);
    }
}

// What a run will not start with: each value would change what the probes ask for, or of whom.
TEST(ProtocolCheckTest, ATestUrlOrHttpsServerThatIsNotOneStartsNoRun)
{
    ProtocolCheck check;
    check.table.appendProxy(u"127.0.0.1"_s, u"8080"_s);
    const auto withUrl = [&](const QString &url) {
        RunConfig config = check.config();
        config.testUrl = url;
        return config;
    };
    const auto withHttps = [&](const QString &server) {
        RunConfig config = check.config();
        config.httpsTestServer = server;
        return config;
    };
    RunConfig noCa = check.config();
    noCa.caFile = u"/nonexistent/ca.pem"_s;
    const std::pair<RunConfig, NoticeCode> refused[] = {
        { withUrl(u"ftp://127.0.0.1/"_s), NoticeCode::BadTestUrl },
        { withUrl(u"http://u:p@127.0.0.1/"_s), NoticeCode::BadTestUrl },
        { withUrl(u"http://127.0.0.1/a b"_s), NoticeCode::BadTestUrl },
        { withUrl(u"http://a_b.example/"_s), NoticeCode::BadTestUrl },
        { withUrl(u"http://127.0.0.1/#x"_s), NoticeCode::BadTestUrl },
        { withHttps(u"127.0.0.1/x"_s), NoticeCode::BadHttpsTestServer },
        { withHttps(u"127.0.0.1:443\r\nX: 1"_s), NoticeCode::BadHttpsTestServer },
        { noCa, NoticeCode::UnreadableCaFile },
    };
    for (const auto &[config, code] : refused) {
        const ListRun run = runList(check.table, config, check.setup);
        EXPECT_FALSE(run.end.started)
            << config.testUrl.toStdString() << " " << config.httpsTestServer.toStdString();
        ASSERT_EQ(run.notices.size(), 1u);
        EXPECT_EQ(run.notices.front().code, code);
    }
}

} // namespace

// A proxy that checks logins may keep one check's outcome for a user and hand it to another check
// of the same user asked at the same time (squid does, while its helper is still answering), so
// the checks of one proxy with different logins never overlap: the wrong password is refused and
// the right one works in every run, whatever the order in which the checks meet.
struct LoginListCase {
    const char *name;
    Subject subject;
    QString scheme;
    QString extraConfig;
    ProtocolSet works;
    std::chrono::milliseconds pause {};
};

void PrintTo(const LoginListCase &c, std::ostream *out)
{
    *out << c.name;
}

class LoginListTest : public ::testing::TestWithParam<LoginListCase> { };

TEST_P(LoginListTest, ALoginIsTheCheckOfItsOwnLineAlone)
{
    const LoginListCase &c = GetParam();
    const Login right { u"alice"_s, u"s3cret"_s };
    const Login wrong { u"alice"_s, u"WRONG"_s };
    ProtocolCheck check;
    ASSERT_TRUE(check.tls.ok()) << check.tls.error().toStdString();
    const ServerUnderTest server = c.subject == Subject::Squid
        ? ServerUnderTest::daemon(std::make_unique<Squid>(check.tls.port(), right, c.extraConfig))
        : serverFor(c.subject, right, check.tls.port());
    if (const QString reason = server.skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    // The right login in each of the three forms, the wrong one, and none.
    const struct {
        Login login;
        LineForm form;
        CheckStatus status;
    } lines[] = { { right, LineForm::Url, CheckStatus::Works },
        { right, LineForm::LoginFirst, CheckStatus::Works },
        { right, LineForm::LoginLast, CheckStatus::Works },
        { wrong, LineForm::Url, CheckStatus::AuthFailed },
        { {}, LineForm::Plain, CheckStatus::AuthRequired } };
    std::vector<ProxyRecord> records;
    for (const auto &line : lines) {
        ProxyRecord record(u"127.0.0.1"_s, QString::number(server.port()));
        ProxyDeclaration declared;
        declared.form = line.form;
        if (line.form == LineForm::Url)
            declared.scheme = c.scheme;
        if (!line.login.empty())
            declared.login = ProxyLogin { line.login.user, line.login.password };
        record.setDeclaration(std::move(declared));
        records.push_back(std::move(record));
    }
    check.table.appendRecords(std::move(records));
    RunConfig config = check.config(3s);
    config.threadCount = 50;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        std::this_thread::sleep_for(c.pause);
        ASSERT_TRUE(check.runToEnd(config));
        for (int row = 0; row < int(std::size(lines)); ++row) {
            const CheckResult &result = check.result(row);
            EXPECT_EQ(statusCode(result.status), statusCode(lines[row].status))
                << "row " << row << ": " << statusText(result).toStdString();
            const ProtocolSet works = lines[row].status == CheckStatus::Works ? c.works : kNone;
            EXPECT_EQ(protocolNames(result.protocols), protocolNames(works)) << "row " << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Daemons, LoginListTest,
    ::testing::Values(
        // Squid forgets a checked login after a second, so that each run's checks meet at its
        // helper.
        LoginListCase { "squid", Subject::Squid, u"http"_s,
            u"auth_param basic credentialsttl 1 second"_s, kHttpAndHttps, 1100ms },
        LoginListCase { "microsocks", Subject::Microsocks, u"socks5"_s, {}, { P::Socks5 } }),
    [](const auto &info) { return std::string(info.param.name); });
