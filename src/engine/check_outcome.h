#pragma once

#include "lists/proxy_record.h"
#include "location/location.h"

#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace korvel {

// How one protocol's attempt at a proxy ended.
struct ProbeOutcome {
    CheckStatus status = CheckStatus::Timeout;
    // The final HTTP status, or the tunnel's when it was refused.
    int httpStatus = 0;
    // Until the test page's headers came back; also for a status other than 2xx.
    std::optional<std::chrono::milliseconds> response;

    // The proxy answered in its protocol (whatever it said): it speaks it.
    bool answered() const;
};

// What the final HTTP status of the test page (or of the tunnel, when it refused) says about the
// proxy: a login refused when one was sent, asked for when none was.
CheckStatus statusOfReply(int status, bool hasLogin);

// Each protocol's outcome, by protocol; nothing for a protocol not tried.
using ProbeOutcomes = std::array<std::optional<ProbeOutcome>, kProtocolCount>;

// What the judge's request through one proxy found.
struct JudgeFinding {
    // A 2xx reply came back through the proxy.
    bool replied = false;
    // It held the request's token: it is the judge's own answer to this request.
    bool echoed = false;
    Anonymity anonymity = Anonymity::Unknown;
    QString exitIp;
    Location exitLocation;
};

// The protocols a proxy declared as the kind is tried for in a run of these protocols: those of
// the run that the kind speaks, or the kind's own when the run names none of them.
ProtocolSet protocolsToTry(ProtocolSet runProtocols, ProxyKind kind);

// The protocol the judge is asked through, given the protocols whose probes are still under
// way: the first of HTTP, SOCKS5, SOCKS4 and HTTPS that works, once every one before it is
// over; nothing while one before it is under way, or when none works.
std::optional<Protocol> judgeProtocol(ProtocolSet underWay, const ProbeOutcomes &outcomes);

// Half the response time, rounded down, in milliseconds: the delay a proxy is listed with.
int delayFromResponse(std::chrono::milliseconds response);

// The row's result from each protocol's outcome and the judge's finding: the most useful status,
// every protocol that works, the delay of the HTTP probe's reply (or of the quickest protocol
// that works when HTTP does not), and the anonymity the judge saw. A check whose second look
// found the port speaking TLS, and that found nothing better, says so. The location is left
// alone.
void combineOutcomes(
    ProbeOutcomes outcomes, bool tlsPort, JudgeFinding finding, CheckResult &result);

// A time-out or a reset may have been the proxy's moment, not its state: such a check is worth
// another try. A refused connection is a closed port.
bool mayHaveBeenPassing(const CheckResult &result, bool reset);

} // namespace korvel
