#include "sources/list_fetch.h"

#include "engine/transfer.h"
#include "location/utf8.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// Enough for a mirror or an http-to-https hop, few enough that a loop ends quickly.
constexpr long kMaxRedirects = 5;

QString tr(const char *text)
{
    return QCoreApplication::translate("ListFetch", text);
}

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

QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
        return u"%1 MiB"_s.arg(bytes / (kKiB * kKiB));
    if (bytes >= kKiB && bytes % kKiB == 0)
        return u"%1 KiB"_s.arg(bytes / kKiB);
    return tr("%1 字节").arg(bytes);
}

QString statusCause(long status)
{
    return tr("服务器回复 HTTP %1").arg(status);
}

QString connectCause(CURL *easy)
{
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    if (osError == ECONNREFUSED)
        return tr("无法连接到服务器：连接被拒绝");
    return tr("无法连接到服务器");
}

QString failureCause(CURLcode code, const Download &download, const FetchOptions &options)
{
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return tr("列表超过大小上限（%1）").arg(sizeText(options.maxBytes));
    if (download.refusedStatus != 0)
        return statusCause(download.refusedStatus);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("无法解析服务器的主机名");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return tr("无法解析代理服务器的主机名");
    case CURLE_COULDNT_CONNECT:
        return connectCause(download.easy);
    case CURLE_OPERATION_TIMEDOUT:
        return tr("下载超时（%1 秒内未完成）")
            .arg(QString::number(double(options.timeout.count()) / 1000.0, 'g', 3));
    case CURLE_PEER_FAILED_VERIFICATION:
        return tr("服务器证书验证失败");
    case CURLE_SSL_CACERT_BADFILE:
        return tr("无法读取 CA 证书文件");
    case CURLE_SSL_CONNECT_ERROR:
        return tr("TLS 握手失败");
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The URL itself was checked before the transfer: a redirect led elsewhere.
        return tr("服务器重定向到 http 和 https 以外的协议，已拒绝");
    case CURLE_TOO_MANY_REDIRECTS:
        return tr("重定向次数过多");
    case CURLE_ABORTED_BY_CALLBACK:
        return tr("下载已取消");
    case CURLE_GOT_NOTHING:
        return tr("服务器没有回复");
    case CURLE_BAD_CONTENT_ENCODING:
        return tr("无法解压服务器发来的数据");
    case CURLE_URL_MALFORMAT:
        return tr("网址格式不正确");
    default:
        break;
    }
    return tr("下载失败（%1）").arg(QString::fromUtf8(curl_easy_strerror(code)));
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
        result.error = tr("只支持 http 和 https 网址");
        return result;
    }
    EasyHandle easy = newHttpHandle(options.timeout);
    if (!easy) {
        result.error = tr("无法开始下载");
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
        result.error = statusCause(result.httpStatus);
    else {
        result.ok = true;
        result.body = std::move(download.body);
    }
    return result;
}

} // namespace korvel
