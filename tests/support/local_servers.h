#pragma once

// Servers that tests start on loopback addresses with ephemeral ports. Every loop is bounded in
// count and time, and every server stops and joins its threads when destroyed.

#include <QString>

class QProcess;

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::test {

using namespace std::chrono_literals;

class LocalServer;

// One accepted connection, handed to its server's handler on a thread of its own.
class Connection {
public:
    Connection(LocalServer &server, int fd, std::string localAddress);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Reads up to the blank line that ends a request head (at most 64 KiB) within the limit;
    // empty when the peer closed, stalled or the server stops.
    std::string readRequestHead(std::chrono::milliseconds limit = 5s);
    // Reads until `into` holds count bytes (a request body after its head) within the limit;
    // false when the peer closed, stalled or the server stops first.
    bool readUntilSize(std::string &into, size_t count, std::chrono::milliseconds limit = 5s);
    bool send(std::string_view bytes);
    // Waits for the time; false when the server stops first.
    bool pause(std::chrono::milliseconds time);
    // Waits until the peer closes, the server stops or the limit passes.
    void waitForClose(std::chrono::milliseconds limit);
    // This request no longer counts as in progress (call before the reply's header block is
    // complete, so that a client's next request is never seen as overlapping this one).
    void done();
    bool stopping() const;
    const std::string &localAddress() const { return m_localAddress; }
    // The address the peer connected from, as dotted IPv4 text.
    std::string peerAddress() const;

private:
    LocalServer &m_server;
    int m_fd;
    std::string m_localAddress;
    bool m_done = false;
};

// A TCP server on 127.0.0.1 (and, when asked, on more loopback addresses with the same port).
class LocalServer {
public:
    using Handler = std::function<void(Connection &)>;
    static constexpr int kMaxConnections = 5000;
    static constexpr std::chrono::seconds kMaxLifetime { 300 };

    // addressCount addresses from loopbackAddress(firstAddress) on, all with the same port.
    explicit LocalServer(Handler handler, int addressCount = 1, int firstAddress = 0);
    virtual ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    int port() const { return m_port; }
    int addressCount() const { return int(m_addresses.size()); }
    QString portText() const { return QString::number(m_port); }
    // The index-th of the server's addresses.
    QString address(int index = 0) const;
    // "127.0.0.1:port", for use as a host of a URL.
    QString hostPort() const;

    int connectionCount() const { return m_connections.load(); }
    // The most requests that were in progress at once.
    int maxActive() const;
    // Waits until at least n requests have been in progress at once, or the limit passes. On the
    // application's thread it keeps the event loop running meanwhile.
    bool waitForActive(int n, std::chrono::milliseconds limit);
    void stop();
    bool stopping() const { return m_stopping.load(); }

private:
    friend class Connection;
    void acceptLoop();
    void serve(int fd, std::string localAddress);
    void requestBegins();
    void requestEnds();
    bool sleepFor(std::chrono::milliseconds time);

    Handler m_handler;
    std::vector<int> m_listeners;
    std::vector<std::string> m_addresses;
    int m_firstAddress = 0;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_active = 0;
    int m_maxActive = 0;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

// 127.0.0.1, 127.0.0.2, ..., 127.0.0.250, 127.0.1.1, ...
QString loopbackAddress(int index);

// A listening TCP socket on address:port (0: any free port), or -1.
int listenOn(const std::string &address, int port, int backlog = 1024);
// The port a socket is bound to.
int boundPort(int fd);

// A port on 127.0.0.1 that was free a moment ago, for a server about to start on it.
int freePort();
// A port on 127.0.0.1 that nothing listens on, and nothing will while the process lives:
// connecting to it is refused.
int refusedPort();

// True when a connection to 127.0.0.1:port is accepted and the process pid holds the listening
// socket. A daemon started on a port found free must not be taken for another test process's
// server that took the same port meanwhile.
bool listensOn(qint64 pid, int port);

// A request head as seen by a server.
struct SeenRequest {
    std::string head;
    // The request line's target: an absolute URL through a proxy, a path otherwise.
    std::string target() const;
    std::string header(std::string_view name) const;
};

// Keeps every request head that a server saw.
class RequestLog {
public:
    void add(std::string head);
    std::vector<SeenRequest> all() const;
    int size() const;

private:
    mutable std::mutex m_lock;
    std::vector<SeenRequest> m_requests;
};

// Serves the test page to any GET.
class TestPageServer : public LocalServer {
public:
    // The page answers after the delay.
    explicit TestPageServer(std::chrono::milliseconds delay = {});
    const RequestLog &requests() const { return *m_log; }

private:
    TestPageServer(std::shared_ptr<RequestLog> log, std::chrono::milliseconds delay);
    std::shared_ptr<RequestLog> m_log;
};

// One scripted reply of the lookup service.
struct LookupReply {
    std::string body;
    int status = 200;
    std::chrono::milliseconds delay { 0 };
    // Announce the whole body but close after half of it.
    bool cutShort = false;
    // Keep the connection open for the client's next request.
    bool keepAlive = false;
};

// Answers /iplookup/iplookup.php?format=json&ip=... with a reply chosen from the raw (still
// percent-encoded) ip value.
class LookupService : public LocalServer {
public:
    using Script = std::function<LookupReply(const std::string &ip)>;
    explicit LookupService(Script script);
    const RequestLog &requests() const { return *m_log; }
    // The raw ip values asked for, in arrival order.
    std::vector<std::string> ips() const;

private:
    LookupService(Script script, std::shared_ptr<RequestLog> log);
    std::shared_ptr<RequestLog> m_log;
};

// What a scripted proxy does with each request.
enum class ProxyMode {
    Answer, // 200 with a short body after the delay
    Status407, // proxy authentication required, after the delay
    Status502, // bad gateway, after the delay
    Status403, // forbidden, after the delay
    Silent, // accepts, reads the request and never answers
    DripHeaders, // the reply's header block a byte at a time, one every `delay`
    CloseMidHeaders, // a status line and half a header, then closes
    EndlessBody, // headers, then body bytes until the client goes away
    StallAfterStatus, // the status line, then nothing more until the client goes away
    Garbage, // bytes that are not HTTP, then nothing more
    Http09, // a body with no status line or headers, then closes
    HugeHeaders, // a header block of megabytes (hugeHeadBytes), then closes
};

struct ProxyScript {
    ProxyMode mode = ProxyMode::Answer;
    std::chrono::milliseconds delay { 0 };
    // Hold the first replies until this many requests are in progress at once (or 20 s).
    int holdUntilActive = 0;
};

class ScriptedProxy : public LocalServer {
public:
    explicit ScriptedProxy(ProxyScript script, int addressCount = 1, int firstAddress = 0);
    const RequestLog &requests() const { return *m_log; }
    // The header block that DripHeaders sends.
    static std::string_view dripHead();
    // How many bytes the header block of HugeHeaders holds.
    static constexpr size_t hugeHeadBytes = 4u << 20;

private:
    ScriptedProxy(
        ProxyScript script, int addressCount, int firstAddress, std::shared_ptr<RequestLog> log);
    std::shared_ptr<RequestLog> m_log;
};

// Listens on 127.0.0.1 with a backlog of one and fills it with connections that nobody
// accepts: the kernel drops further SYNs, so connecting to it neither succeeds nor fails until
// the client gives up.
class FullBacklogServer {
public:
    FullBacklogServer();
    ~FullBacklogServer();
    FullBacklogServer(const FullBacklogServer &) = delete;
    FullBacklogServer &operator=(const FullBacklogServer &) = delete;

    // True when a test connection made after the filling did not complete within 300 ms.
    bool full() const { return m_full; }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    QString address() const;
    QString hostPort() const;

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
    bool m_full = false;
};

// The reply styles of judges, pages that echo what they received.
enum class JudgeStyle {
    Korvel, // {"remote", "headers", "token"}
    Httpbin, // {"origin", "headers", "args"}
    Azenv, // REMOTE_ADDR = … and HTTP_… = … lines
    AzenvTable, // the same variables as the cells of a table, all on one line
    Stale, // a judge page from some earlier request: no token, as a caching proxy serves it
};

// A judge on 127.0.0.1 that answers every request in one style.
class ScriptedJudge : public LocalServer {
public:
    explicit ScriptedJudge(JudgeStyle style);
    const RequestLog &requests() const { return *m_log; }
    QString url() const;

private:
    ScriptedJudge(JudgeStyle style, std::shared_ptr<RequestLog> log);
    std::shared_ptr<RequestLog> m_log;
};

// Debian's tinyproxy on a free port of 127.0.0.1, in the foreground with a generated
// configuration. available() is false when the program is missing or did not come up.
class Tinyproxy {
public:
    // Without the Via header unless asked for, so that the proxy hides that it is one; with
    // xTinyproxy, it names the client in an X-Tinyproxy header; serving clients from every
    // loopback address, at most maxClients at once.
    explicit Tinyproxy(bool viaHeader = false, bool xTinyproxy = false, int maxClients = 200);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy &) = delete;
    Tinyproxy &operator=(const Tinyproxy &) = delete;

    static bool installed();
    bool available() const { return m_process != nullptr; }
    int port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }

private:
    bool launch();
    void terminate();

    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    std::string m_dir;
    bool m_viaHeader;
    bool m_xTinyproxy;
    int m_maxClients;
};

} // namespace korvel::test
