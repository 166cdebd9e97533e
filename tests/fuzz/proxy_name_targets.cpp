#include "fuzz_targets.h"

#include "location/host_name.h"
#include "location/ip_address.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace korvel::fuzz {

namespace {

struct UrlDeleter {
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

// The host libcurl's URL parser makes of the probe's proxy URL: what it connects to.
QString hostLibcurlReads(const QString &host)
{
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    const QByteArray text = "http://" + host.toLatin1() + ":1/";
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.constData(), 0) != CURLUE_OK)
        std::abort();
    char *read = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &read, 0) != CURLUE_OK)
        std::abort();
    QString result = QString::fromLatin1(read);
    curl_free(read);
    if (result.startsWith(u'[') && result.endsWith(u']'))
        result = result.sliced(1, result.size() - 2);
    return result;
}

} // namespace

// Whatever a list's address cell holds, the probe either refuses it or reaches exactly the
// address its text names: an IP literal stays that address, and a name is never read as one.
int proxyName(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> host = proxyHost(text);
    if (!host)
        return 0;
    const QString read = hostLibcurlReads(*host);
    const std::optional<IpAddress> named = parseIpLiteral(text);
    if (named) {
        if (parseIpLiteral(read) != named)
            std::abort();
    } else if (parseIpLiteral(read) || read.compare(text, Qt::CaseInsensitive) != 0) {
        std::abort();
    }
    return 0;
}

} // namespace korvel::fuzz
