#include "engine/target_step.h"

#include "engine/tls_proxy.h"

#include <QUrl>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

size_t keepTargetBody(char *data, size_t size, size_t count, void *user)
{
    auto &transfer = *static_cast<SiteTransfer *>(user);
    const size_t length = size * count;
    std::string &body = transfer.probe.body;
    const size_t room = size_t(kMaxTargetBody) - std::min(body.size(), size_t(kMaxTargetBody));
    body.append(data, std::min(length, room));
    // The match looks at the page's start only; the rest is not waited for.
    return length <= room ? length : 0;
}

size_t countSpeedBody(char *, size_t size, size_t count, void *user)
{
    auto &transfer = *static_cast<SiteTransfer *>(user);
    const qint64 length = qint64(size * count);
    transfer.received += length;
    return transfer.received < kMaxSpeedBytes ? size_t(length) : 0;
}

std::optional<int> msOf(curl_off_t microseconds)
{
    if (microseconds <= 0)
        return std::nullopt;
    return int(std::min<curl_off_t>(microseconds / 1000, std::numeric_limits<int>::max()));
}

curl_off_t timeOf(CURL *easy, CURLINFO info)
{
    curl_off_t time = 0;
    curl_easy_getinfo(easy, info, &time);
    return time;
}

TargetReason reasonOf(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TargetReason::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return TargetReason::Refused;
    case CURLE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return TargetReason::ProxyRefused;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return TargetReason::Tls;
    default:
        return TargetReason::BadReply;
    }
}

// A body that ended early only on the match's own cap came back whole enough.
bool endedWell(CURLcode code)
{
    return code == CURLE_OK || code == CURLE_WRITE_ERROR;
}

bool prepareThrough(SiteTransfer &transfer, const QByteArray &url, bool https, bool nameHost,
    Protocol protocol, const ProxyEndpoint &endpoint, const std::optional<ProxyLogin> &login,
    const ProbeSite &probeSite, std::chrono::milliseconds timeout)
{
    ProbeSite site = probeSite;
    site.timeout = timeout;
    site.pageText.clear();
    site.nameTarget = nameHost;
    ProbeTransfer &probe = transfer.probe;
    if (!probe.prepare(protocol, endpoint, login, site))
        return false;
    CURL *h = probe.easy.get();
    probe.url = url;
    curl_easy_setopt(h, CURLOPT_URL, probe.url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An http site through a proxy whose only working path is the tunnel goes through it too.
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, protocol == Protocol::Https ? 1L : 0L);
    // The header callback sees the site's reply only; a tunnel's own status is read apart.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (https && !site.caFile.isEmpty())
        useCaFile(h, site.caFile.constData());
    probe.readsBody = true;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    return true;
}

} // namespace

PreparedTarget::PreparedTarget(const SiteTarget &target)
    : name(target.name), url(judgeUrlFor(target.url).value_or(QByteArray())),
      https(target.url.startsWith(u"https:"_s, Qt::CaseInsensitive)),
      nameHost(isHostName(QUrl(target.url).host(QUrl::FullyEncoded))), method(target.method),
      body(target.body), headers(target.headers), matcher(target)
{
}

std::optional<std::vector<PreparedTarget>> prepareTargets(const std::vector<SiteTarget> &targets)
{
    std::vector<PreparedTarget> prepared;
    prepared.reserve(targets.size());
    for (const SiteTarget &target : targets) {
        prepared.emplace_back(target);
        if (prepared.back().url.isEmpty())
            return std::nullopt;
    }
    return prepared;
}

SiteRoute routeForSite(bool https, ProtocolSet working, ProtocolSet probing)
{
    const std::array order = https
        ? std::array { Protocol::Https, Protocol::Socks5, Protocol::Socks4, Protocol::Http }
        : std::array { Protocol::Http, Protocol::Socks5, Protocol::Socks4, Protocol::Https };
    for (const Protocol protocol : order) {
        if (probing.contains(protocol))
            return {};
        if (working.contains(protocol))
            return { true, protocol };
    }
    return { true, std::nullopt };
}

TransferTimes transferTimesOf(CURL *easy)
{
    return { msOf(timeOf(easy, CURLINFO_CONNECT_TIME_T)),
        msOf(timeOf(easy, CURLINFO_STARTTRANSFER_TIME_T)),
        msOf(timeOf(easy, CURLINFO_TOTAL_TIME_T)) };
}

bool SiteTransfer::prepare(const PreparedTarget &site, Protocol protocol,
    const ProxyEndpoint &endpoint, const std::optional<ProxyLogin> &login,
    const ProbeSite &probeSite, std::chrono::milliseconds timeout)
{
    if (!prepareThrough(*this, site.url, site.https, site.nameHost, protocol, endpoint, login,
            probeSite, timeout))
        return false;
    CURL *h = probe.easy.get();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepTargetBody);
    if (site.method == TargetMethod::Post) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, site.body.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(site.body.size()));
    }
    curl_slist *list = nullptr;
    for (const QByteArray &header : site.headers)
        list = curl_slist_append(list, header.constData());
    probe.headers.reset(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    return true;
}

bool SiteTransfer::prepareSpeed(const QByteArray &url, bool nameHost, Protocol protocol,
    const ProxyEndpoint &endpoint, const std::optional<ProxyLogin> &login,
    const ProbeSite &probeSite, std::chrono::milliseconds timeout)
{
    const bool https = url.startsWith("https:");
    if (!prepareThrough(*this, url, https, nameHost, protocol, endpoint, login, probeSite, timeout))
        return false;
    curl_easy_setopt(probe.easy.get(), CURLOPT_WRITEFUNCTION, countSpeedBody);
    return true;
}

TargetResult SiteTransfer::finish(CURLcode code, const PreparedTarget &site) const
{
    TargetResult result;
    result.name = site.name;
    const TransferTimes times = transferTimesOf(probe.easy.get());
    result.firstByteMs = times.firstByteMs;
    result.totalMs = times.totalMs;
    if (!probe.complete) {
        long tunnel = 0;
        curl_easy_getinfo(probe.easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
        // The proxy's own refusal of the tunnel is an answer that fails the match.
        const bool tunnelRefused = tunnel != 0 && (tunnel < 200 || tunnel >= 300);
        result.httpStatus = tunnelRefused ? int(tunnel) : 0;
        result.verdict = tunnelRefused ? TargetVerdict::Blocked : TargetVerdict::Failed;
        result.reason = tunnelRefused ? TargetReason::Status : reasonOf(code);
        return result;
    }
    result.httpStatus = probe.status;
    if (!site.matcher.statusFits(probe.status)) {
        result.verdict = TargetVerdict::Blocked;
        result.reason = TargetReason::Status;
    } else if (site.matcher.bodyFits(probe.body)) {
        result.verdict = TargetVerdict::Reached;
        result.reason = TargetReason::None;
    } else if (endedWell(code)) {
        result.verdict = TargetVerdict::Blocked;
        result.reason = TargetReason::NoMatch;
    } else {
        result.verdict = TargetVerdict::Failed;
        result.reason = reasonOf(code);
    }
    return result;
}

std::optional<qint64> SiteTransfer::speed(CURLcode code) const
{
    CURL *h = probe.easy.get();
    const bool timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (!probe.complete || probe.status < 200 || probe.status >= 300
        || (!endedWell(code) && !timedOut) || received < kMinSpeedBytes)
        return std::nullopt;
    const curl_off_t firstByte = timeOf(h, CURLINFO_STARTTRANSFER_TIME_T);
    const curl_off_t total = timeOf(h, CURLINFO_TOTAL_TIME_T);
    if (total <= firstByte)
        return std::nullopt;
    return qint64(double(received) * 1e6 / double(total - firstByte));
}

TargetResult notAsked(const QString &name)
{
    TargetResult result;
    result.name = name;
    return result;
}

namespace {

// Hands a prepared transfer to the loop, over TLS to a proxy whose port speaks it.
void launch(CheckSites &sites, std::unique_ptr<SiteTransfer> transfer, const SiteProxy &proxy,
    const ProbeSite &probeSite, const std::function<bool(CURL *)> &addTransfer)
{
    if (proxy.tls)
        speakTlsToProxy(transfer->probe, probeSite);
    if (addTransfer(transfer->probe.easy.get()))
        sites.inFlight.push_back(std::move(transfer));
}

} // namespace

void askSites(CheckSites &sites, const std::vector<PreparedTarget> &targets,
    const QByteArray &speedUrl, ProtocolSet working, ProtocolSet probing, const SiteProxy &proxy,
    const ProbeSite &probeSite, std::chrono::milliseconds timeLeft,
    const std::function<bool(CURL *)> &addTransfer)
{
    if (working.isEmpty())
        return;
    if (sites.started.empty() && !targets.empty()) {
        sites.started.assign(targets.size(), false);
        for (const PreparedTarget &target : targets)
            sites.results.push_back(notAsked(target.name));
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const SiteRoute route = routeForSite(targets[i].https, working, probing);
        if (sites.started[i] || !route.known)
            continue;
        sites.started[i] = true;
        auto transfer = std::make_unique<SiteTransfer>();
        transfer->target = int(i);
        if (route.protocol
            && transfer->prepare(
                targets[i], *route.protocol, proxy.endpoint, proxy.login, probeSite, timeLeft))
            launch(sites, std::move(transfer), proxy, probeSite, addTransfer);
    }
    if (speedUrl.isEmpty() || sites.speedStarted)
        return;
    const SiteRoute route = routeForSite(speedUrl.startsWith("https:"), working, probing);
    if (!route.known)
        return;
    sites.speedStarted = true;
    const bool nameHost = isHostName(QUrl(QString::fromLatin1(speedUrl)).host(QUrl::FullyEncoded));
    auto speed = std::make_unique<SiteTransfer>();
    if (route.protocol
        && speed->prepareSpeed(
            speedUrl, nameHost, *route.protocol, proxy.endpoint, proxy.login, probeSite, timeLeft))
        launch(sites, std::move(speed), proxy, probeSite, addTransfer);
}

bool siteTransferDone(
    CheckSites &sites, const std::vector<PreparedTarget> &targets, CURL *easy, CURLcode code)
{
    const auto found = std::find_if(sites.inFlight.begin(), sites.inFlight.end(),
        [easy](const std::unique_ptr<SiteTransfer> &transfer) {
            return transfer->probe.easy.get() == easy;
        });
    if (found == sites.inFlight.end())
        return false;
    const SiteTransfer &transfer = **found;
    if (transfer.target >= 0)
        sites.results[size_t(transfer.target)]
            = transfer.finish(code, targets[size_t(transfer.target)]);
    else
        sites.speedBps = transfer.speed(code);
    sites.inFlight.erase(found);
    return true;
}

std::vector<CURL *> siteHandles(const CheckSites &sites)
{
    std::vector<CURL *> handles;
    for (const std::unique_ptr<SiteTransfer> &transfer : sites.inFlight)
        handles.push_back(transfer->probe.easy.get());
    return handles;
}

void applySites(CheckSites &&sites, std::optional<Protocol> timed, CheckResult &result)
{
    if (timed) {
        const TransferTimes &times = sites.probeTimes[size_t(*timed)];
        result.connectMs = times.connectMs;
        result.firstByteMs = times.firstByteMs;
        result.totalMs = times.totalMs;
    }
    result.targets = std::move(sites.results);
    sortByName(result.targets);
    result.speedBps = sites.speedBps;
}

std::optional<Protocol> timedProtocol(
    const std::array<std::optional<ProbeOutcome>, kProtocolCount> &outcomes,
    const CheckResult &result)
{
    if (!result.responseMs)
        return std::nullopt;
    const auto timedBy = [&](Protocol protocol) {
        const std::optional<ProbeOutcome> &outcome = outcomes[size_t(protocol)];
        return outcome && outcome->response && outcome->response->count() == *result.responseMs;
    };
    if (timedBy(Protocol::Http))
        return Protocol::Http;
    for (const Protocol protocol : kAllProtocols) {
        if (result.protocols.contains(protocol) && timedBy(protocol))
            return protocol;
    }
    return std::nullopt;
}

} // namespace korvel
