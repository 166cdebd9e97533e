/*
 * Parses the opening messages of SOCKS4, SOCKS5 and HTTP CONNECT clients, rewrites plain proxied
 * GET requests, and builds the matching replies as byte strings. The parsers work on bytes already
 * received and keep no state between calls. Each returns a Parsed with a verdict, the length of
 * the message, the target and a reply code, or a default Parsed from the SOCKS parsers while bytes
 * are still missing. Targets from the three protocols pass through one check, which admits
 * loopback IPv4 addresses with a non-zero port. The HTTP helpers return views into the head they
 * were given, so that buffer must outlive them.
 */
#include "farm_protocols.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvel::bench {

namespace {

// SOCKS5 reply codes for the refusals below. Refusals specific to SOCKS4 or CONNECT carry 0, but
// granted() sets kSocks5NotAllowed for all three protocols.
constexpr std::uint8_t kSocks5NotAllowed = 0x02;
constexpr std::uint8_t kSocks5HostUnreachable = 0x04;
constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
constexpr std::uint8_t kSocks5AddressNotSupported = 0x08;
constexpr std::string_view kLineEnd = "\r\n";
// Headers about the connection to the proxy alone, which it does not pass on.
constexpr std::string_view kHopByHop[]
    = { "connection", "keep-alive", "proxy-connection", "proxy-authorization" };

struct Header {
    std::string_view name;
    std::string_view value;
};

std::uint8_t byteAt(std::string_view bytes, std::size_t i)
{
    return std::uint8_t(bytes[i]);
}

// Reads network byte order: 0x1F 0x90 gives 0x1F90, which is 8080. The caller must have checked
// that both bytes exist.
std::uint16_t portAt(std::string_view bytes, std::size_t i)
{
    return std::uint16_t(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

std::uint32_t addressAt(std::string_view bytes, std::size_t i)
{
    // Each byte is widened to unsigned 32 bits first, so that shifting by 24 stays clear of the
    // sign bit of int.
    return std::uint32_t(byteAt(bytes, i)) << 24 | std::uint32_t(byteAt(bytes, i + 1)) << 16
        | std::uint32_t(byteAt(bytes, i + 2)) << 8 | std::uint32_t(byteAt(bytes, i + 3));
}

bool isLoopback(std::uint32_t address)
{
    return address >> 24 == 127;
}

// A name is taken only when it is an IPv4 address written out.
bool addressOfName(std::string_view name, std::uint32_t &address)
{
    // inet_pton needs a terminating null, which a view into a larger buffer lacks.
    const std::string text(name);
    in_addr parsed {};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

Parsed granted(std::size_t length, std::uint32_t address, std::uint16_t port)
{
    if (!isLoopback(address) || port == 0)
        return { Parse::Refused, length, {}, kSocks5NotAllowed };
    return { Parse::Granted, length, { address, port }, 0 };
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so a possibly signed char
        // is converted first.
        if (std::tolower(std::uint8_t(a[i])) != std::tolower(std::uint8_t(b[i])))
            return false;
    }
    return true;
}

bool hopByHop(std::string_view name)
{
    for (const std::string_view other : kHopByHop) {
        if (sameName(name, other))
            return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The header lines of a whole head, after its request line.
std::vector<Header> headersOf(std::string_view head)
{
    std::vector<Header> headers;
    for (std::size_t at = head.find(kLineEnd); at != std::string_view::npos;) {
        at += kLineEnd.size();
        const std::size_t end = head.find(kLineEnd, at);
        // An empty line ends the head. Lines without a colon are skipped further down, and
        // repeated headers are all kept in order.
        if (end == std::string_view::npos || end == at)
            break;
        const std::string_view line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            headers.push_back({ line.substr(0, colon), trimmed(line.substr(colon + 1)) });
        // Leaves the position on this line's own CRLF, which the next pass steps over.
        at = end;
    }
    return headers;
}

// TARGET of "METHOD TARGET VERSION".
std::string_view requestTarget(std::string_view head)
{
    const std::string_view line = head.substr(0, head.find(kLineEnd));
    const std::size_t start = line.find(' ');
    const std::size_t end = line.rfind(' ');
    if (start == std::string_view::npos || end <= start)
        return {};
    return line.substr(start + 1, end - start - 1);
}

// Returns the first token parameter as written, without percent-decoding: "/a?x=1&token=b" gives
// "b". The name must start the pair, so "mytoken=b" does not match.
std::string_view tokenOf(std::string_view target)
{
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos)
        return {};
    constexpr std::string_view kName = "token=";
    for (std::string_view rest = target.substr(query + 1); !rest.empty();) {
        const std::size_t next = rest.find('&');
        const std::string_view pair = rest.substr(0, next);
        if (pair.starts_with(kName))
            return pair.substr(kName.size());
        // On the last pair next is npos, and npos + 1 wraps to 0, so without this case the same
        // text would be searched forever.
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    return {};
}

std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    // Bytes from 0x80 up are copied unchanged. The unsigned cast keeps them from comparing as
    // negative and being escaped as control characters.
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (std::uint8_t(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(std::uint8_t(c)));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

} // namespace

Parsed parseSocks4(std::string_view bytes)
{
    constexpr std::size_t kFixed = 8;
    const std::size_t userEnd = bytes.find('\0', kFixed);
    if (bytes.size() < kFixed || userEnd == std::string_view::npos)
        return {};
    std::uint32_t address = addressAt(bytes, 4);
    std::size_t length = userEnd + 1;
    if (address > 0 && address < 256) {
        const std::size_t hostEnd = bytes.find('\0', length);
        if (hostEnd == std::string_view::npos)
            return {};
        const std::string_view host = bytes.substr(length, hostEnd - length);
        length = hostEnd + 1;
        if (!addressOfName(host, address))
            return { Parse::Refused, length, {}, 0 };
    }
    // The command is judged after the host is consumed, so that even a refusal reports the full
    // message length.
    if (byteAt(bytes, 1) != 1)
        return { Parse::Refused, length, {}, 0 };
    return granted(length, address, portAt(bytes, 2));
}

// The second byte counts the login methods that follow, and method 0 means no login. 05 02 00 02
// has length 4 and is granted; a count of 0 is refused.
Parsed parseSocks5Greeting(std::string_view bytes)
{
    if (bytes.size() < 2 || bytes.size() < 2 + std::size_t(byteAt(bytes, 1)))
        return {};
    const std::size_t length = 2 + std::size_t(byteAt(bytes, 1));
    const bool noLogin = bytes.substr(2, length - 2).find('\0') != std::string_view::npos;
    return { noLogin ? Parse::Granted : Parse::Refused, length, {}, 0 };
}

Parsed parseSocks5Request(std::string_view bytes)
{
    // The fifth byte is needed at once, since for a name it holds the length that fixes the
    // message size.
    if (bytes.size() < 5)
        return {};
    const std::uint8_t type = byteAt(bytes, 3);
    std::size_t length = 0;
    if (type == 1)
        length = 10;
    else if (type == 3)
        length = 7 + std::size_t(byteAt(bytes, 4));
    else if (type == 4)
        length = 22;
    else
        return { Parse::Refused, bytes.size(), {}, kSocks5AddressNotSupported };
    if (bytes.size() < length)
        return {};
    if (byteAt(bytes, 0) != 5 || byteAt(bytes, 1) != 1)
        return { Parse::Refused, length, {}, kSocks5CommandNotSupported };
    if (type == 4)
        return { Parse::Refused, length, {}, kSocks5AddressNotSupported };
    const std::uint16_t port = portAt(bytes, length - 2);
    if (type == 1)
        return granted(length, addressAt(bytes, 4), port);
    std::uint32_t address = 0;
    if (!addressOfName(bytes.substr(5, byteAt(bytes, 4)), address))
        return { Parse::Refused, length, {}, kSocks5HostUnreachable };
    return granted(length, address, port);
}

Parsed parseConnect(std::string_view head)
{
    const std::size_t length = head.find("\r\n\r\n") + 4;
    const std::size_t hostStart = head.find(' ') + 1;
    const std::size_t hostEnd = head.find(' ', hostStart);
    const std::size_t colon = head.rfind(':', hostEnd);
    std::uint32_t address = 0;
    // A colon before the host would make the length subtraction wrap, so it is ruled out before
    // substr runs.
    if (hostEnd == std::string_view::npos || colon == std::string_view::npos || colon < hostStart
        || !addressOfName(head.substr(hostStart, colon - hostStart), address))
        return { Parse::Refused, length, {}, 0 };
    const std::string port(head.substr(colon + 1, hostEnd - colon - 1));
    const int number = std::atoi(port.c_str());
    // Checked before narrowing, as 65537 would otherwise turn into port 1. atoi yields 0 for text
    // without leading digits, which is refused too.
    if (number <= 0 || number > 65535)
        return { Parse::Refused, length, {}, 0 };
    return granted(length, address, std::uint16_t(number));
}

// Turns an absolute-form GET for the given authority into an origin-form one, or returns nullopt
// for other requests. The added text goes in verbatim before the closing blank line, so each
// header in it must bring its own CRLF.
std::optional<std::string> relayedRequest(
    std::string_view head, std::string_view authority, std::string_view added)
{
    const std::string_view target = requestTarget(head);
    const std::string origin = "http://" + std::string(authority);
    if (!head.starts_with("GET ") || !target.starts_with(origin))
        return std::nullopt;
    const std::string_view path = target.substr(origin.size());
    if (!path.empty() && path.front() != '/' && path.front() != '?')
        return std::nullopt;
    std::string relayed = "GET ";
    // An empty path becomes "/", and "?a=1" becomes "/?a=1".
    if (!path.starts_with('/'))
        relayed += '/';
    relayed.append(path).append(" HTTP/1.1\r\n");
    for (const Header &header : headersOf(head)) {
        if (!hopByHop(header.name))
            relayed.append(header.name).append(": ").append(header.value).append(kLineEnd);
    }
    return relayed.append(added).append(kLineEnd);
}

// Answers with JSON describing the request as it arrived. Repeated headers appear as repeated
// keys, and a missing token becomes an empty string.
std::string judgeEcho(std::string_view head, std::string_view peer)
{
    std::string headers;
    for (const Header &header : headersOf(head)) {
        if (!headers.empty())
            headers += ',';
        headers += jsonString(header.name) + ':' + jsonString(header.value);
    }
    const std::string body = "{\"remote\":" + jsonString(peer) + ",\"headers\":{" + headers
        + "},\"token\":" + jsonString(tokenOf(requestTarget(head))) + "}";
    // The body is built first because Content-Length needs its size in bytes, after escaping.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string socks4Reply(bool granted)
{
    // The initializer list keeps all eight bytes; a string literal would stop at its leading null.
    // 0x5A grants and 0x5B rejects.
    return std::string { '\0', char(granted ? 0x5A : 0x5B), '\0', '\0', '\0', '\0', '\0', '\0' };
}

std::string socks5Reply(std::uint8_t code)
{
    std::string reply { 5, char(code), 0, 1 };
    reply.append(6, '\0');
    return reply;
}

} // namespace korvel::bench
