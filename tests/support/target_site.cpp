/*
 * Serves a fixed set of HTTP pages on loopback, and writes squid configuration lines that choose
 * the address requests leave from or refuse a destination. Each connection runs the handler that
 * the private constructor hands to LocalServer: it reads one request head, adds it to the shared
 * log and picks a reply by path alone. The public constructor creates the log, so that the handler
 * and the site object hold the same one.
 */
#include "target_site.h"

#include <algorithm>
#include <string_view>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel::test {

namespace {

constexpr size_t kChunk = 8 * 1024;

// Every head announces "Connection: close", so a client takes one reply per connection and needs
// the exact body length given here.
std::string head(std::string_view status, size_t length)
{
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html\r\nContent-Length: "
        + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

void answer(Connection &connection, std::string_view status, std::string_view body)
{
    connection.done();
    connection.send(head(status, body.size()) + std::string(body));
}

// An empty value or one with a character other than a digit counts as 0. The cap of 64 KiB bounds
// how much serveForm waits for, whatever the client announces.
size_t contentLength(const SeenRequest &request)
{
    const std::string value = request.header("Content-Length");
    size_t length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return 0;
        length = length * 10 + size_t(c - '0');
    }
    return std::min<size_t>(length, 64 * 1024);
}

// The path of a request line's target, whether it is an absolute URL (through a proxy) or a path.
std::string pathOf(const std::string &target)
{
    size_t start = 0;
    if (const size_t scheme = target.find("://"); scheme != std::string::npos)
        start = target.find('/', scheme + 3);
    if (start == std::string::npos)
        return "/";
    const std::string path = target.substr(start);
    return path.substr(0, path.find('?'));
}

void sendThrottled(Connection &connection, const TargetSiteOptions &options)
{
    connection.done();
    if (!connection.send(head("200 OK", options.speedBytes)))
        return;
    const std::string chunk(kChunk, 'k');
    // At the default 1048576 bytes per second, a chunk of 8192 bytes gives 7812 microseconds,
    // which the cast below cuts to 7 ms. The lower bound of 1 keeps a rate of 0 from dividing by
    // zero.
    const auto pausePerChunk = std::chrono::microseconds(
        qint64(kChunk) * 1000000 / qint64(std::max<size_t>(options.bytesPerSecond, 1)));
    for (size_t sent = 0; sent < options.speedBytes;) {
        const size_t length = std::min(kChunk, options.speedBytes - sent);
        if (!connection.send(std::string_view(chunk).substr(0, length)))
            return;
        sent += length;
        // There is no pause after the last chunk: the default 256 KiB goes out as 32 chunks with
        // 31 pauses.
        if (sent < options.speedBytes
            && !connection.pause(
                std::chrono::duration_cast<std::chrono::milliseconds>(pausePerChunk)))
            return;
    }
}

void serveForm(Connection &connection, std::string head)
{
    // Reading the head may already have taken in part of the body. Whatever follows the blank line
    // starts the body, and readUntilSize is asked for the rest.
    const size_t end = head.find("\r\n\r\n") + 4;
    std::string body = head.substr(end);
    const SeenRequest request { head.substr(0, end) };
    const bool post = head.starts_with("POST ");
    if (!post || !connection.readUntilSize(body, contentLength(request))) {
        answer(connection, "400 Bad Request", "no form");
        return;
    }
    if (body == TargetSite::kPostBody)
        answer(connection, "200 OK", TargetSite::kPostAccepted);
    else
        answer(connection, "400 Bad Request", "wrong form");
}

} // namespace

TargetSite::TargetSite(TargetSiteOptions options)
    : TargetSite(std::move(options), std::make_shared<RequestLog>())
{
}

// The base is built before m_log, so the handler captures its own copy of the shared pointer. That
// copy is made before the parameter is moved into m_log.
TargetSite::TargetSite(TargetSiteOptions options, std::shared_ptr<RequestLog> log)
    : LocalServer(
        [options, log](Connection &connection) {
            std::string request = connection.readRequestHead();
            if (request.empty())
                return;
            // Logged before the path is looked at, so refused, unknown and stalled requests show
            // up in requests() too. The form branch may then move the string away.
            log->add(request);
            const std::string path = pathOf(SeenRequest { request }.target());
            if (path == target_paths::kShop) {
                if (connection.peerAddress() == options.refusedPeer)
                    answer(connection, "403 Forbidden", "Access denied");
                else
                    answer(connection, "200 OK", kShopText);
            } else if (path == target_paths::kOrder) {
                answer(connection, "200 OK", kOrderText);
            } else if (path == target_paths::kForm) {
                serveForm(connection, std::move(request));
            } else if (path == target_paths::kSpeed) {
                sendThrottled(connection, options);
            } else if (path == target_paths::kStall) {
                connection.done();
                connection.waitForClose(60s);
            } else {
                answer(connection, "404 Not Found", "no such page");
            }
        },
        options.addressCount),
      m_log(std::move(log))
{
}

QString TargetSite::url(const char *path, int addressIndex) const
{
    return u"http://%1:%2%3"_s.arg(address(addressIndex), portText(), QString::fromLatin1(path));
}

QString squidExitingFrom(const QString &address)
{
    return u"tcp_outgoing_address %1\n"_s.arg(address);
}

// The /32 mask matches this one address. Squid acts on the first http_access line that matches, so
// these lines work only ahead of one that would allow the request.
QString squidRefusing(const QString &address)
{
    return u"acl refused_site dst %1/32\nhttp_access deny refused_site\n"_s.arg(address);
}

} // namespace korvel::test
