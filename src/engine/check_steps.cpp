#include "engine/check_steps.h"

#include "engine/lookup_reply.h"
#include "engine/tls_proxy.h"
#include "location/endpoint.h"

#include <QFile>
#include <QUrl>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// A lookup reply larger than this is not a location and is dropped.
constexpr size_t kMaxLookupReply = 64 * 1024;

// Takes the three digits after the first space, so "HTTP/1.1 200 OK" gives 200, and "HTTP/2 200"
// works without a reason phrase. Returns 0 for a short or non-numeric code, which onHeaderLine()
// treats as no usable reply.
int statusOf(std::string_view line)
{
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// A read this late is corrected to the time the reply's bytes arrived.
constexpr std::chrono::milliseconds kLateRead { 10 };
// The kernel's clock tick (Debian's kernels count 250 a second): the age it gives may be up to
// one tick more than the true one.
constexpr std::chrono::milliseconds kAgeTick { 4 };

// When the last bytes read reached the socket. A loop busy with other checks' work (a TLS
// handshake takes milliseconds of CPU) reads a reply late, and the delay shown must be the
// proxy's, not the checker's. The kernel keeps the age in whole clock ticks of a few
// milliseconds, so only a read late by more than that is corrected, and by a tick less than the
// age given, so that a reply is never timed as earlier than it came.
Clock::time_point arrivalOf(int socket, Clock::time_point now)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (socket < 0 || getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return now;
    const std::chrono::milliseconds age(info.tcpi_last_data_recv);
    return age >= kLateRead ? now - (age - kAgeTick) : now;
}

// Watches the reply's header lines for the blank line that ends the block of the final
// (non-1xx) response, notes the time and ends the transfer there.
size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto &probe = *static_cast<ProbeTransfer *>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        probe.status = statusOf(line);
        return length;
    }
    if (line != "\r\n" && line != "\n")
        return length;
    if (probe.status >= 100 && probe.status < 200) {
        probe.status = 0;
        return length;
    }
    probe.end = std::max(probe.start, arrivalOf(probe.socket, Clock::now()));
    probe.complete = probe.status > 0;
    // A body to read goes on past the headers; otherwise the transfer ends here.
    return probe.readsBody && probe.complete ? length : 0;
}

// Accepting none of the bytes makes libcurl stop the transfer, so a page whose text is not needed
// costs no download.
size_t discardBody(char *, size_t, size_t, void *)
{
    return 0;
}

// Keeps the start of the body; what a page must hold or a judge echoes is near its start.
size_t keepBody(char *data, size_t size, size_t count, void *user)
{
    auto &probe = *static_cast<ProbeTransfer *>(user);
    const size_t length = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap. With 60000 bytes held
    // and 10000 arriving, 5536 are added to reach 65536 and the transfer ends. finish() still
    // judges the reply, because complete was set at the headers.
    if (probe.body.size() + length > kMaxLookupReply) {
        probe.body.append(data, kMaxLookupReply - probe.body.size());
        return 0;
    }
    probe.body.append(data, length);
    return length;
}

// Unlike keepBody(), this gives up the whole reply when it is too large, since a JSON text cut
// short cannot be parsed. The flag tells finish() why the transfer broke off.
size_t collectBody(char *data, size_t size, size_t count, void *user)
{
    auto &lookup = *static_cast<LookupTransfer *>(user);
    const size_t length = size * count;
    if (lookup.body.size() + length > kMaxLookupReply) {
        lookup.tooLarge = true;
        return 0;
    }
    lookup.body.append(data, length);
    return length;
}

// Remembers the socket for heardFromProxy(). If libcurl tries several addresses, each new socket
// replaces the one noted before.
int noteSocket(void *user, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        static_cast<ProbeTransfer *>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

// Refusing the socket makes libcurl move on to the name's next address, which is how the list
// fills. The transfer itself therefore ends in an error even when resolving succeeded, so the
// result is to be read from address().
curl_socket_t noteAddress(void *user, curlsocktype, curl_sockaddr *address)
{
    auto &resolve = *static_cast<ResolveTransfer *>(user);
    if (std::optional<IpAddress> ip = fromSockaddr(&address->addr))
        resolve.addresses.push_back(*ip);
    return CURL_SOCKET_BAD;
}

} // namespace

std::optional<ProbeSite> probeSiteFor(const QString &testUrl, const QString &httpsTestServer,
    const QString &caFile, std::chrono::milliseconds timeout)
{
    const std::optional<QUrl> page = testPageUrlOf(testUrl);
    if (!page || !isValidServerName(httpsTestServer))
        return std::nullopt;
    const QUrl &url = *page;
    const QString host = url.host(QUrl::FullyEncoded);
    ProbeSite site;
    site.httpUrl = url.toEncoded(QUrl::FullyEncoded);
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    site.httpsUrl = "https://" + httpsTestServer.toLatin1() + path;
    site.caFile = QFile::encodeName(caFile);
    site.nameTarget = isHostName(host);
    site.timeout = timeout;
    return site;
}

QByteArray judgeRequestUrl(const QByteArray &judgeUrl, const QByteArray &token)
{
    return judgeUrl + (judgeUrl.contains('?') ? "&token=" : "?token=") + token;
}

std::optional<QByteArray> judgeUrlFor(const QString &judgeUrl)
{
    const std::optional<QUrl> url = judgeUrlOf(judgeUrl);
    if (!url)
        return std::nullopt;
    return url->toEncoded(QUrl::FullyEncoded);
}

namespace {

// A SOCKS handshake that libcurl gave up on, by the step it failed at.
CheckStatus statusOfSocksFailure(long error, bool hasLogin)
{
    const CheckStatus login = hasLogin ? CheckStatus::AuthFailed : CheckStatus::AuthRequired;
    switch (error) {
    // Without a login libcurl sends an empty one when the server insists on the login method.
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_IDENTD:
    case CURLPX_IDENTD_DIFFER:
        return login;
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
        return CheckStatus::AuthFailed;
    // These errors concern the onward request, so the proxy understood SOCKS but could not or
    // would not reach the target.
    case CURLPX_REQUEST_FAILED:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REPLY_UNASSIGNED:
    case CURLPX_RESOLVE_HOST:
        return CheckStatus::BadGateway;
    default:
        // A wrong version, half a reply, a close: something that is no SOCKS server.
        return CheckStatus::NotProxy;
    }
}

} // namespace

bool ProbeTransfer::prepare(Protocol kind, const ProxyEndpoint &endpoint,
    const std::optional<ProxyLogin> &login, const ProbeSite &site)
{
    if (!endpoint.namesProxy())
        return false;
    easy = newHttpHandle(site.timeout);
    if (!easy)
        return false;
    protocol = kind;
    CURL *h = easy.get();
    const char *scheme = "http://";
    if (kind == Protocol::Socks4)
        scheme = site.nameTarget ? "socks4a://" : "socks4://";
    else if (kind == Protocol::Socks5)
        scheme = "socks5h://";
    url = kind == Protocol::Https ? site.httpsUrl : site.httpUrl;
    proxy = scheme + endpoint.authority();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
    if (kind == Protocol::Https) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // The header callback sees the test server's reply only; the tunnel's status is read
        // from CURLINFO_HTTP_CONNECTCODE.
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // A certificate file of the user's replaces the system's store rather than adding to it.
        if (!site.caFile.isEmpty())
            useCaFile(h, site.caFile.constData());
    }
    hasLogin = login.has_value();
    if (login) {
        user = login->user.toUtf8();
        password = login->password.toUtf8();
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, password.constData());
        // Sent with the first request, so that a 407 means the login was refused.
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
    curl_easy_setopt(h, CURLOPT_SOCKS5_AUTH, long(login ? CURLAUTH_BASIC : CURLAUTH_NONE));
    // An empty list, not unset: otherwise an environment no_proxy would bypass the proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Each proxy is met once: caching its address only grows the multi handle's name cache,
    // which libcurl sweeps whole on every transfer.
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, noteSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    pageText = site.pageText;
    readsBody = !pageText.isEmpty();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, readsBody ? keepBody : discardBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    return true;
}

bool ProbeTransfer::prepareJudge(Protocol kind, const ProxyEndpoint &endpoint,
    const std::optional<ProxyLogin> &login, const ProbeSite &site, const QByteArray &judgeToken,
    std::chrono::milliseconds timeout)
{
    ProbeSite judgeSite = site;
    judgeSite.timeout = timeout;
    judgeSite.pageText.clear();
    if (!prepare(kind, endpoint, login, judgeSite))
        return false;
    CURL *h = easy.get();
    token = judgeToken;
    url = judgeRequestUrl(site.judgeUrl, token);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    headers.reset(curl_slist_append(nullptr, ("X-Korvel-Token: " + token).constData()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    readsBody = true;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keepBody);
    return true;
}

bool ProbeTransfer::prepare(const QString &address, const QString &port, const QString &testServer,
    std::chrono::milliseconds timeout)
{
    ProbeSite site;
    site.httpUrl = (u"http://"_s + testServer + u"/Korvex.html"_s).toUtf8();
    site.timeout = timeout;
    return prepare(Protocol::Http, proxyEndpointOf(address, port), std::nullopt, site);
}

std::optional<std::chrono::milliseconds> ProbeTransfer::responseTime() const
{
    if (!complete)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
}

ProbeOutcome ProbeTransfer::finish(CURLcode code) const
{
    ProbeOutcome outcome;
    if (complete) {
        outcome.response = responseTime();
        outcome.httpStatus = status;
        outcome.status = statusOfReply(status, hasLogin);
        if (outcome.status == CheckStatus::Works && !pageText.isEmpty()
            && body.find(pageText.constData(), 0, size_t(pageText.size())) == std::string::npos)
            outcome.status = CheckStatus::ContentMismatch;
        return outcome;
    }
    if (tlsToProxy) {
        if (const std::optional<CheckStatus> failed = tlsProxyFailure(*this, code)) {
            outcome.status = *failed;
            return outcome;
        }
    }
    if (protocol == Protocol::Https) {
        long tunnel = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
        if (tunnel != 0 && (tunnel < 200 || tunnel >= 300)) {
            outcome.httpStatus = int(tunnel);
            outcome.status = statusOfReply(int(tunnel), hasLogin);
            return outcome;
        }
    }
    switch (code) {
    case CURLE_PROXY: {
        long error = CURLPX_OK;
        curl_easy_getinfo(easy.get(), CURLINFO_PROXY_ERROR, &error);
        outcome.status = statusOfSocksFailure(error, hasLogin);
        break;
    }
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        outcome.status = CheckStatus::Refused;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        outcome.status = CheckStatus::Timeout;
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        outcome.status = CheckStatus::Invalid;
        break;
    // The tunnel was granted, but what answered inside it was not the HTTPS test server.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
        outcome.status = CheckStatus::BadGateway;
        break;
    default:
        outcome.status = CheckStatus::NotProxy;
        break;
    }
    return outcome;
}

// libcurl leaves the pretransfer time at zero until the connection, SOCKS negotiation included, is
// ready for the request. The result is therefore also true while TCP is still connecting.
bool ProbeTransfer::inHandshake() const
{
    if (protocol != Protocol::Socks4 && protocol != Protocol::Socks5)
        return false;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    return pretransfer == 0;
}

// Asks the kernel's counter instead of reading the socket, so no byte is taken from libcurl.
// Connecting alone leaves the counter at zero. Call it while the transfer runs: the stored number
// is not cleared afterwards, and the system may give it to another socket.
bool ProbeTransfer::heardFromProxy() const
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (socket < 0 || getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    return info.tcpi_bytes_received > 0;
}

std::optional<std::chrono::microseconds> ProbeTransfer::connectTime() const
{
    curl_off_t connect = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connect);
    if (connect <= 0)
        return std::nullopt;
    return std::chrono::microseconds(connect);
}

bool LookupTransfer::prepare(const QString &address, const std::optional<IpAddress> &ip,
    const QString &lookupHost, std::chrono::milliseconds timeout)
{
    easy = newHttpHandle(timeout);
    if (!easy)
        return false;
    CURL *h = easy.get();
    // A zero-padded IPv4 address is asked for as the address it is.
    const QString asked = ip && ip->isV4() && !address.contains(u':') ? urlHost(*ip) : address;
    url = (u"http://"_s + lookupHost).toUtf8()
        + "/iplookup/iplookup.php?format=json&ip=" + QUrl::toPercentEncoding(asked);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    return true;
}

// True means a whole body arrived, not that it held a location: a reply that is no JSON object
// still gives true and leaves the fields unchanged.
bool LookupTransfer::finish(CURLcode code, Location &location) const
{
    if (code != CURLE_OK || tooLarge)
        return false;
    fillLocationFromReply(body, location);
    return true;
}

bool ResolveTransfer::prepare(const ProxyEndpoint &endpoint, std::chrono::milliseconds timeout)
{
    if (!endpoint.isHostName())
        return false;
    easy = newHttpHandle(timeout);
    if (!easy)
        return false;
    CURL *h = easy.get();
    url = (u"http://"_s + endpoint.host + u"/"_s).toLatin1();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // The name itself is resolved, never that of a proxy from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, noteAddress);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    return true;
}

// Works from the noted addresses, whatever code the transfer ended with. An IPv6 address is
// returned when no IPv4 one was noted, and nothing when the list is empty.
std::optional<IpAddress> ResolveTransfer::address() const
{
    for (const IpAddress &address : addresses) {
        if (address.isV4())
            return address;
    }
    if (addresses.empty())
        return std::nullopt;
    return addresses.front();
}

} // namespace korvel
