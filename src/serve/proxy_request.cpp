/*
 * Turns the bytes of one HTTP request head into a ProxyRequest, and a ProxyRequest back into the
 * head that goes upstream. parseProxyRequest splits the head into lines and checks the request
 * line, then readTarget fills in the destination and readHeaders the headers and the body length.
 * The first check that fails sets the status and reason in the RequestProblem and ends the parse.
 * forwardedHead writes from those parsed fields, not from the client's bytes. Nothing is kept
 * between calls, and the views point into the caller's buffer.
 */
#include "serve/proxy_request.h"

#include <QList>

#include <algorithm>

namespace korvel {

namespace {

// A space and a colon are not token characters, so both "Host " with a space before its colon and
// a folded line that starts with a space fail here.
bool isToken(QByteArrayView text)
{
    // all_of is true for an empty range, so empty text has to be refused on its own.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    });
}

// Visible ASCII only: a space, a control byte or a byte of no encoding in the target could end
// it early for another parser.
bool isTargetText(QByteArrayView text)
{
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the
    // first bound, as large ones the second.
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// A field value may hold spaces, tabs and bytes from 0x80 up, but no other control byte: a CR,
// LF or NUL could end the line for an upstream that reads heads less strictly.
bool isFieldValue(QByteArrayView text)
{
    // An empty value passes, so a header such as "Accept:" is allowed.
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Without the cast, a signed char would make bytes from 0x80 up negative, and they would
        // be refused as control bytes.
        const auto byte = quint8(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

std::optional<quint16> portOf(QByteArrayView text)
{
    // Five digits at most keep toInt far from overflow, and the digit test refuses "+80" and "
    // 80", which toInt would take.
    if (text.isEmpty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port is required when defaultPort is 0.
bool readAuthority(QByteArrayView authority, quint16 defaultPort, ProxyRequest &request)
{
    QByteArrayView host = authority;
    QByteArrayView port;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return false;
        // For "[::1]:8080" close is 4, so the host is the three characters "::1" and rest is
        // ":8080".
        host = authority.sliced(1, close - 1);
        const QByteArrayView rest = authority.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            port = rest.sliced(1);
        }
        // Brackets are for IPv6 only: "[localhost]" is refused.
        if (!host.contains(':'))
            return false;
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon >= 0) {
            host = authority.first(colon);
            port = authority.sliced(colon + 1);
        }
        // The last colon was taken as the start of the port. A colon still left in the host means
        // an IPv6 address without brackets, where address and port cannot be told apart.
        if (host.contains(':'))
            return false;
    }
    if (host.isEmpty())
        return false;
    // "host:" with nothing after the colon counts as having no port: a URL gets its default, a
    // CONNECT is refused.
    if (port.isEmpty() && defaultPort == 0)
        return false;
    const std::optional<quint16> number = port.isEmpty() ? defaultPort : portOf(port);
    if (!number)
        return false;
    // Written only after every check has passed, so a refused authority leaves host and port as
    // they were.
    request.host = QString::fromLatin1(host);
    request.port = *number;
    return true;
}

// Reads request.isConnect, so the caller must have set it. A CONNECT target fills in host and port
// only; a URL fills in the path as well.
bool readTarget(QByteArrayView target, ProxyRequest &request, RequestProblem *problem)
{
    if (request.isConnect) {
        if (!readAuthority(target, 0, request)) {
            *problem = { 400, "CONNECT takes host:port" };
            return false;
        }
        return true;
    }
    constexpr QByteArrayView kHttp = "http://";
    // The size is tested first because first() must not be asked for more bytes than there are.
    if (target.size() < kHttp.size()
        || target.first(kHttp.size()).compare(kHttp, Qt::CaseInsensitive) != 0) {
        const bool isHttps
            = target.size() >= 8 && target.first(8).compare("https://", Qt::CaseInsensitive) == 0;
        *problem = { 400,
            isHttps ? "an https URL goes through CONNECT" : "the request needs an http:// URL" };
        return false;
    }
    const QByteArrayView rest = target.sliced(kHttp.size());
    const qsizetype end = std::min(rest.indexOf('/') < 0 ? rest.size() : rest.indexOf('/'),
        rest.indexOf('?') < 0 ? rest.size() : rest.indexOf('?'));
    const QByteArrayView authority = rest.first(end);
    // Only the authority is searched, so an '@' in a path or query is let through.
    if (authority.contains('@')) {
        *problem = { 400, "a login in the URL is not forwarded" };
        return false;
    }
    if (!readAuthority(authority, 80, request)) {
        *problem = { 400, "the URL names no host" };
        return false;
    }
    request.path = rest.sliced(end).toByteArray();
    if (request.path.isEmpty() || request.path.startsWith('?'))
        request.path.prepend('/');
    // A fragment is not sent to servers: "/a#b" goes on as "/a".
    if (request.path.contains('#'))
        request.path.truncate(request.path.indexOf('#'));
    return true;
}

// Headers are stored in the order they came, repeats included, with the name as the client spelled
// it and the value trimmed.
bool readHeaders(const QList<QByteArrayView> &lines, ProxyRequest &request, RequestProblem *problem)
{
    std::optional<qint64> length;
    bool hasHost = false;
    for (const QByteArrayView line : lines) {
        const qsizetype colon = line.indexOf(':');
        // A folded line or a space before the colon can make two parsers read different heads.
        if (colon <= 0 || !isToken(line.first(colon)) || !isFieldValue(line.sliced(colon + 1))) {
            *problem = { 400, "malformed header line" };
            return false;
        }
        const QByteArray name = line.first(colon).toByteArray();
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        // Refused whatever its value, so Content-Length is the only thing that sets the length of
        // a body.
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            *problem = { 411, "a request body needs a Content-Length" };
            return false;
        }
        if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            if (hasHost) {
                *problem = { 400, "more than one Host header" };
                return false;
            }
            hasHost = true;
        }
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 value64 = value.toLongLong(&ok);
            // ok is false for an empty value and for one too large for 64 bits. The same length
            // given twice passes, two different ones do not. The plus sign needs its own test
            // because toLongLong accepts it.
            if (!ok || value64 < 0 || (length && *length != value64) || value.startsWith('+')) {
                *problem = { 400, "bad Content-Length" };
                return false;
            }
            length = value64;
        }
        request.headers.emplace_back(name, value);
    }
    request.bodyLength = length.value_or(0);
    return true;
}

// Lines end at CR LF only: a bare CR or LF stays in its line, where the checks below refuse it.
QList<QByteArrayView> splitLines(QByteArrayView head)
{
    // The views point into head and are valid only as long as its bytes are.
    QList<QByteArrayView> lines;
    qsizetype at = 0;
    while (at < head.size()) {
        const qsizetype end = head.indexOf("\r\n", at);
        if (end < 0) {
            lines.append(head.sliced(at));
            break;
        }
        lines.append(head.sliced(at, end - at));
        at = end + 2;
    }
    // "A\r\n\r\n" gives the lines "A" and "", and the blank one is dropped here. An empty line
    // ahead of others stays and fails the caller's checks.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// The header names Connection lists, lower-cased.
QList<QByteArray> connectionOptions(const ProxyRequest &request)
{
    QList<QByteArray> names;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Connection", Qt::CaseInsensitive) != 0)
            continue;
        // "Connection: close, X-Trace" adds "close" and "x-trace"; several Connection headers add
        // up.
        for (const QByteArray &option : value.split(','))
            names.append(option.trimmed().toLower());
    }
    return names;
}

bool isHopByHop(const QByteArray &name, const QList<QByteArray> &listed)
{
    // Entries must be in lower case, as the name is lowered before the comparison.
    static const QByteArrayView kHopByHop[] { "connection", "keep-alive", "te", "trailer",
        "upgrade", "transfer-encoding" };
    const QByteArray lower = name.toLower();
    // Connection may not take away the length: the body would still follow, and the upstream
    // would read it as the next request.
    const bool framing = lower == "content-length";
    // The "proxy-" prefix also takes out Proxy-Authorization, so the client's login for this proxy
    // does not travel on to the upstream or the destination.
    return lower.startsWith("proxy-") || (listed.contains(lower) && !framing)
        || std::find(std::begin(kHopByHop), std::end(kHopByHop), QByteArrayView(lower))
        != std::end(kHopByHop);
}

// The URL's host and port, as the Host header of the forwarded request names them.
QByteArray urlAuthority(const ProxyRequest &request)
{
    // The host is stored without brackets, so they are put back: "::1" with port 8080 gives
    // "[::1]:8080". Port 80, the default for http, is left out.
    const QByteArray host = request.host.contains(u':') ? '[' + request.host.toLatin1() + ']'
                                                        : request.host.toLatin1();
    return request.port == 80 ? host : host + ':' + QByteArray::number(request.port);
}

QByteArrayView reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "Connection established";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status without a case still yields a well-formed status line.
    default:
        return "Error";
    }
}

} // namespace

std::optional<QByteArray> ProxyRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

qsizetype requestHeadEnd(QByteArrayView buffer)
{
    const qsizetype blank = buffer.indexOf("\r\n\r\n");
    // The four bytes of the blank line belong to the head: for "A\r\n\r\n" blank is 1 and the
    // result 5.
    return blank < 0 ? -1 : blank + 4;
}

std::optional<ProxyRequest> parseProxyRequest(QByteArrayView head, RequestProblem *problem)
{
    QList<QByteArrayView> lines = splitLines(head);
    if (lines.isEmpty()) {
        *problem = { 400, "empty request" };
        return std::nullopt;
    }
    const QList<QByteArray> parts = lines.takeFirst().toByteArray().split(' ');
    // split keeps empty parts, so two spaces in a row give a fourth part and are refused.
    if (parts.size() != 3 || !isToken(parts[0]) || !isTargetText(parts[1])
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        *problem = { 400, "malformed request line" };
        return std::nullopt;
    }
    ProxyRequest request;
    request.method = parts[0];
    request.version = parts[2];
    request.isConnect = request.method == "CONNECT";
    if (!readTarget(parts[1], request, problem) || !readHeaders(lines, request, problem))
        return std::nullopt;
    return request;
}

QByteArray forwardedHead(const ProxyRequest &request, const std::optional<QByteArray> &absoluteTo,
    const std::optional<ProxyLogin> &upstreamLogin)
{
    const QByteArray authority = urlAuthority(request);
    // In absolute form the request line names the checked address while Host, added next, still
    // names the host of the URL.
    QByteArray head = request.method + ' '
        + (absoluteTo ? "http://" + *absoluteTo + request.path : request.path) + ' '
        + request.version + "\r\n";
    // The URL names the destination; a Host of the client's own could name another one to a
    // server or an upstream that reads Host first.
    head += "Host: " + authority + "\r\n";
    const QList<QByteArray> listed = connectionOptions(request);
    for (const auto &[name, value] : request.headers) {
        // The client's Connection header is dropped here too, which leaves the one added at the
        // end as the only one.
        if (isHopByHop(name, listed) || name.compare("Host", Qt::CaseInsensitive) == 0)
            continue;
        head += name + ": " + value + "\r\n";
    }
    // Without absoluteTo the head is meant for the destination itself, which must not see the
    // upstream's login.
    if (absoluteTo && upstreamLogin) {
        head += "Proxy-Authorization: Basic "
            + (upstreamLogin->user + u':' + upstreamLogin->password).toUtf8().toBase64() + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    return head;
}

bool constantTimeEquals(QByteArrayView given, QByteArrayView expected)
{
    // Bits are only ever added to difference, so unequal lengths decide the result whatever the
    // loop finds.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Past the end of given, the complement of the expected byte stands in. It differs in
        // every bit, and the loop still runs its full length.
        const char other = i < given.size() ? given[i] : char(~expected[i]);
        difference |= unsigned(quint8(other ^ expected[i]));
    }
    return difference == 0;
}

bool hasBasicLogin(const ProxyRequest &request, const ProxyLogin &expected)
{
    const std::optional<QByteArray> value = request.header("Proxy-Authorization");
    const QByteArray wanted = (expected.user + u':' + expected.password).toUtf8();
    // Stays empty without the header, with another scheme or with broken Base64. The comparison
    // runs all the same, and wanted holds at least the colon, so an empty value does not match.
    QByteArray given;
    if (value) {
        const qsizetype space = value->indexOf(' ');
        if (space > 0 && value->first(space).compare("Basic", Qt::CaseInsensitive) == 0) {
            const auto decoded = QByteArray::fromBase64Encoding(
                value->sliced(space + 1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                given = *decoded;
        }
    }
    return constantTimeEquals(given, wanted);
}

QByteArray plainReply(int status, QByteArrayView text, QByteArrayView extraHeaders)
{
    const QByteArray body = "korvel-cli serve: " + text.toByteArray() + '\n';
    // extraHeaders is pasted in as it stands, so each line in it must end in CR LF. Content-Length
    // counts the whole body: for the text "x" that is 18 bytes of prefix, the text and a newline,
    // 20 in all.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status).toByteArray()
        + "\r\n" + extraHeaders.toByteArray() + "Content-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace korvel
