#include "cli/fetch_messages.h"

#include "cli/file_errors.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

QString sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
        return u"%1 MiB"_s.arg(bytes / (kKiB * kKiB));
    if (bytes >= kKiB && bytes % kKiB == 0)
        return u"%1 KiB"_s.arg(bytes / kKiB);
    return u"%1 bytes"_s.arg(bytes);
}

QString seconds(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000.0, 'g', 3);
}

} // namespace

QString fetchErrorText(const FetchError &error)
{
    switch (error.failure) {
    case FetchFailure::None:
        return {};
    case FetchFailure::NotHttpUrl:
        return u"Only http and https URLs are supported"_s;
    case FetchFailure::CannotStart:
        return u"Cannot start the download"_s;
    case FetchFailure::TooLarge:
        return u"The list is larger than the limit (%1)"_s.arg(sizeText(error.maxBytes));
    case FetchFailure::HttpStatus:
        return u"The server answered HTTP %1"_s.arg(error.httpStatus);
    case FetchFailure::ConnectionRefused:
        return u"Cannot connect to the server: connection refused"_s;
    case FetchFailure::CannotConnect:
        return u"Cannot connect to the server"_s;
    case FetchFailure::CannotResolveHost:
        return u"Cannot resolve the server's host name"_s;
    case FetchFailure::CannotResolveProxy:
        return u"Cannot resolve the proxy server's host name"_s;
    case FetchFailure::TimedOut:
        return u"The download timed out (not finished within %1 s)"_s.arg(seconds(error.timeout));
    case FetchFailure::CertificateRejected:
        return u"The server's certificate could not be verified"_s;
    case FetchFailure::CaFileUnreadable:
        return u"Cannot read the CA certificate file"_s;
    case FetchFailure::TlsHandshakeFailed:
        return u"The TLS handshake failed"_s;
    case FetchFailure::RedirectRefused:
        return u"The server redirected to a scheme other than http and https; refused"_s;
    case FetchFailure::TooManyRedirects:
        return u"Too many redirects"_s;
    case FetchFailure::Cancelled:
        return u"The download was cancelled"_s;
    case FetchFailure::NoReply:
        return u"The server sent no reply"_s;
    case FetchFailure::CannotDecompress:
        return u"Cannot decompress what the server sent"_s;
    case FetchFailure::MalformedUrl:
        return u"The URL is not well formed"_s;
    case FetchFailure::Other:
        break;
    }
    return u"The download failed (%1)"_s.arg(error.detail);
}

QString sourceFailureText(const SourceRead &read)
{
    if (read.download.failure != FetchFailure::None)
        return fetchErrorText(read.download);
    return fileErrorText(read.failure);
}

} // namespace korvel::cli
