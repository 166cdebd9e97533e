// What a reply says about a proxy, how probe outcomes combine into a row's result, which protocols
// a declared proxy is tried for, and which protocol the judge is asked through.

#include "engine/check_outcome.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvel;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Ms = std::chrono::milliseconds;

ProbeOutcome outcome(CheckStatus status, std::optional<Ms> response = {}, int httpStatus = 0)
{
    return ProbeOutcome { status, httpStatus, response };
}

// Outcomes in the order HTTP, HTTPS, SOCKS4, SOCKS5.
ProbeOutcomes outcomes(std::optional<ProbeOutcome> http, std::optional<ProbeOutcome> https = {},
    std::optional<ProbeOutcome> socks4 = {}, std::optional<ProbeOutcome> socks5 = {})
{
    return { http, https, socks4, socks5 };
}

TEST(CheckOutcome, ReadsAFinalHttpStatus)
{
    struct Case {
        int status;
        bool hasLogin;
        CheckStatus expected;
    };
    const Case cases[] = {
        { 200, false, CheckStatus::Works },
        { 204, true, CheckStatus::Works },
        { 299, false, CheckStatus::Works },
        { 300, false, CheckStatus::HttpError },
        { 199, false, CheckStatus::HttpError },
        { 407, false, CheckStatus::AuthRequired },
        { 407, true, CheckStatus::AuthFailed },
        { 401, true, CheckStatus::HttpError },
        { 502, false, CheckStatus::BadGateway },
        { 503, true, CheckStatus::BadGateway },
        { 504, false, CheckStatus::BadGateway },
        { 500, false, CheckStatus::HttpError },
        { 404, false, CheckStatus::HttpError },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.hasLogin ? " with a login" : ""));
        EXPECT_EQ(statusOfReply(c.status, c.hasLogin), c.expected);
    }
}

TEST(CheckOutcome, CombinesTheProtocolsAndTheJudgeIntoOneResult)
{
    struct Case {
        const char *name;
        ProbeOutcomes probes;
        JudgeFinding finding;
        CheckStatus status;
        ProtocolSet protocols;
        std::optional<int> delayMs;
        std::optional<int> responseMs;
        int httpStatus = 0;
        // The second look found the port speaking TLS.
        bool tlsPort = false;
    };
    const ProbeOutcome works300 = outcome(CheckStatus::Works, 300ms, 200);
    const ProbeOutcome timeout = outcome(CheckStatus::Timeout);
    const ProbeOutcome refused = outcome(CheckStatus::Refused);
    const JudgeFinding foreignPage { true, false, Anonymity::Unknown, {}, {} };
    const Case cases[] = {
        { "nothing_tried", {}, {}, CheckStatus::Invalid, {}, {}, {} },
        { "http_delay_wins_over_quicker_protocols",
            outcomes(works300, std::nullopt, std::nullopt, outcome(CheckStatus::Works, 101ms)), {},
            CheckStatus::Works, { Protocol::Http, Protocol::Socks5 }, 150, 300, 200 },
        { "quickest_working_protocol_without_http",
            outcomes(timeout, outcome(CheckStatus::Works, 201ms), outcome(CheckStatus::Works, 91ms),
                timeout),
            {}, CheckStatus::Works, { Protocol::Https, Protocol::Socks4 }, 45, 91 },
        { "refused_beside_an_answer_is_not_a_proxy",
            outcomes(refused, std::nullopt, std::nullopt, timeout), {}, CheckStatus::NotProxy, {},
            {}, {} },
        { "refused_everywhere", outcomes(refused, refused, refused, refused), {},
            CheckStatus::Refused, {}, {}, {} },
        { "http_reply_timed_when_nothing_works",
            outcomes(outcome(CheckStatus::AuthRequired, 81ms, 407), timeout), {},
            CheckStatus::AuthRequired, {}, 40, 81, 407 },
        { "failed_login_ranks_above_an_http_error",
            outcomes(outcome(CheckStatus::HttpError, 50ms, 500),
                outcome(CheckStatus::AuthFailed, {}, 407)),
            {}, CheckStatus::AuthFailed, {}, 25, 50, 407 },
        { "judge_served_a_foreign_page", outcomes(works300), foreignPage,
            CheckStatus::ContentMismatch, { Protocol::Http }, 150, 300, 200 },
        { "judge_echoed", outcomes(works300), { true, true, Anonymity::Elite, u"10.0.0.9"_s, {} },
            CheckStatus::Works, { Protocol::Http }, 150, 300, 200 },
        { "foreign_page_leaves_a_failure_alone", outcomes(timeout), foreignPage,
            CheckStatus::Timeout, {}, {}, {} },
        { "tls_port_that_dropped_plain_requests", outcomes(refused, refused, timeout), {},
            CheckStatus::TlsProxy, {}, {}, {}, 0, true },
        { "tls_port_leaves_an_answer_alone",
            outcomes(outcome(CheckStatus::AuthRequired, 81ms, 407), refused), {},
            CheckStatus::AuthRequired, {}, 40, 81, 407, true },
        { "tls_port_that_works", outcomes(works300), {}, CheckStatus::Works, { Protocol::Http },
            150, 300, 200, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CheckResult result;
        result.location.country = u"kept"_s;
        combineOutcomes(c.probes, c.tlsPort, c.finding, result);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.protocols.bits(), c.protocols.bits());
        EXPECT_EQ(result.delayMs, c.delayMs);
        EXPECT_EQ(result.responseMs, c.responseMs);
        EXPECT_EQ(result.httpStatus, c.httpStatus);
        for (const Protocol protocol : kAllProtocols) {
            const std::optional<ProbeOutcome> &probe = c.probes[size_t(protocol)];
            const bool worked = probe && probe->status == CheckStatus::Works;
            EXPECT_EQ(result.protocolMs[size_t(protocol)],
                worked ? std::optional<int>(int(probe->response->count())) : std::nullopt);
        }
        EXPECT_EQ(result.anonymity, c.finding.anonymity);
        EXPECT_EQ(result.exitIp, c.finding.exitIp);
        EXPECT_EQ(result.location.country, u"kept"_s);
    }
}

TEST(CheckOutcome, TriesAgainWhatMayHaveBeenAPassingFault)
{
    struct Case {
        CheckStatus status;
        bool reset;
        bool again;
    };
    const Case cases[] = {
        { CheckStatus::Timeout, false, true },
        { CheckStatus::Refused, true, true },
        { CheckStatus::Refused, false, false },
        { CheckStatus::NotProxy, true, false },
        { CheckStatus::Works, true, false },
        { CheckStatus::BadGateway, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        CheckResult result;
        result.status = c.status;
        EXPECT_EQ(mayHaveBeenPassing(result, c.reset), c.again);
    }
}

TEST(CheckOutcome, TriesTheRunsProtocolsThatTheDeclaredKindSpeaks)
{
    struct Case {
        const char *name;
        ProtocolSet run;
        ProxyKind kind;
        ProtocolSet tried;
    };
    const ProtocolSet all = ProtocolSet::all();
    const Case cases[] = {
        { "undeclared_gets_the_run", { Protocol::Https, Protocol::Socks5 }, ProxyKind::Any,
            { Protocol::Https, Protocol::Socks5 } },
        { "undeclared_in_a_full_run", all, ProxyKind::Any, all },
        { "http_kind_tunnels_too", all, ProxyKind::Http, { Protocol::Http, Protocol::Https } },
        { "http_kind_in_an_http_run", { Protocol::Http, Protocol::Socks4 }, ProxyKind::Http,
            { Protocol::Http } },
        { "socks4_kind", all, ProxyKind::Socks4, { Protocol::Socks4 } },
        { "kind_outside_the_run_keeps_its_own", { Protocol::Http }, ProxyKind::Socks5,
            { Protocol::Socks5 } },
        { "http_kind_outside_a_socks_run", { Protocol::Socks4 }, ProxyKind::Http,
            { Protocol::Http, Protocol::Https } },
        { "tls_kind_outside_a_socks_run", { Protocol::Socks5 }, ProxyKind::Tls,
            { Protocol::Http, Protocol::Https } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(protocolsToTry(c.run, c.kind).bits(), c.tried.bits());
    }
}

TEST(CheckOutcome, AsksTheJudgeThroughTheForwardPathFirst)
{
    struct Case {
        const char *name;
        ProtocolSet underWay;
        ProbeOutcomes probes;
        std::optional<Protocol> judged;
    };
    const ProbeOutcome works = outcome(CheckStatus::Works, 10ms);
    const ProbeOutcome timeout = outcome(CheckStatus::Timeout);
    const Case cases[] = {
        { "http_works", {}, outcomes(works, works, works, works), Protocol::Http },
        { "waits_for_http", { Protocol::Http }, outcomes(std::nullopt, works, works, works),
            std::nullopt },
        { "socks5_before_socks4", {}, outcomes(timeout, works, works, works), Protocol::Socks5 },
        { "socks4_when_socks5_fails", {}, outcomes(timeout, works, works, timeout),
            Protocol::Socks4 },
        { "waits_before_the_tunnel", { Protocol::Socks4 },
            outcomes(timeout, works, std::nullopt, timeout), std::nullopt },
        { "tunnel_last", {}, outcomes(timeout, works, timeout, timeout), Protocol::Https },
        { "a_later_probe_does_not_hold_it_up", { Protocol::Https },
            outcomes(works, std::nullopt, timeout, timeout), Protocol::Http },
        { "nothing_works", {}, outcomes(timeout, timeout, timeout, timeout), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeProtocol(c.underWay, c.probes), c.judged);
    }
}

} // namespace
