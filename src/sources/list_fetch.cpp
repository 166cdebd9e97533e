#include "sources/list_fetch.h"

#include "engine/transfer.h"
#include "location/utf8.h"

#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// Enough for a mirror or an http-to-https hop, few enough that a loop ends quickly.
constexpr long kMaxRedirects = 5;

struct Download {
    CURL *easy = nullptr;
    qint64 maxBytes = 0;
    QByteArray body;
    bool tooLarge = false;
    long refusedStatus = 0;
};

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto *download = static_cast<Download *>(userData);
    const size_t bytes = size * count;
    // Only the last reply's body comes here (libcurl skips those of redirects it follows): an
    // error page is not worth reading.
    long status = 0;
    curl_easy_getinfo(download->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status)) {
        download->refusedStatus = status;
        return 0;
    }
    if (qint64(bytes) > download->maxBytes - download->body.size()) {
        download->tooLarge = true;
        return 0;
    }
    download->body.append(data, qsizetype(bytes));
    return bytes;
}

FetchError failed(FetchFailure failure)
{
    FetchError error;
    error.failure = failure;
    return error;
}

FetchError statusFailure(long status)
{
    FetchError error = failed(FetchFailure::HttpStatus);
    error.httpStatus = status;
    return error;
}

FetchFailure connectFailure(CURL *easy)
{
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    return osError == ECONNREFUSED ? FetchFailure::ConnectionRefused : FetchFailure::CannotConnect;
}

FetchFailure failureOf(CURLcode code, CURL *easy)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return FetchFailure::CannotResolveHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FetchFailure::CannotResolveProxy;
    case CURLE_COULDNT_CONNECT:
        return connectFailure(easy);
    case CURLE_OPERATION_TIMEDOUT:
        return FetchFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return FetchFailure::CertificateRejected;
    case CURLE_SSL_CACERT_BADFILE:
        return FetchFailure::CaFileUnreadable;
    case CURLE_SSL_CONNECT_ERROR:
        return FetchFailure::TlsHandshakeFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The URL itself was checked before the transfer: a redirect led elsewhere.
        return FetchFailure::RedirectRefused;
    case CURLE_TOO_MANY_REDIRECTS:
        return FetchFailure::TooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
        return FetchFailure::Cancelled;
    case CURLE_GOT_NOTHING:
        return FetchFailure::NoReply;
    case CURLE_BAD_CONTENT_ENCODING:
        return FetchFailure::CannotDecompress;
    case CURLE_URL_MALFORMAT:
        return FetchFailure::MalformedUrl;
    default:
        return FetchFailure::Other;
    }
}

FetchError failureCause(CURLcode code, const Download &download, const FetchOptions &options)
{
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        FetchError error = failed(FetchFailure::TooLarge);
        error.maxBytes = options.maxBytes;
        return error;
    }
    if (download.refusedStatus != 0)
        return statusFailure(download.refusedStatus);
    FetchError error = failed(failureOf(code, download.easy));
    if (error.failure == FetchFailure::TimedOut)
        error.timeout = options.timeout;
    if (error.failure == FetchFailure::Other)
        error.detail = QString::fromUtf8(curl_easy_strerror(code));
    return error;
}

void setFetchOptions(CURL *easy, const QByteArray &url, const FetchOptions &options,
    const QByteArray &caFile, Download &download)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Refuses a Content-Length beyond the cap before any of the body; the write callback counts
    // what is actually decoded.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &download);
}

} // namespace

bool isListUrl(const QString &source)
{
    return source.startsWith(u"http://", Qt::CaseInsensitive)
        || source.startsWith(u"https://", Qt::CaseInsensitive);
}

namespace {

// Whether an authority with no "@" in it reads as a host and a port: "127.0.0.1:8080",
// "[::1]:80", "localhost:80". "user:pa" does not, nor "lu:12": the text up to the next "@" is
// then taken for a login whose password holds a "/", "?" or "#" that was not percent-encoded.
bool readsAsHostAndPort(QStringView authority)
{
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon < 0)
        return true;
    const QStringView host = authority.first(colon);
    const QStringView port = authority.sliced(colon + 1);
    const bool digits = !port.isEmpty()
        && std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
    return digits && (host.contains(u'.') || host.endsWith(u']') || host == u"localhost");
}

// Where the host starts and the authority ends in a URL whose authority starts at hostStart.
std::pair<qsizetype, qsizetype> hostSpan(const QString &url, qsizetype hostStart)
{
    const auto endFrom = [&url](qsizetype from) {
        qsizetype end = from;
        while (end < url.size() && !u"/?#"_s.contains(url.at(end)))
            ++end;
        return end;
    };
    qsizetype authorityEnd = endFrom(hostStart);
    qsizetype at = url.lastIndexOf(u'@', authorityEnd - 1);
    if (at < hostStart) {
        const qsizetype later = url.indexOf(u'@', authorityEnd);
        if (later < 0
            || readsAsHostAndPort(QStringView(url).sliced(hostStart, authorityEnd - hostStart)))
            return { hostStart, authorityEnd };
        authorityEnd = endFrom(later);
        at = url.lastIndexOf(u'@', authorityEnd - 1);
    }
    return { at + 1, authorityEnd };
}

} // namespace

QString urlWithoutSecrets(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(u"://");
    if (schemeEnd < 0)
        return url;
    const qsizetype hostStart = schemeEnd + 3;
    const auto [shownHost, authorityEnd] = hostSpan(url, hostStart);
    QString shown = url.first(hostStart) + url.sliced(shownHost, authorityEnd - shownHost);
    const QString rest = url.sliced(authorityEnd);
    const qsizetype query = rest.indexOf(u'?');
    const qsizetype fragment = rest.indexOf(u'#');
    if (query >= 0 && (fragment < 0 || query < fragment))
        return shown + rest.first(query) + u"?…"_s;
    return shown + (fragment >= 0 ? rest.first(fragment) : rest);
}

QString displayUrl(const QString &url)
{
    return printableText(urlWithoutSecrets(url));
}

ListFormat formatForUrl(const QString &url)
{
    const ListFormat format = formatForPath(QUrl(url).path());
    return format == ListFormat::Unknown ? ListFormat::Text : format;
}

FetchResult fetchList(const QString &url, const FetchOptions &options, const AbortSignal *abort)
{
    FetchResult result;
    if (!isListUrl(url)) {
        result.error = failed(FetchFailure::NotHttpUrl);
        return result;
    }
    EasyHandle easy = newHttpHandle(options.timeout);
    if (!easy) {
        result.error = failed(FetchFailure::CannotStart);
        return result;
    }
    Download download;
    download.easy = easy.get();
    download.maxBytes = options.maxBytes;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caFile = options.caFile.toLocal8Bit();
    setFetchOptions(easy.get(), urlBytes, options, caFile, download);
    const CURLcode code = performTransfer(easy.get(), abort);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.httpStatus);
    if (code != CURLE_OK)
        result.error = failureCause(code, download, options);
    else if (!isSuccess(result.httpStatus))
        result.error = statusFailure(result.httpStatus);
    else {
        result.ok = true;
        result.body = std::move(download.body);
    }
    return result;
}

} // namespace korvel
