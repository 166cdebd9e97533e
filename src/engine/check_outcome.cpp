#include "engine/check_outcome.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace korvel {

namespace {

// The order in which a status wins over another when protocols disagree.
constexpr CheckStatus kStatusRank[] = { CheckStatus::Works, CheckStatus::AuthFailed,
    CheckStatus::AuthRequired, CheckStatus::HttpError, CheckStatus::BadGateway,
    CheckStatus::NotProxy, CheckStatus::Refused, CheckStatus::Timeout, CheckStatus::Invalid };

// Anonymity is what a proxy does to the requests it forwards: a tunnel passes the judge's
// request on untouched, so the forward path is asked whenever it works, whatever answered
// first, and the tunnel only when nothing else works.
constexpr Protocol kJudgeOrder[]
    = { Protocol::Http, Protocol::Socks5, Protocol::Socks4, Protocol::Https };

int rankOf(CheckStatus status)
{
    for (size_t i = 0; i < std::size(kStatusRank); ++i) {
        if (kStatusRank[i] == status)
            return int(i);
    }
    return int(std::size(kStatusRank));
}

int toMs(std::chrono::milliseconds time)
{
    return int(std::min<qint64>(time.count(), std::numeric_limits<int>::max()));
}

bool works(const std::optional<ProbeOutcome> &outcome)
{
    return outcome && outcome->status == CheckStatus::Works;
}

// A connection refused or reset for one protocol and accepted for another was the proxy closing
// on bytes it does not understand.
void refusedAsNotProxy(ProbeOutcomes &outcomes)
{
    const auto refused = [](const std::optional<ProbeOutcome> &outcome) {
        return outcome && outcome->status == CheckStatus::Refused;
    };
    if (std::all_of(outcomes.begin(), outcomes.end(),
            [&](const auto &outcome) { return !outcome || refused(outcome); }))
        return;
    for (std::optional<ProbeOutcome> &outcome : outcomes) {
        if (refused(outcome))
            outcome->status = CheckStatus::NotProxy;
    }
}

void combineProbes(ProbeOutcomes outcomes, CheckResult &result)
{
    refusedAsNotProxy(outcomes);
    const ProbeOutcome *best = nullptr;
    const ProbeOutcome *quickest = nullptr;
    for (const Protocol protocol : kAllProtocols) {
        const std::optional<ProbeOutcome> &outcome = outcomes[size_t(protocol)];
        if (!outcome)
            continue;
        if (outcome->status == CheckStatus::Works) {
            result.protocols.insert(protocol);
            result.protocolMs[size_t(protocol)] = toMs(*outcome->response);
            if (!quickest || *outcome->response < *quickest->response)
                quickest = &*outcome;
        }
        if (!best || rankOf(outcome->status) < rankOf(best->status))
            best = &*outcome;
    }
    result.status = best ? best->status : CheckStatus::Invalid;
    result.httpStatus = best ? best->httpStatus : 0;
    const std::optional<ProbeOutcome> &http = outcomes[size_t(Protocol::Http)];
    const ProbeOutcome *timed = works(http) ? &*http : quickest;
    if (!timed && http && http->response)
        timed = &*http;
    if (timed) {
        result.responseMs = toMs(*timed->response);
        result.delayMs = delayFromResponse(*timed->response);
    }
}

void noteTlsPort(CheckResult &result)
{
    switch (result.status) {
    case CheckStatus::NotProxy:
    case CheckStatus::Refused:
    case CheckStatus::Timeout:
        result.status = CheckStatus::TlsProxy;
        result.httpStatus = 0;
        break;
    default:
        break;
    }
}

} // namespace

bool ProbeOutcome::answered() const
{
    switch (status) {
    case CheckStatus::Works:
    case CheckStatus::AuthRequired:
    case CheckStatus::AuthFailed:
    case CheckStatus::BadGateway:
    case CheckStatus::HttpError:
        return true;
    default:
        return false;
    }
}

CheckStatus statusOfReply(int status, bool hasLogin)
{
    if (status >= 200 && status < 300)
        return CheckStatus::Works;
    if (status == 407)
        return hasLogin ? CheckStatus::AuthFailed : CheckStatus::AuthRequired;
    if (status == 502 || status == 503 || status == 504)
        return CheckStatus::BadGateway;
    return CheckStatus::HttpError;
}

ProtocolSet protocolsToTry(ProtocolSet runProtocols, ProxyKind kind)
{
    const ProtocolSet spoken = protocolsOf(kind);
    const ProtocolSet tried = runProtocols & spoken;
    return tried.isEmpty() ? spoken : tried;
}

std::optional<Protocol> judgeProtocol(ProtocolSet underWay, const ProbeOutcomes &outcomes)
{
    for (const Protocol protocol : kJudgeOrder) {
        if (underWay.contains(protocol))
            return std::nullopt;
        if (works(outcomes[size_t(protocol)]))
            return protocol;
    }
    return std::nullopt;
}

int delayFromResponse(std::chrono::milliseconds response)
{
    return int(quint32(response.count()) >> 1);
}

void combineOutcomes(
    ProbeOutcomes outcomes, bool tlsPort, JudgeFinding finding, CheckResult &result)
{
    combineProbes(std::move(outcomes), result);
    if (tlsPort)
        noteTlsPort(result);
    // A proxy that works but whose reply to the judge is not the judge's echo serves pages of
    // its own.
    if (result.status == CheckStatus::Works && finding.replied && !finding.echoed)
        result.status = CheckStatus::ContentMismatch;
    result.anonymity = finding.anonymity;
    result.exitIp = std::move(finding.exitIp);
    result.exitLocation = std::move(finding.exitLocation);
}

bool mayHaveBeenPassing(const CheckResult &result, bool reset)
{
    return result.status == CheckStatus::Timeout
        || (result.status == CheckStatus::Refused && reset);
}

} // namespace korvel
