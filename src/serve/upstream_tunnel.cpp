#include "serve/upstream_tunnel.h"

#include "location/host_name.h"

#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

int abortWhenStopping(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *stop = static_cast<const std::atomic<bool> *>(user);
    return stop && stop->load() ? 1 : 0;
}

CheckStatus statusOfSocksError(long error, bool hasLogin)
{
    switch (error) {
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
        return hasLogin ? CheckStatus::AuthFailed : CheckStatus::AuthRequired;
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
        return CheckStatus::AuthFailed;
    default:
        return CheckStatus::BadGateway;
    }
}

CheckStatus statusOfFailure(CURL *easy, CURLcode code, bool hasLogin)
{
    long tunnel = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel == 407)
        return hasLogin ? CheckStatus::AuthFailed : CheckStatus::AuthRequired;
    if (tunnel != 0 && (tunnel < 200 || tunnel >= 300))
        return CheckStatus::BadGateway;
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return CheckStatus::Refused;
    case CURLE_OPERATION_TIMEDOUT:
        return CheckStatus::Timeout;
    case CURLE_PROXY: {
        long error = CURLPX_OK;
        curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &error);
        return statusOfSocksError(error, hasLogin);
    }
    default:
        return CheckStatus::BadGateway;
    }
}

} // namespace

bool UpstreamTunnel::open(const Upstream &upstream, Protocol route, const Destination &destination,
    std::chrono::milliseconds timeout, const std::atomic<bool> *stop, CheckStatus *failure)
{
    *failure = CheckStatus::BadGateway;
    const std::optional<QString> proxy = proxyHost(upstream.address);
    m_easy.reset(curl_easy_init());
    if (!proxy || !m_easy)
        return false;
    CURL *h = m_easy.get();
    const QByteArray upstreamAuthority = (*proxy + u':' + upstream.port).toLatin1();
    if (route == Protocol::Http) {
        // The upstream forwards the request itself: the stream goes to it, with no proxy.
        m_url = "http://" + upstreamAuthority + '/';
        m_proxy.clear();
    } else {
        // By the address the guard checked, when it checked one: a name handed on could resolve
        // to another address for the upstream (DNS rebinding). An unchecked name goes as it is.
        const bool byName = !destination.address;
        const char *scheme = "http://";
        if (route == Protocol::Socks4)
            scheme = byName ? "socks4a://" : "socks4://";
        else if (route == Protocol::Socks5)
            scheme = byName ? "socks5h://" : "socks5://";
        m_url = "http://" + destination.connectAuthority().toLatin1() + '/';
        m_proxy = scheme + upstreamAuthority;
    }
    curl_easy_setopt(h, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy, not unset, for the Http route: an environment http_proxy is not taken.
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxy.constData());
    // An empty list, not unset: otherwise an environment no_proxy would bypass the upstream.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, route == Protocol::Https ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, stop);
    const bool hasLogin = upstream.login.has_value() && route != Protocol::Http;
    if (hasLogin) {
        m_user = upstream.login->user.toUtf8();
        m_password = upstream.login->password.toUtf8();
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, m_user.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, m_password.constData());
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
    curl_easy_setopt(h, CURLOPT_SOCKS5_AUTH, long(hasLogin ? CURLAUTH_BASIC : CURLAUTH_NONE));
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        *failure = statusOfFailure(h, code, hasLogin);
        m_easy.reset();
        return false;
    }
    curl_socket_t active = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &active) != CURLE_OK
        || active == CURL_SOCKET_BAD) {
        m_easy.reset();
        return false;
    }
    m_socket = int(active);
    return true;
}

qint64 UpstreamTunnel::send(const char *data, qint64 size)
{
    size_t sent = 0;
    const CURLcode code = curl_easy_send(m_easy.get(), data, size_t(size), &sent);
    if (code == CURLE_AGAIN)
        return 0;
    return code == CURLE_OK ? qint64(sent) : -1;
}

qint64 UpstreamTunnel::receive(char *data, qint64 size)
{
    size_t received = 0;
    const CURLcode code = curl_easy_recv(m_easy.get(), data, size_t(size), &received);
    if (code == CURLE_AGAIN)
        return -2;
    return code == CURLE_OK ? qint64(received) : -1;
}

void UpstreamTunnel::finishSending()
{
    if (m_socket >= 0)
        shutdown(m_socket, SHUT_WR);
}

} // namespace korvel
