/*
 * Answers requests from a table of handlers by path, kept in a Routes object that the connection
 * lambda and the server share. Each worker thread logs the request head, copies the handler out
 * under the lock and runs it unlocked, so a slow handler holds up no other lookup and routes can
 * be added while the server runs.
 */
#include "list_server.h"

#include <zlib.h>

namespace korvel::test {

namespace {

std::string statusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 301:
        return "301 Moved Permanently";
    case 302:
        return "302 Found";
    case 404:
        return "404 Not Found";
    default:
        break;
    }
    return std::to_string(status) + " Status";
}

// Without a '?' find gives npos, and substr then keeps the whole target.
std::string pathOf(const std::string &target)
{
    return target.substr(0, target.find('?'));
}

} // namespace

std::string listReplyBytes(const ListReply &reply)
{
    std::string out = "HTTP/1.1 " + statusLine(reply.status) + "\r\n" + reply.headers;
    if (reply.contentLength)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    return out;
}

std::string gzipped(std::string_view bytes)
{
    z_stream stream {};
    // 15 window bits, plus 16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return {};
    // Room for the worst case, so that one deflate call can finish the stream.
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return done ? out : std::string();
}

// Gives a copy, which stays valid if the route is replaced meanwhile; an unknown path gives an
// empty function.
ListServer::Route ListServer::Routes::find(const std::string &path)
{
    const std::lock_guard guard(lock);
    const auto found = byPath.find(path);
    return found == byPath.end() ? Route() : found->second;
}

ListServer::ListServer() : ListServer(std::make_shared<Routes>()) { }

// The base class starts its threads before m_routes is set, so the lambda holds its own pointer
// instead of using this.
ListServer::ListServer(std::shared_ptr<Routes> routes)
    : LocalServer([routes](Connection &connection) {
          std::string head = connection.readRequestHead();
          if (head.empty())
              return;
          routes->log.add(head);
          const SeenRequest request { std::move(head) };
          // Ends the count before the handler runs, so a slow route doesn't add to maxActive.
          connection.done();
          if (const Route route = routes->find(pathOf(request.target())))
              route(connection, request);
          else
              connection.send(listReplyBytes({ 404, "not here\n", {}, true }));
      }),
      m_routes(std::move(routes))
{
}

void ListServer::serve(const std::string &path, ListReply reply)
{
    route(path, [reply = std::move(reply)](Connection &connection, const SeenRequest &) {
        connection.send(listReplyBytes(reply));
    });
}

void ListServer::route(const std::string &path, Route route)
{
    const std::lock_guard guard(m_routes->lock);
    // A second call for the same path replaces the first.
    m_routes->byPath[path] = std::move(route);
}

QString ListServer::url(const std::string &path) const
{
    return QStringLiteral("http://") + hostPort() + QString::fromStdString(path);
}

} // namespace korvel::test
