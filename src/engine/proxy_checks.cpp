#include "engine/proxy_checks.h"

#include "engine/transfer.h"

#include <QUrl>

#include <cjson/cJSON.h>

#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

// A lookup reply larger than this is not a location and is dropped.
constexpr size_t kMaxLookupReply = 64 * 1024;

bool isLabelChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'-';
}

bool isHostName(const QString &name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            if (!isLabelChar(c))
                return false;
        }
    }
    return true;
}

bool isIpv6Literal(const QString &address)
{
    if (address.isEmpty() || address.size() > 45 || !address.contains(u':'))
        return false;
    for (const QChar c : address) {
        if (c.unicode() > 0x7f)
            return false;
    }
    in6_addr parsed {};
    return inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

bool isPort(const QString &port)
{
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (const QChar c : port) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

QByteArray proxyUrl(const QString &address, const QString &port)
{
    const QString host = isIpv6Literal(address) ? u'[' + address + u']' : address;
    return (u"http://"_s + host + u':' + port).toLatin1();
}

// Watches the reply's header lines for the blank line that ends the block of the final
// (non-1xx) response, notes the time and ends the transfer there: the body is never read.
struct HeaderWatch {
    int status = 0;
    bool complete = false;
    Clock::time_point end;
};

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

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto &watch = *static_cast<HeaderWatch *>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        watch.status = statusOf(line);
        return length;
    }
    if (line != "\r\n" && line != "\n")
        return length;
    if (watch.status >= 100 && watch.status < 200) {
        watch.status = 0;
        return length;
    }
    watch.end = Clock::now();
    watch.complete = watch.status > 0;
    return 0;
}

size_t discardBody(char *, size_t, size_t, void *)
{
    return 0;
}

struct ReplyBody {
    std::string bytes;
    bool tooLarge = false;
};

size_t collectBody(char *data, size_t size, size_t count, void *user)
{
    auto &body = *static_cast<ReplyBody *>(user);
    const size_t length = size * count;
    if (body.bytes.size() + length > kMaxLookupReply) {
        body.tooLarge = true;
        return 0;
    }
    body.bytes.append(data, length);
    return length;
}

void takeString(const cJSON *root, const char *key, QString &field)
{
    const cJSON *item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsString(item) && item->valuestring)
        field = Utf8ToWide(item->valuestring);
}

// cJSON records the position of every parse in one global, so parses must not overlap.
std::mutex g_parseLock;

} // namespace

void fillLocationFromReply(std::string_view reply, RowResult &result)
{
    cJSON *root = nullptr;
    {
        const std::lock_guard lock(g_parseLock);
        root = cJSON_ParseWithLengthOpts(reply.data(), reply.size(), nullptr, 0);
    }
    if (!root)
        return;
    if (cJSON_IsObject(root)) {
        takeString(root, "country", result.country);
        takeString(root, "province", result.province);
        takeString(root, "city", result.city);
        takeString(root, "isp", result.isp);
    }
    cJSON_Delete(root);
}

bool isValidProxyName(const QString &address, const QString &port)
{
    return (isHostName(address) || isIpv6Literal(address)) && isPort(port);
}

namespace {

// The probe's handle, ready to run: the test page through the proxy, ended at its headers.
struct Probe {
    EasyHandle easy;
    QByteArray url;
    QByteArray proxy;
    HeaderWatch watch;
    Clock::time_point start;

    bool prepare(const QString &address, const QString &port, const ProbeOptions &options)
    {
        if (!isValidProxyName(address, port))
            return false;
        easy = newHttpHandle(options.timeout);
        if (!easy)
            return false;
        CURL *h = easy.get();
        url = (u"http://"_s + options.testServer + u"/Korvex.html"_s).toUtf8();
        proxy = proxyUrl(address, port);
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        // An empty list, not unset: otherwise an environment no_proxy would bypass the proxy.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
        return true;
    }

    int delay(const AbortSignal *abort) const
    {
        if (!watch.complete || (abort && abort->triggered()))
            return -1;
        const auto elapsed
            = std::chrono::duration_cast<std::chrono::milliseconds>(watch.end - start);
        return int(quint32(elapsed.count()) >> 1);
    }
};

// The lookup's handle, ready to run.
struct Lookup {
    EasyHandle easy;
    QByteArray url;
    ReplyBody body;

    bool prepare(const QString &address, const LookupOptions &options)
    {
        easy = newHttpHandle(options.timeout);
        if (!easy)
            return false;
        CURL *h = easy.get();
        url = (u"http://"_s + options.lookupHost).toUtf8()
            + "/iplookup/iplookup.php?format=json&ip=" + QUrl::toPercentEncoding(address);
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        return true;
    }

    int finish(CURLcode code, RowResult &result) const
    {
        if (code != CURLE_OK || body.tooLarge)
            return 0;
        fillLocationFromReply(body.bytes, result);
        return 1;
    }
};

} // namespace

int TestProxy(const QString &address, const QString &port, const ProbeOptions &options)
{
    Probe probe;
    if (!probe.prepare(address, port, options))
        return -1;
    probe.start = Clock::now();
    performTransfer(probe.easy.get(), options.abort);
    return probe.delay(options.abort);
}

int QueryLocation(const QString &address, RowResult &result, const LookupOptions &options)
{
    Lookup lookup;
    if (!lookup.prepare(address, options))
        return 0;
    return lookup.finish(performTransfer(lookup.easy.get(), options.abort), result);
}

int CheckProxy(const QString &address, const QString &port, const ProbeOptions &probeOptions,
    const LookupOptions &lookupOptions, RowResult &result,
    const std::function<void(const RowResult &)> &locationKnown)
{
    Probe probe;
    Lookup lookup;
    const bool probing = probe.prepare(address, port, probeOptions);
    if (!lookup.prepare(address, lookupOptions)) {
        if (locationKnown)
            locationKnown(result);
        return probing ? TestProxy(address, port, probeOptions) : -1;
    }
    if (!probing) {
        QueryLocation(address, result, lookupOptions);
        if (locationKnown)
            locationKnown(result);
        return -1;
    }
    CURL *const easies[] = { probe.easy.get(), lookup.easy.get() };
    CURLcode codes[2] = { CURLE_FAILED_INIT, CURLE_FAILED_INIT };
    bool located = false;
    const auto finished = [&](size_t index) {
        if (index != 1)
            return;
        lookup.finish(codes[1], result);
        located = true;
        if (locationKnown)
            locationKnown(result);
    };
    probe.start = Clock::now();
    performTransfers(easies, codes, probeOptions.abort, finished);
    if (!located && locationKnown)
        locationKnown(result);
    return probe.delay(probeOptions.abort);
}

LocationSource httpLocationSource(const QString &lookupHost, std::chrono::milliseconds timeout)
{
    return
        [lookupHost, timeout](const QString &address, RowResult &result, const AbortSignal &abort) {
            QueryLocation(address, result, LookupOptions { lookupHost, timeout, &abort });
        };
}

QString Utf8ToWide(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace korvel
