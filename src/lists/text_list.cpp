#include "lists/text_list.h"

#include "lists/list_io.h"
#include "lists/proxy_list.h"

#include <QIODevice>

#include <algorithm>
#include <optional>
#include <span>

using namespace Qt::StringLiterals;

namespace korvel::TextList {

namespace {

// Far longer than any address and port; a longer line means the file is no proxy list.
constexpr qsizetype kMaxLineBytes = 64 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool allDigits(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), isDigit);
}

bool isPort(QByteArrayView text)
{
    return !text.isEmpty() && text.size() <= 5 && allDigits(text);
}

// A host name or an IPv4 address holds none of the characters that end a host in the other
// forms, and no space or control character; UTF-8 names are let through.
bool isHostByte(char c)
{
    switch (c) {
    case ':':
    case '/':
    case '\\':
    case '@':
    case '[':
    case ']':
    case '?':
    case '#':
        return false;
    default:
        return uchar(c) > 0x20 && uchar(c) != 0x7f;
    }
}

bool isIpv6Byte(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

struct Host {
    QByteArrayView name;
    bool bracketed = false;
    // The bytes it takes at the start of the text, brackets included.
    qsizetype length = 0;
};

// The host at the start of the text: an IPv6 address in brackets, or a name up to the first colon.
std::optional<Host> leadingHost(QByteArrayView text)
{
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QByteArrayView inside = text.sliced(1, close - 1);
        if (!inside.contains(':') || !std::all_of(inside.begin(), inside.end(), isIpv6Byte))
            return std::nullopt;
        return Host { inside, true, close + 1 };
    }
    const qsizetype colon = text.indexOf(':');
    const QByteArrayView name = colon < 0 ? text : text.first(colon);
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isHostByte))
        return std::nullopt;
    return Host { name, false, name.size() };
}

struct HostPort {
    Host host;
    QByteArrayView port;
};

// The whole text is "host:port".
std::optional<HostPort> hostPortOf(QByteArrayView text)
{
    const std::optional<Host> host = leadingHost(text);
    if (!host || text.size() <= host->length || text[host->length] != ':')
        return std::nullopt;
    const QByteArrayView port = text.sliced(host->length + 1);
    if (!isPort(port))
        return std::nullopt;
    return HostPort { *host, port };
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it stays as it is.
QString percentDecoded(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(text[i + 2]);
        if (low < 0) {
            bytes.append(text[i]);
        } else {
            bytes.append(char(high * 16 + low));
            i += 2;
        }
    }
    return utf8Text(bytes);
}

bool isKnownScheme(QByteArrayView scheme)
{
    for (const char *known :
        { "http", "https", "socks4", "socks4a", "socks5", "socks5h", "tls", "https+tls" }) {
        if (scheme.compare(known, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ProxyRecord recordOf(const HostPort &at, ProxyDeclaration declaration)
{
    ProxyRecord record(utf8Text(at.host.name), utf8Text(at.port));
    declaration.bracketed = at.host.bracketed;
    record.setDeclaration(std::move(declaration));
    return record;
}

ProxyLogin loginOf(QByteArrayView user, QByteArrayView password)
{
    return { utf8Text(user), utf8Text(password) };
}

// scheme://host:port or scheme://user:pass@host:port
std::optional<ProxyRecord> urlLine(QByteArrayView line, qsizetype separator)
{
    const QByteArrayView scheme = line.first(separator);
    if (!isKnownScheme(scheme))
        return std::nullopt;
    ProxyDeclaration declaration { LineForm::Url, false, utf8Text(scheme), {} };
    QByteArrayView rest = line.sliced(separator + 3);
    if (const qsizetype at = rest.lastIndexOf('@'); at >= 0) {
        const QByteArrayView info = rest.first(at);
        const qsizetype colon = info.indexOf(':');
        if (colon < 0 || info.size() == 1 || info.contains('/') || info.contains('?')
            || info.contains('#'))
            return std::nullopt;
        declaration.login = ProxyLogin { percentDecoded(info.first(colon)),
            percentDecoded(info.sliced(colon + 1)) };
        rest = rest.sliced(at + 1);
    }
    const std::optional<HostPort> hostPort = hostPortOf(rest);
    if (!hostPort)
        return std::nullopt;
    return recordOf(*hostPort, std::move(declaration));
}

// user:pass@host:port; the password may hold colons and at signs.
std::optional<ProxyRecord> loginFirstLine(QByteArrayView line)
{
    const qsizetype at = line.lastIndexOf('@');
    if (at < 0)
        return std::nullopt;
    const std::optional<HostPort> hostPort = hostPortOf(line.sliced(at + 1));
    const QByteArrayView login = line.first(at);
    const qsizetype colon = login.indexOf(':');
    if (!hostPort || colon <= 0)
        return std::nullopt;
    return recordOf(*hostPort,
        { LineForm::LoginFirst, false, {}, loginOf(login.first(colon), login.sliced(colon + 1)) });
}

// host:port:user:pass; the password may hold colons.
std::optional<ProxyRecord> loginLastLine(QByteArrayView line)
{
    const std::optional<Host> host = leadingHost(line);
    if (!host || line.size() <= host->length || line[host->length] != ':')
        return std::nullopt;
    const QByteArrayView rest = line.sliced(host->length + 1);
    const qsizetype portEnd = rest.indexOf(':');
    const qsizetype userEnd = portEnd < 0 ? -1 : rest.indexOf(':', portEnd + 1);
    if (userEnd < 0 || userEnd == portEnd + 1 || !isPort(rest.first(portEnd)))
        return std::nullopt;
    const QByteArrayView user = rest.sliced(portEnd + 1, userEnd - portEnd - 1);
    return recordOf(HostPort { *host, rest.first(portEnd) },
        { LineForm::LoginLast, false, {}, loginOf(user, rest.sliced(userEnd + 1)) });
}

std::optional<ProxyRecord> declaredLine(QByteArrayView line)
{
    if (const qsizetype separator = line.indexOf("://"); separator >= 0)
        return urlLine(line, separator);
    if (line.startsWith('[')) {
        if (const std::optional<HostPort> hostPort = hostPortOf(line))
            return recordOf(*hostPort, {});
    }
    if (std::optional<ProxyRecord> record = loginFirstLine(line))
        return record;
    return loginLastLine(line);
}

ProxyRecord plainLine(QByteArrayView line, qsizetype colon)
{
    ProxyRecord record;
    if (colon < 0) {
        record.port = utf8Text(line);
    } else {
        record.address = utf8Text(line.first(colon));
        record.port = utf8Text(line.sliced(colon + 1));
    }
    return record;
}

// The row a line names, its line end taken off.
ProxyRecord rowOf(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    // Digits after the first colon leave no other form: the common line costs one more look.
    if (colon < 0 || allDigits(line.sliced(colon + 1)))
        return plainLine(line, colon);
    if (std::optional<ProxyRecord> record = declaredLine(line))
        return std::move(*record);
    return plainLine(line, colon);
}

ProxyRecord rowFromLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return rowOf(line);
}

QByteArray percentEncoded(const QString &text)
{
    // Sub-delimiters may stand in a URL's user information as they are.
    return text.toUtf8().toPercentEncoding("!$&'()*+,;=");
}

QByteArray lineIn(LineForm form, const ProxyRecord &record)
{
    const ProxyDeclaration &declared = record.declaration();
    const QByteArray host
        = declared.bracketed ? '[' + record.address.toUtf8() + ']' : record.address.toUtf8();
    const QByteArray hostPort = host + ':' + record.port.toUtf8();
    const ProxyLogin login = declared.login.value_or(ProxyLogin {});
    switch (form) {
    case LineForm::Plain:
        return hostPort;
    case LineForm::Url: {
        QByteArray line = declared.scheme.toUtf8() + "://";
        if (declared.login)
            line += percentEncoded(login.user) + ':' + percentEncoded(login.password) + '@';
        return line + hostPort;
    }
    case LineForm::LoginFirst:
        return login.user.toUtf8() + ':' + login.password.toUtf8() + '@' + hostPort;
    case LineForm::LoginLast:
        return hostPort + ':' + login.user.toUtf8() + ':' + login.password.toUtf8();
    }
    return hostPort;
}

// The forms that can carry the row, the one it was read in first.
std::span<const LineForm> formsFor(const ProxyDeclaration &declared)
{
    static constexpr LineForm kUrl[] = { LineForm::Url };
    static constexpr LineForm kLoginFirst[] = { LineForm::LoginFirst, LineForm::LoginLast };
    static constexpr LineForm kLoginLast[] = { LineForm::LoginLast, LineForm::LoginFirst };
    static constexpr LineForm kPlain[] = { LineForm::Plain };
    if (!declared.scheme.isEmpty())
        return kUrl;
    if (!declared.login)
        return kPlain;
    if (declared.form == LineForm::LoginLast)
        return kLoginLast;
    return kLoginFirst;
}

// Reading the line, and the CR LF written after it, gives the row back: the same host, port,
// scheme and login.
bool readsBackAs(QByteArrayView line, const ProxyRecord &record)
{
    if (line.contains('\n') || line.size() + 1 > kMaxLineBytes)
        return false;
    const ProxyRecord back = rowOf(line);
    ProxyDeclaration declared = back.declaration();
    declared.form = record.declaration().form;
    return back.address == record.address && back.port == record.port
        && declared == record.declaration();
}

void appendPlain(QByteArray &out, const ProxyRecord &record, EmptyAddress empty)
{
    if (empty == EmptyAddress::AsRead && record.address.isEmpty() && !record.port.contains(u':')) {
        out.append(record.port.toUtf8());
        return;
    }
    out.append(record.address.toUtf8());
    out.append(':');
    out.append(record.port.toUtf8());
}

// A row read from a line in the plain form is written as "address:port" as it was; another
// row in the first of its forms that reads back as the row. A row with neither a scheme nor a
// login falls back to "address:port".
bool appendLine(QByteArray &out, const ProxyRecord &record, EmptyAddress empty)
{
    const ProxyDeclaration &declared = record.declaration();
    if (declared.isPlain()) {
        appendPlain(out, record, empty);
        return true;
    }
    for (const LineForm form : formsFor(declared)) {
        const QByteArray line = lineIn(form, record);
        if (readsBackAs(line, record)) {
            out.append(line);
            return true;
        }
    }
    if (!declared.scheme.isEmpty() || declared.login)
        return false;
    appendPlain(out, record, empty);
    return true;
}

template<typename Records>
IoResult exportRecords(QIODevice &device, const Records &records, EmptyAddress empty)
{
    ListWriter writer(device);
    qint64 row = 0;
    for (const ProxyRecord &record : records) {
        if (!appendLine(writer.buffer(), record, empty))
            return IoResult::failure(IoError::RowUnwritable, row).withNumber(row + 1);
        writer.buffer().append("\r\n");
        if (!writer.rowDone())
            return writer.failure(row);
        ++row;
    }
    return writer.finish(row);
}

} // namespace

IoResult importFrom(QIODevice &device, ProxyList &list)
{
    list.beginBulkChange();
    IoResult result;
    {
        RowAppender rows(list);
        LineReader lines(device, kMaxLineBytes);
        while (const std::optional<QByteArrayView> line = lines.next())
            rows.add(rowFromLine(lines.lineNumber() == 1 ? withoutByteOrderMark(*line) : *line));
        if (lines.failure())
            result = *lines.failure();
        result.rows = rows.added();
    }
    list.endBulkChange();
    return result;
}

std::optional<QByteArray> lineOf(const ProxyRecord &record, EmptyAddress empty)
{
    QByteArray line;
    if (!appendLine(line, record, empty))
        return std::nullopt;
    return line;
}

ProxyRecord rowOfLine(QByteArrayView line)
{
    return rowOf(line);
}

IoResult exportTo(QIODevice &device, const ProxyList &list, EmptyAddress empty)
{
    return exportRecords(device, list, empty);
}

IoResult exportTo(QIODevice &device, std::span<const ProxyRecord> records, EmptyAddress empty)
{
    return exportRecords(device, records, empty);
}

} // namespace korvel::TextList
