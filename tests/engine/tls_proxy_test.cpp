// Proxies whose own port speaks TLS, checked against a TLS front of the test's own before
// tinyproxy: declared as such, reached over TLS and verified; met by a plain check, named.

#include "engine/check_run.h"
#include "list_run.h"
#include "lists/proxy_list.h"
#include "lists/record_codes.h"
#include "lists/text_list.h"
#include "local_servers.h"
#include "proxy_front.h"
#include "tls_page_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace korvel;
using namespace korvel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One proxy, checked with every protocol on against loopback pages only.
class TlsCheck {
public:
    TlsCheck()
    {
        setup.locationSource
            = LocationSource { {}, [](const IpAddress &) { return std::optional<Location>(); } };
    }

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

    void add(const QString &line)
    {
        std::vector<ProxyRecord> records;
        records.push_back(TextList::rowOfLine(line.toUtf8()));
        table.appendRecords(std::move(records));
    }

    bool runToEnd(const RunConfig &config) { return runList(table, config, setup).ended(); }

    const CheckResult &result() const { return table.record(0)->result(); }

    TestPageServer page;
    TlsPageServer tls;
    ProxyList table;
    RunSetup setup;
};

struct TlsCase {
    const char *name;
    // The list line, %1 standing for the port.
    const char *line;
    // The front speaks TLS with this certificate; none: the line names tinyproxy itself.
    std::optional<TlsCertificate> front;
    bool trustTestCa;
    bool insecure;
    CheckStatus status;
    ProtocolSet works;
};

void PrintTo(const TlsCase &c, std::ostream *out)
{
    *out << c.name;
}

class TlsProxyTest : public ::testing::TestWithParam<TlsCase> { };

TEST_P(TlsProxyTest, ATlsProxyIsCheckedOverTlsAndAPlainCheckNamesIt)
{
    const TlsCase &c = GetParam();
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.available());
    std::unique_ptr<ProxyFront> front;
    if (c.front) {
        front = std::make_unique<ProxyFront>(FrontScript { tinyproxy.port(), true, *c.front });
        ASSERT_TRUE(front->ok()) << front->error().toStdString();
    }
    TlsCheck check;
    ASSERT_TRUE(check.tls.ok()) << check.tls.error().toStdString();
    const int port = front ? front->port() : tinyproxy.port();
    check.add(QString::fromUtf8(c.line).arg(port));
    // Long enough that a check which waits for its time-out is seen to, unless it is meant to.
    const bool timesOut = c.status == CheckStatus::Timeout;
    RunConfig config = check.config(timesOut ? 2s : 20s);
    if (c.trustTestCa)
        config.proxyCaFile = TlsPageServer::caFile();
    config.insecureProxy = c.insecure;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(check.runToEnd(config));
    const CheckResult &result = check.result();
    EXPECT_EQ(statusCode(result.status), statusCode(c.status)) << statusText(result).toStdString();
    EXPECT_EQ(protocolNames(result.protocols), protocolNames(c.works));
    if (!timesOut) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    }
    if (c.status == CheckStatus::Works) {
        EXPECT_TRUE(result.delayMs.has_value());
    }
    // Both protocols of a declared TLS proxy went over TLS to it.
    if (front && c.status == CheckStatus::Works) {
        EXPECT_GE(front->handshakeCount(), 2);
    }
}

using S = CheckStatus;
using P = Protocol;
constexpr auto kMatching = TlsCertificate::Matching;
const ProtocolSet kHttpAndHttps { P::Http, P::Https };

INSTANTIATE_TEST_SUITE_P(Fronts, TlsProxyTest,
    ::testing::Values(TlsCase { "declared_tls", "tls://127.0.0.1:%1", kMatching, true, false,
                          S::Works, kHttpAndHttps },
        TlsCase { "declared_https_plus_tls", "https+tls://127.0.0.1:%1", kMatching, true, false,
            S::Works, kHttpAndHttps },
        // Only the system's store is trusted, which does not hold the test's CA.
        TlsCase { "untrusted_certificate", "tls://127.0.0.1:%1", kMatching, false, false,
            S::ProxyCertificate, {} },
        TlsCase { "self_signed", "tls://127.0.0.1:%1", TlsCertificate::SelfSigned, true, false,
            S::ProxyCertificate, {} },
        TlsCase { "wrong_name", "tls://127.0.0.1:%1", TlsCertificate::WrongName, true, false,
            S::ProxyCertificate, {} },
        TlsCase { "self_signed_taken_insecurely", "tls://127.0.0.1:%1", TlsCertificate::SelfSigned,
            false, true, S::Works, kHttpAndHttps },
        TlsCase {
            "plain_check_of_a_tls_port", "127.0.0.1:%1", kMatching, false, false, S::TlsProxy, {} },
        TlsCase { "http_check_of_a_tls_port", "http://127.0.0.1:%1", TlsCertificate::SelfSigned,
            false, false, S::TlsProxy, {} },
        // A plain proxy declared as TLS waits for a request line that the handshake never ends.
        TlsCase { "tls_declared_for_a_plain_proxy", "tls://127.0.0.1:%1", std::nullopt, true, false,
            S::Timeout, {} },
        // https:// keeps its meaning: an HTTP proxy for HTTPS sites.
        TlsCase { "https_is_a_plain_proxy", "https://127.0.0.1:%1", std::nullopt, true, false,
            S::Works, kHttpAndHttps }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
