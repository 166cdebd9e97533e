#pragma once

#include "engine/abort_signal.h"
#include "lists/list_file.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace korvel {

struct FetchOptions {
    std::chrono::milliseconds timeout { 30000 }; // the whole transfer
    qint64 maxBytes = qint64(64) * 1024 * 1024; // of the body as written (after decoding)
    QString caFile; // empty: the system's certificate store
};

// Why a download gave no list.
enum class FetchFailure {
    None,
    NotHttpUrl,
    CannotStart,
    TooLarge, // the body passed FetchError::maxBytes
    HttpStatus, // the reply's status was not 2xx: FetchError::httpStatus
    ConnectionRefused,
    CannotConnect,
    CannotResolveHost,
    CannotResolveProxy,
    TimedOut, // not finished within FetchError::timeout
    CertificateRejected,
    CaFileUnreadable,
    TlsHandshakeFailed,
    RedirectRefused, // a redirect to a scheme other than http and https
    TooManyRedirects,
    Cancelled,
    NoReply,
    CannotDecompress,
    MalformedUrl,
    Other, // FetchError::detail holds libcurl's reason
};

struct FetchError {
    FetchFailure failure = FetchFailure::None;
    long httpStatus = 0;
    qint64 maxBytes = 0;
    std::chrono::milliseconds timeout { 0 };
    QString detail;
};

struct FetchResult {
    bool ok = false;
    QByteArray body;
    FetchError error;
    long httpStatus = 0;
};

// Whether a list source names a URL: it starts with http:// or https:// (case-insensitive).
bool isListUrl(const QString &source);

// The URL without a user name or password, and with any query (which may hold a key) as "?…".
// Everything before the last "@" of the authority is the login, also when its password holds a
// "/", "?" or "#" that was not percent-encoded (an authority that does not read as a host and
// port with an "@" further on).
QString urlWithoutSecrets(const QString &url);

// The URL as messages show it: urlWithoutSecrets(), its control characters escaped
// (printableText), so that a URL from a file cannot drive the terminal.
QString displayUrl(const QString &url);

// The format of the list a URL names, by its path's extension as formatForPath reads a file's;
// a text list when the extension names none.
ListFormat formatForUrl(const QString &url);

// Downloads a list over http or https: certificates verified, redirects followed only to http
// or https, the decoded body capped at maxBytes, the environment's proxy settings applied. An
// abort signal that is or becomes triggered ends the transfer at once.
FetchResult fetchList(
    const QString &url, const FetchOptions &options, const AbortSignal *abort = nullptr);

} // namespace korvel
