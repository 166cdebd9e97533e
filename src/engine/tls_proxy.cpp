#include "engine/tls_proxy.h"

#include "engine/transfer.h"

namespace korvel {

void speakTlsToProxy(ProbeTransfer &probe, const ProbeSite &site)
{
    constexpr QByteArrayView plain = "http://";
    if (!probe.proxy.startsWith(plain))
        return;
    CURL *h = probe.easy.get();
    probe.proxy = "https://" + probe.proxy.sliced(plain.size());
    probe.tlsToProxy = true;
    curl_easy_setopt(h, CURLOPT_PROXY, probe.proxy.constData());
    const long verify = site.insecureProxy ? 0L : 1L;
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify * 2);
    const char *caFile
        = site.proxyCaFile.isEmpty() ? systemCaBundle() : site.proxyCaFile.constData();
    if (caFile) {
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile);
        curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, static_cast<char *>(nullptr));
    }
}

std::optional<CheckStatus> tlsProxyFailure(const ProbeTransfer &probe, CURLcode code)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CONNECT_ERROR)
        return std::nullopt;
    // A tunnel's answer comes after the proxy's handshake: a failure after it is the HTTPS
    // test server's.
    long tunnel = 0;
    curl_easy_getinfo(probe.easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel != 0)
        return std::nullopt;
    return code == CURLE_PEER_FAILED_VERIFICATION ? CheckStatus::ProxyCertificate
                                                  : CheckStatus::NotProxy;
}

bool mayBeTlsPort(const ProbeTransfer &probe, const ProbeOutcome &outcome)
{
    if (probe.tlsToProxy || (probe.protocol != Protocol::Http && probe.protocol != Protocol::Https))
        return false;
    const bool dropped
        = outcome.status == CheckStatus::Refused || outcome.status == CheckStatus::NotProxy;
    return dropped && probe.connectTime().has_value();
}

bool prepareTlsLook(ProbeTransfer &look, const ProxyEndpoint &endpoint, const ProbeSite &site,
    std::chrono::milliseconds timeout)
{
    ProbeSite lookSite = site;
    lookSite.timeout = timeout;
    lookSite.pageText.clear();
    // Only whether the port speaks TLS is asked: whose certificate it shows does not matter.
    lookSite.insecureProxy = true;
    if (!look.prepare(Protocol::Http, endpoint, std::nullopt, lookSite))
        return false;
    speakTlsToProxy(look, lookSite);
    return look.tlsToProxy;
}

bool answeredTls(const ProbeTransfer &look)
{
    // The request is sent once the proxy's handshake is through.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(look.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    return pretransfer > 0 || look.complete;
}

} // namespace korvel
