#pragma once

// Proxies whose own port speaks TLS: the probe that reaches one over TLS, what a failed
// handshake with it means, and the second look that tells a plain check it met one.

#include "engine/check_steps.h"
#include "lists/proxy_record.h"

#include <curl/curl.h>

#include <optional>

namespace korvel {

// Makes a prepared HTTP or HTTPS probe reach its proxy over TLS, verified against the site's
// proxy certificates (or the system's store) unless the site takes proxies unverified.
void speakTlsToProxy(ProbeTransfer &probe, const ProbeSite &site);

// The status of a probe over TLS to its proxy that failed at the proxy's own handshake;
// nothing when the failure was elsewhere.
std::optional<CheckStatus> tlsProxyFailure(const ProbeTransfer &probe, CURLcode code);

// A plain probe that reached the port and was dropped unanswered may have met a TLS proxy,
// which closes on bytes that are no handshake.
bool mayBeTlsPort(const ProbeTransfer &probe, const ProbeOutcome &outcome);
// The second look: the test page over TLS to the proxy, unverified, within the time left.
bool prepareTlsLook(ProbeTransfer &look, const ProxyEndpoint &endpoint, const ProbeSite &site,
    std::chrono::milliseconds timeout);
// The look's handshake with the proxy went through.
bool answeredTls(const ProbeTransfer &look);

} // namespace korvel
