#pragma once

#include "engine/check_steps.h"
#include "engine/site_target.h"
#include "lists/proxy_record.h"
#include "lists/target_result.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// A target as every check of a run asks for it: its URL in the form libcurl is given, its
// headers and body, and its match compiled once.
struct PreparedTarget {
    explicit PreparedTarget(const SiteTarget &target);

    QString name;
    QByteArray url;
    bool https = false;
    // The host is a name, which SOCKS4 can pass on only as SOCKS4a.
    bool nameHost = false;
    TargetMethod method = TargetMethod::Get;
    QByteArray body;
    QList<QByteArray> headers;
    TargetMatcher matcher;
};

// The targets of a run, or nothing when one of them has no usable URL.
std::optional<std::vector<PreparedTarget>> prepareTargets(const std::vector<SiteTarget> &targets);

// The most a speed test reads, and the least body it times.
inline constexpr qint64 kMaxSpeedBytes = 4 * 1024 * 1024;
inline constexpr qint64 kMinSpeedBytes = 16 * 1024;

// Which protocol a site is asked through: the first in order of preference that works, for https
// a tunnel (CONNECT, then SOCKS5, SOCKS4, HTTP), for http the forward path first (HTTP, SOCKS5,
// SOCKS4, the CONNECT tunnel).
struct SiteRoute {
    // False while a protocol before the chosen one is still being probed.
    bool known = false;
    // Nothing when none works.
    std::optional<Protocol> protocol;
};
SiteRoute routeForSite(bool https, ProtocolSet working, ProtocolSet probing);

// libcurl's own timers of a finished transfer, from its start.
struct TransferTimes {
    std::optional<int> connectMs;
    std::optional<int> firstByteMs;
    std::optional<int> totalMs;
};
TransferTimes transferTimesOf(CURL *easy);

// One target through one proxy, or the speed page: the body's start is kept for the match; the
// speed page's bytes are only counted.
struct SiteTransfer {
    // The target's place in the run's list; -1 for the speed page.
    int target = -1;
    ProbeTransfer probe;
    qint64 received = 0;

    bool prepare(const PreparedTarget &site, Protocol protocol, const ProxyEndpoint &endpoint,
        const std::optional<ProxyLogin> &login, const ProbeSite &probeSite,
        std::chrono::milliseconds timeout);
    bool prepareSpeed(const QByteArray &url, bool nameHost, Protocol protocol,
        const ProxyEndpoint &endpoint, const std::optional<ProxyLogin> &login,
        const ProbeSite &probeSite, std::chrono::milliseconds timeout);
    TargetResult finish(CURLcode code, const PreparedTarget &site) const;
    // Bytes per second from the body's first byte to its last; nothing when too little came.
    std::optional<qint64> speed(CURLcode code) const;
};

// What a target that could not be asked came to: failed, not asked.
TargetResult notAsked(const QString &name);

// The site steps of one check: a request per target and the speed page, side by side, each
// started once the protocol it goes through is known.
struct CheckSites {
    // Each target's request, and the speed page's, is started once its route is known.
    std::vector<bool> started;
    bool speedStarted = false;
    std::vector<std::unique_ptr<SiteTransfer>> inFlight;
    // Made when the first site is asked for: none for a proxy that does not work.
    TargetResults results;
    std::optional<qint64> speedBps;
    // Each protocol's probe's timers, for the timings of the protocol the delay came from.
    std::array<TransferTimes, kProtocolCount> probeTimes;
};

// The proxy a check is about.
struct SiteProxy {
    const ProxyEndpoint &endpoint;
    const std::optional<ProxyLogin> &login;
    // The proxy's own port speaks TLS.
    bool tls = false;
};

// Starts each site step whose route became known, within the time left, as the probes end: a
// site need not wait for a slow protocol it would not use. addTransfer hands a transfer to the
// loop and says whether it took it. Nothing while no protocol works.
void askSites(CheckSites &sites, const std::vector<PreparedTarget> &targets,
    const QByteArray &speedUrl, ProtocolSet working, ProtocolSet probing, const SiteProxy &proxy,
    const ProbeSite &probeSite, std::chrono::milliseconds timeLeft,
    const std::function<bool(CURL *)> &addTransfer);
// Takes the transfer's result when it is one of the check's site steps; false when it is not.
bool siteTransferDone(
    CheckSites &sites, const std::vector<PreparedTarget> &targets, CURL *easy, CURLcode code);
// Every site step's handle still in flight, for the loop to take back.
std::vector<CURL *> siteHandles(const CheckSites &sites);
// The check's result gains its timings, its targets and its speed. `timed` is the protocol the
// delay came from.
void applySites(CheckSites &&sites, std::optional<Protocol> timed, CheckResult &result);
// The protocol whose probe gave the result its response time: HTTP when it did, else the
// first working protocol with that time.
std::optional<Protocol> timedProtocol(
    const std::array<std::optional<ProbeOutcome>, kProtocolCount> &outcomes,
    const CheckResult &result);

} // namespace korvel
