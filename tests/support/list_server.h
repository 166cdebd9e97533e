#pragma once

// An HTTP server on 127.0.0.1 that serves proxy lists by path, for the tests of lists fetched
// from URLs. Each path answers with a fixed reply or a handler of its own; any other is a 404.

#include "local_servers.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvel::test {

struct ListReply {
    int status = 200;
    std::string body;
    // More header lines, each ending in "\r\n".
    std::string headers;
    // Without it the body ends where the server closes the connection.
    bool contentLength = true;
};

// The reply as sent on the wire, always with "Connection: close".
std::string listReplyBytes(const ListReply &reply);
// A body compressed as "Content-Encoding: gzip" sends it.
std::string gzipped(std::string_view bytes);

class ListServer : public LocalServer {
public:
    // Answers one request whose head has been read; the connection closes when it returns.
    using Route = std::function<void(Connection &, const SeenRequest &)>;

    ListServer();

    void serve(const std::string &path, ListReply reply);
    void route(const std::string &path, Route route);
    // "http://127.0.0.1:port" followed by the path.
    QString url(const std::string &path) const;
    const RequestLog &requests() const { return m_routes->log; }

private:
    struct Routes {
        std::mutex lock;
        std::map<std::string, Route> byPath;
        RequestLog log;
        Route find(const std::string &path);
    };
    explicit ListServer(std::shared_ptr<Routes> routes);
    std::shared_ptr<Routes> m_routes;
};

} // namespace korvel::test
