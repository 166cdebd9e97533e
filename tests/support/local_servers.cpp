/*
 * Gives tests real TCP servers on loopback addresses. The base server owns the listening sockets,
 * an acceptor thread and a worker thread per connection; the test page, judge, lookup service and
 * proxy servers each pass it a handler. A handler reads a request head through its Connection,
 * logs it and replies, and the request counts as in progress from the accept until done(). A
 * Connection's waits are short or are woken by stop(), which joins the threads. Apart from these
 * stand a listener whose accept queue is kept full and a tinyproxy child process.
 */
#include "local_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds what readRequestHead gathers from a client that never sends the blank line. The size is
// tested before each read, so the last read may go past it by up to one buffer.
constexpr size_t kMaxHead = 64 * 1024;
// The longest a poll sleeps before its loop looks at stopping() again, and so about how long
// stop() waits for an idle thread.
constexpr auto kSlice = 50ms;
constexpr auto kStopWait = 30s;

std::string lower(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(
        out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Content-Length follows the caller's headers directly, so headers must be empty or end in "\r\n".
// The status line is given without its version, as "200 OK", and the length is the size of the
// whole body.
std::string reply(std::string_view statusLine, std::string_view headers, std::string_view body,
    bool keepAlive = false)
{
    std::string out = "HTTP/1.1 ";
    out += statusLine;
    out += "\r\n";
    out += headers;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: ";
    out += keepAlive ? "keep-alive" : "close";
    out += "\r\n\r\n";
    out += body;
    return out;
}

// The request stops counting as in progress before the reply's first byte: a client may end
// the exchange as soon as the header block is in and start its next request at once.
void finishWith(Connection &connection, std::string_view bytes)
{
    connection.done();
    connection.send(bytes);
}

} // namespace

// Returns a listening IPv4 socket that the caller must close, or -1 with nothing left open. Port 0
// lets the kernel choose, and boundPort then tells which port it was.
int listenOn(const std::string &address, int port, int backlog)
{
    // Close-on-exec keeps the socket out of programs the tests start; a copy inherited there would
    // hold the port open after this process closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the kernel for the socket's own address, the way to learn a port that was asked for as 0.
// If the call fails, the zeroed structure gives 0.
int boundPort(int fd)
{
    sockaddr_in sa {};
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length);
    return ntohs(sa.sin_port);
}

QString loopbackAddress(int index)
{
    return u"127.0.%1.%2"_s.arg(index / 250).arg(index % 250 + 1);
}

// The port was free a moment ago but is not held for the caller. Tinyproxy therefore checks that
// its own process listens on it, and tries again with another if not.
int freePort()
{
    const int fd = listenOn("127.0.0.1", 0);
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

int refusedPort()
{
    // Bound without SO_REUSEADDR and never listening: a connection is refused, and no other
    // test process, which runs side by side, can take the port and answer on it. The sockets
    // stay open until the process ends.
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return freePort();
    return boundPort(fd);
}

namespace {

// Makes a real connection and closes it at once, so the probed server sees a short connection that
// carries no request.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// The inodes of the sockets that listen on 127.0.0.1:port, from the kernel's table.
std::vector<std::string> listenerInodes(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The two queue sizes are joined by a colon, and so are the timer's parts, so each pair
        // reads as one word and the inode is the tenth.
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid
            >> timeout >> inode;
        // State 0A is a listening socket. Accepted connections share its local address and port,
        // and the state keeps them out.
        if (address == local && state == "0A")
            inodes.push_back("socket:[" + inode + "]");
    }
    return inodes;
}

} // namespace

// That the port accepts is not enough, since another process may have taken it. After a trial
// connection, the listening sockets' inodes are looked for among the descriptors of this very
// process. A pid of 0, which QProcess gives when nothing runs, is refused at once.
bool listensOn(qint64 pid, int port)
{
    if (pid <= 0 || !accepts(port))
        return false;
    const std::vector<std::string> inodes = listenerInodes(port);
    const QDir fds(u"/proc/%1/fd"_s.arg(pid));
    // The descriptors are links whose socket targets are no paths in the file system; QDir lists
    // such links only when System is asked for.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const std::string target = QFile::symLinkTarget(fds.filePath(fd)).toStdString();
        // Qt returns the link's target as an absolute path, so the folder in front of
        // "socket:[12345]" is cut off. Without a slash, npos + 1 is 0 and the whole text is kept.
        const std::string name = target.substr(target.find_last_of('/') + 1);
        if (std::find(inodes.begin(), inodes.end(), name) != inodes.end())
            return true;
    }
    return false;
}

// --- Connection ---

Connection::Connection(LocalServer &server, int fd, std::string localAddress)
    : m_server(server), m_fd(fd), m_localAddress(std::move(localAddress))
{
    // A blocked send gives up after one second, so that Connection::send can look at stopping()
    // even when the client has ceased to read.
    timeval sendLimit { 1, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
}

// Gives the client's address as text, which the judges echo, or an empty string when the socket no
// longer has a peer.
std::string Connection::peerAddress() const
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0
        || !::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        return {};
    return text;
}

// done() comes here too, so a handler that returns early, without a reply, still has its request
// counted out before the socket closes.
Connection::~Connection()
{
    done();
    ::close(m_fd);
}

bool Connection::stopping() const
{
    return m_server.stopping();
}

// Returns all that has arrived once the blank line is in, which may include bytes after it. Empty
// stands for every other end: the client left, the limit passed, the server stops or the head grew
// too long. Handlers then return without logging.
std::string Connection::readRequestHead(std::chrono::milliseconds limit)
{
    std::string head;
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (!stopping() && Clock::now() < deadline && head.size() < kMaxHead) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(kSlice.count())) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        head.append(buffer, size_t(n));
        // The whole head is searched and not just the new bytes, because the four characters may
        // be split between two reads.
        if (head.find("\r\n\r\n") != std::string::npos)
            return head;
    }
    return {};
}

// Count is the total that into should hold, with what it already has included: with 10 bytes there
// and a count of 16, at most 6 are read and anything later stays in the socket. It succeeds at
// once when enough is there.
bool Connection::readUntilSize(std::string &into, size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (into.size() < count && !stopping() && Clock::now() < deadline) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(kSlice.count())) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - into.size()), 0);
        if (n <= 0)
            return false;
        into.append(buffer, size_t(n));
    }
    return into.size() >= count;
}

// Loops because the kernel may take only part of the bytes at a time. True means that all of them
// were handed over, which holds at once for an empty view.
bool Connection::send(std::string_view bytes)
{
    while (!bytes.empty() && !stopping()) {
        // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and end the
        // test program.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The one-second send limit shows up as EAGAIN. That is no failure: the loop tries again
        // unless the server is stopping.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return bytes.empty();
}

// False when the server stopped during the wait; handlers then return without sending.
bool Connection::pause(std::chrono::milliseconds time)
{
    return m_server.sleepFor(time);
}

// Holds the connection open without answering. What the client still sends is read and dropped,
// since only reading shows that it has closed.
void Connection::waitForClose(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (!stopping() && Clock::now() < deadline) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, int(kSlice.count())) <= 0)
            continue;
        // Zero is an orderly close and a negative result an error such as a reset; both mean that
        // the client is gone.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// Counts the connection out once, however often it is called. Without the flag, a handler's own
// call and the destructor's would lower the count twice.
void Connection::done()
{
    if (m_done)
        return;
    m_done = true;
    m_server.requestEnds();
}

// --- LocalServer ---

LocalServer::LocalServer(Handler handler, int addressCount, int firstAddress)
    : m_handler(std::move(handler)), m_firstAddress(firstAddress)
{
    // All addresses must listen on one port. The first socket asks for port 0 and the others for
    // the number it got; if one of them finds it taken, the whole set is closed and the next
    // attempt starts from a new port. A set is kept only when complete.
    for (int attempt = 0; attempt < 10 && m_listeners.empty(); ++attempt) {
        std::vector<int> listeners;
        int port = 0;
        for (int i = 0; i < addressCount; ++i) {
            const int fd = listenOn(loopbackAddress(firstAddress + i).toStdString(), port);
            if (fd < 0)
                break;
            if (i == 0)
                port = boundPort(fd);
            listeners.push_back(fd);
        }
        if (int(listeners.size()) == addressCount) {
            m_listeners = std::move(listeners);
            m_port = port;
        } else {
            for (const int fd : listeners)
                ::close(fd);
        }
    }
    // Kept in step with m_listeners, as acceptLoop uses one index for both.
    for (int i = 0; i < int(m_listeners.size()); ++i)
        m_addresses.push_back(loopbackAddress(firstAddress + i).toStdString());
    // Started last, because the acceptor reads the listeners and addresses without a lock and they
    // must not change while it runs.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LocalServer::~LocalServer()
{
    stop();
}

// The index counts from this server's own first address: with a first address of 5, index 2 gives
// 127.0.0.8.
QString LocalServer::address(int index) const
{
    return loopbackAddress(m_firstAddress + index);
}

QString LocalServer::hostPort() const
{
    return address() + u':' + portText();
}

int LocalServer::maxActive() const
{
    const std::lock_guard lock(m_lock);
    return m_maxActive;
}

// Waits for the highest number of requests in progress so far and not for the present one, so it
// still succeeds when some have ended before it looks. False when the limit passes or the server
// stops.
bool LocalServer::waitForActive(int n, std::chrono::milliseconds limit)
{
    // On the application's thread the event loop keeps running meanwhile, so that whatever
    // is waited for (a queued launch, a timer) can happen.
    const QCoreApplication *app = QCoreApplication::instance();
    const bool pumpEvents = app && QThread::currentThread() == app->thread();
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            // With events to run, the wait is cut into slices of 50 ms; any other thread sleeps
            // through to the limit unless m_changed wakes it.
            const auto slice = pumpEvents ? std::chrono::milliseconds(kSlice) : limit;
            m_changed.wait_for(lock, slice, [&] { return m_maxActive >= n || stopping(); });
            if (m_maxActive >= n)
                return true;
            if (stopping() || Clock::now() >= deadline)
                return false;
        }
        // Runs with the lock released, so that event handlers may call this server and its threads
        // can go on counting meanwhile.
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(kSlice.count()));
    }
}

// Ends the threads in an order that matters: the acceptor goes first, since it polls the listeners
// and adds to m_workers, and only then are the sockets closed and the workers joined. A second
// call, such as the destructor's after a test's own, finds nothing left to do.
void LocalServer::stop()
{
    {
        const std::lock_guard lock(m_lock);
        // Set under the lock so that a thread between testing the flag and going to sleep cannot
        // miss the wake-up that follows.
        m_stopping.store(true);
    }
    m_changed.notify_all();
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (const int fd : m_listeners)
        ::close(fd);
    m_listeners.clear();
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
}

// True when the full time passed, false when stop() cut it short; wait_for returns the predicate's
// last value, hence the negation.
bool LocalServer::sleepFor(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_lock);
    return !m_changed.wait_for(lock, time, [this] { return stopping(); });
}

// Called by the acceptor before the worker thread starts, so the count does not depend on when
// that thread gets to run. It counts connections: further requests on one that is kept open do not
// raise it again.
void LocalServer::requestBegins()
{
    const std::lock_guard lock(m_lock);
    ++m_active;
    m_maxActive = std::max(m_maxActive, m_active);
    m_changed.notify_all();
}

// Wakes nobody, because waitForActive looks at the highest count, which an ending request does not
// change.
void LocalServer::requestEnds()
{
    const std::lock_guard lock(m_lock);
    --m_active;
}

// The Connection lives as long as the handler's call, so whichever way the handler returns, the
// socket is closed and the request counted out.
void LocalServer::serve(int fd, std::string localAddress)
{
    Connection connection(*this, fd, std::move(localAddress));
    m_handler(connection);
}

void LocalServer::acceptLoop()
{
    // A time limit and a connection limit end the loop even if nobody calls stop(). The listeners
    // stay open until then, but no more connections are taken from them.
    const auto deadline = Clock::now() + kMaxLifetime;
    std::vector<pollfd> polls;
    for (const int fd : m_listeners)
        polls.push_back(pollfd { fd, POLLIN, 0 });
    while (!stopping() && Clock::now() < deadline && m_connections.load() < kMaxConnections) {
        if (::poll(polls.data(), polls.size(), int(kSlice.count())) <= 0)
            continue;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            const int fd = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            m_connections.fetch_add(1);
            requestBegins();
            // The worker gets its own copy of the address the client connected to and takes over
            // the descriptor, which its Connection closes.
            m_workers.emplace_back([this, fd, address = m_addresses[i]] { serve(fd, address); });
        }
    }
}

// --- requests ---

std::string SeenRequest::target() const
{
    // Takes what stands between the first two spaces, so "GET /judge?token=1 HTTP/1.1" gives
    // "/judge?token=1". With no second space the rest of the head is returned, and with none at
    // all an empty string.
    const size_t first = head.find(' ');
    if (first == std::string::npos)
        return {};
    const size_t second = head.find(' ', first + 1);
    return head.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

std::string SeenRequest::header(std::string_view name) const
{
    // The line break in front and the colon behind make only a whole name at the start of a line
    // match, so "Host" does not find "X-Host:". Lowering keeps the length, so a position found in
    // the lowered text holds in the original, from which the value is cut with its case kept.
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string text = lower(head);
    const size_t at = text.find(wanted);
    if (at == std::string::npos)
        return {};
    const size_t begin = head.find_first_not_of(' ', at + wanted.size());
    const size_t end = head.find("\r\n", begin);
    return head.substr(begin, end - begin);
}

void RequestLog::add(std::string head)
{
    const std::lock_guard lock(m_lock);
    m_requests.push_back(SeenRequest { std::move(head) });
}

// Returns a copy made under the lock, so that a test can go through it while worker threads add
// more.
std::vector<SeenRequest> RequestLog::all() const
{
    const std::lock_guard lock(m_lock);
    return m_requests;
}

int RequestLog::size() const
{
    const std::lock_guard lock(m_lock);
    return int(m_requests.size());
}

// --- test page ---

TestPageServer::TestPageServer(std::chrono::milliseconds delay)
    : TestPageServer(std::make_shared<RequestLog>(), delay)
{
}

// The handler holds the log through its own shared pointer and not through m_log: the base class
// starts the acceptor thread before the members of this class are set up, so a request could
// arrive when m_log does not exist yet.
TestPageServer::TestPageServer(std::shared_ptr<RequestLog> log, std::chrono::milliseconds delay)
    : LocalServer([log, delay](Connection &connection) {
          std::string head = connection.readRequestHead();
          if (head.empty())
              return;
          // Logged before the delay, so a test can see the request while its reply is still due.
          log->add(std::move(head));
          std::this_thread::sleep_for(delay);
          finishWith(connection,
              reply("200 OK", "Content-Type: text/html\r\n", "<html><body>Korvex</body></html>\n"));
      }),
      m_log(std::move(log))
{
}

// --- scripted judge ---

namespace {

std::vector<std::pair<std::string, std::string>> headerLines(const std::string &head)
{
    std::vector<std::pair<std::string, std::string>> headers;
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string line
            = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            headers.emplace_back(line.substr(0, colon), line.substr(value));
        }
        at = next;
    }
    return headers;
}

// "/judge?token=ab12&x=1" gives "ab12": the 6 is the length of "token=", and the value runs to the
// next & or to the end. Without a token it is empty.
std::string tokenOf(const std::string &target)
{
    const size_t at = target.find("token=");
    if (at == std::string::npos)
        return {};
    const size_t end = target.find('&', at);
    return target.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

// Echoes the request's headers, the client's address and the token in the layout the style asks
// for. The two HTML layouts carry the token only inside REQUEST_URI. Styles not named here, Stale
// among them, get the last JSON layout, with "remote" and "token" at the top level.
std::string judgeBody(JudgeStyle style, const std::string &peer, const SeenRequest &request)
{
    const auto headers = headerLines(request.head);
    const std::string token = tokenOf(request.target());
    if (style == JudgeStyle::AzenvTable) {
        std::string body = "<html><body><table><tr><td>REMOTE_ADDR</td><td>" + peer + "</td></tr>";
        for (auto [name, value] : headers) {
            // Spells the name as a CGI variable, so User-Agent comes out as HTTP_USER_AGENT. The
            // pair is copied in the loop, which lets the name be changed in place.
            for (char &c : name)
                c = c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
            body += "<tr><td>HTTP_" + name + "</td><td>" + value + "</td></tr>";
        }
        return body + "<tr><td>REQUEST_URI</td><td>" + request.target() + "</td></tr></table>";
    }
    if (style == JudgeStyle::Azenv) {
        std::string body = "<html><body><pre>\nREMOTE_ADDR = " + peer + "\n";
        for (auto [name, value] : headers) {
            for (char &c : name)
                c = c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
            body += "HTTP_" + name + " = " + value + "\n";
        }
        return body + "REQUEST_URI = " + request.target() + "\n</pre></body></html>\n";
    }
    // A JSON object holds one value per name, so of a repeated header the last one stands; the
    // HTML layouts show them all.
    QJsonObject seen;
    for (const auto &[name, value] : headers)
        seen.insert(QString::fromStdString(name), QString::fromStdString(value));
    QJsonObject root;
    root.insert(u"headers"_s, seen);
    if (style == JudgeStyle::Httpbin) {
        root.insert(u"origin"_s, QString::fromStdString(peer));
        root.insert(u"args"_s, QJsonObject { { u"token"_s, QString::fromStdString(token) } });
    } else {
        root.insert(u"remote"_s, QString::fromStdString(peer));
        root.insert(u"token"_s, QString::fromStdString(token));
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

ScriptedJudge::ScriptedJudge(JudgeStyle style)
    : ScriptedJudge(style, std::make_shared<RequestLog>())
{
}

ScriptedJudge::ScriptedJudge(JudgeStyle style, std::shared_ptr<RequestLog> log)
    : LocalServer([style, log](Connection &connection) {
          std::string head = connection.readRequestHead();
          if (head.empty())
              return;
          // A stale page is the echo of some earlier request, whatever this one asked.
          const SeenRequest request { style == JudgeStyle::Stale
                  ? "GET /judge?token=0123456789abcdef HTTP/1.1\r\nHost: judge\r\n\r\n"
                  : head };
          // The log gets what the client really sent, even for a stale page. It comes after the
          // request is built, because the head is moved away here.
          log->add(std::move(head));
          finishWith(connection,
              reply("200 OK", "Content-Type: application/json\r\n",
                  judgeBody(style, connection.peerAddress(), request)));
      }),
      m_log(std::move(log))
{
}

// Valid for as long as the server lives, since the port is the one its listeners were given.
QString ScriptedJudge::url() const
{
    return u"http://"_s + hostPort() + u"/judge"_s;
}

// --- lookup service ---

LookupService::LookupService(Script script)
    : LookupService(std::move(script), std::make_shared<RequestLog>())
{
}

// Serves several requests on one connection until the client leaves, the server stops, or a reply
// is cut short or not to be kept alive. The script is called on the connections' worker threads,
// possibly at the same time, so any state it shares needs its own lock.
LookupService::LookupService(Script script, std::shared_ptr<RequestLog> log)
    : LocalServer([script = std::move(script), log](Connection &connection) {
          for (;;) {
              std::string head = connection.readRequestHead();
              if (head.empty())
                  return;
              const SeenRequest request { head };
              log->add(std::move(head));
              const std::string target = request.target();
              const size_t at = target.find("&ip=");
              std::string ip = at == std::string::npos ? std::string() : target.substr(at + 4);
              ip = ip.substr(0, ip.find('&'));
              const LookupReply answer = script(ip);
              if (!connection.pause(answer.delay))
                  return;
              std::string bytes = reply(std::to_string(answer.status) + " Scripted",
                  "Content-Type: application/json; charset=utf-8\r\n", answer.body,
                  answer.keepAlive);
              // Content-Length already names the full size, so the client is left short: of a body
              // of 100 bytes, 50 are sent.
              if (answer.cutShort)
                  bytes.resize(bytes.size() - answer.body.size() / 2);
              finishWith(connection, bytes);
              // A cut reply must also close the connection, or the client would take the next
              // reply for the missing half.
              if (!answer.keepAlive || answer.cutShort)
                  return;
          }
      }),
      m_log(std::move(log))
{
}

// Gives one entry for each logged request, in the log's order, with an empty string where there
// was no ip, so the positions match those of the log.
std::vector<std::string> LookupService::ips() const
{
    std::vector<std::string> out;
    for (const SeenRequest &request : m_log->all()) {
        const std::string target = request.target();
        const size_t at = target.find("&ip=");
        out.push_back(at == std::string::npos ? std::string() : target.substr(at + 4));
    }
    return out;
}

// --- scripted proxy ---

std::string_view ScriptedProxy::dripHead()
{
    return "HTTP/1.1 200 OK\r\nX-Drip: korvel-korvel-korvel\r\nContent-Length: 0\r\n"
           "Connection: close\r\n\r\n";
}

ScriptedProxy::ScriptedProxy(ProxyScript script, int addressCount, int firstAddress)
    : ScriptedProxy(script, addressCount, firstAddress, std::make_shared<RequestLog>())
{
}

namespace {

// Sends one byte at a time with a pause after each but the last, so 10 bytes at 100 ms take about
// 900 ms. The request is counted out before the last byte, since the client may start its next
// request as soon as that byte is in.
void drip(Connection &connection, std::string_view bytes, std::chrono::milliseconds interval)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i + 1 == bytes.size())
            connection.done();
        if (!connection.send(bytes.substr(i, 1))
            || (i + 1 < bytes.size() && !connection.pause(interval)))
            return;
    }
}

// Header lines of a kilobyte each until the block holds ScriptedProxy::hugeHeadBytes, then
// the blank line; sending stops as soon as the client goes away.
void hugeHeaders(Connection &connection)
{
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"))
        return;
    // A line is 10 + 1000 + 2 = 1012 bytes, so the block may pass the wanted size by less than one
    // line.
    const std::string line = "X-Filler: " + std::string(1000, 'k') + "\r\n";
    for (size_t sent = 0; sent < ScriptedProxy::hugeHeadBytes; sent += line.size()) {
        if (!connection.send(line))
            return;
    }
    // Counted out before the blank line, which completes the head for the client.
    connection.done();
    connection.send("\r\n");
}

// Sends no Content-Length, so only the close would end the body. The client is expected to break
// off; should it not, sending stops after 256 MiB or once 30 seconds have passed.
void endlessBody(Connection &connection)
{
    constexpr size_t kMaxBytes = 256u << 20;
    const auto deadline = Clock::now() + 30s;
    // Counted out before the head, since the client may leave at any point after it.
    connection.done();
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Connection: close\r\n\r\n");
    const std::string chunk(16 * 1024, 'k');
    for (size_t sent = 0; sent < kMaxBytes && Clock::now() < deadline; sent += chunk.size()) {
        if (!connection.send(chunk))
            return;
    }
}

} // namespace

// Plays the script's one mode on each connection. The modes that give a status first wait for the
// script's delay, and send nothing if the server stops meanwhile. The handler needs this only to
// reach the base class's waitForActive; the log is captured by itself.
ScriptedProxy::ScriptedProxy(
    ProxyScript script, int addressCount, int firstAddress, std::shared_ptr<RequestLog> log)
    : LocalServer(
        [script, log, this](Connection &connection) {
            std::string head = connection.readRequestHead();
            if (head.empty())
                return;
            log->add(std::move(head));
            // Holds the reply back until that many requests have been in progress at once, which
            // shows that the client really runs them side by side. With 5, the first four wait for
            // the fifth. After 20 seconds the mode goes on regardless.
            if (script.holdUntilActive > 0)
                waitForActive(script.holdUntilActive, 20s);
            switch (script.mode) {
            case ProxyMode::Answer:
                if (connection.pause(script.delay))
                    finishWith(connection,
                        reply("200 OK", "Content-Type: text/html\r\n", "<html>Korvex</html>\n"));
                return;
            case ProxyMode::Status407:
                if (connection.pause(script.delay))
                    finishWith(connection,
                        reply("407 Proxy Authentication Required",
                            "Proxy-Authenticate: Basic realm=\"korvel\"\r\n", {}));
                return;
            case ProxyMode::Status502:
                if (connection.pause(script.delay))
                    finishWith(connection, reply("502 Bad Gateway", {}, {}));
                return;
            case ProxyMode::Status403:
                if (connection.pause(script.delay))
                    finishWith(connection, reply("403 Forbidden", {}, {}));
                return;
            case ProxyMode::Silent:
                // Never answers; the request stays counted as in progress until the client gives
                // up, the server stops or two minutes pass.
                connection.waitForClose(120s);
                return;
            case ProxyMode::DripHeaders:
                // Here the delay is the gap between two bytes and not a wait before the reply.
                drip(connection, dripHead(), script.delay);
                return;
            case ProxyMode::CloseMidHeaders:
                // Breaks off inside a header value, and the return closes the connection there.
                connection.send("HTTP/1.1 200 OK\r\nContent-Type: te");
                return;
            case ProxyMode::EndlessBody:
                endlessBody(connection);
                return;
            case ProxyMode::StallAfterStatus:
                // The status line arrives but the head never ends, so the client has to run into
                // its own time limit.
                if (connection.send("HTTP/1.1 200 OK\r\n"))
                    connection.waitForClose(120s);
                return;
            case ProxyMode::Garbage:
                if (connection.send(
                        "\x16\x03\x01\x02\x00\x01\xfc\x03\x03 not http \xff\xfe\r\n\r\n"))
                    connection.waitForClose(120s);
                return;
            case ProxyMode::Http09:
                // A body with neither status line nor headers, as in HTTP/0.9; the close marks its
                // end.
                connection.done();
                connection.send("<html><body>Korvex</body></html>\n");
                return;
            case ProxyMode::HugeHeaders:
                hugeHeaders(connection);
                return;
            }
        },
        addressCount, firstAddress),
      m_log(std::move(log))
{
}

// --- full backlog ---

namespace {

// A non-blocking connect to 127.0.0.1:port; -1 when no socket could be had.
int startConnect(int port)
{
    // Non-blocking, because a connect to a full queue would otherwise hold the thread while the
    // kernel repeats its attempts. The outcome is read later by connectsWithin.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    return fd;
}

// A socket becomes writable when its connect has ended, whether well or badly, so SO_ERROR is
// asked which it was. Running out of time counts as not connected.
bool connectsWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd p { fd, POLLOUT, 0 };
    if (::poll(&p, 1, int(limit.count())) <= 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0;
}

} // namespace

FullBacklogServer::FullBacklogServer()
{
    // A backlog of 0 lets one finished handshake wait in the accept queue; a few more fillers
    // make sure it is taken, whatever the kernel rounds the backlog to.
    constexpr int kFillers = 4;
    m_listener = listenOn("127.0.0.1", 0, 0);
    if (m_listener < 0)
        return;
    m_port = boundPort(m_listener);
    for (int i = 0; i < kFillers; ++i) {
        const int fd = startConnect(m_port);
        if (fd >= 0) {
            // The result does not matter: a filler either takes a place in the queue or stays
            // pending. The wait lets each one settle before the next begins, and nothing here
            // accepts them, so the places stay taken.
            connectsWithin(fd, 100ms);
            m_fillers.push_back(fd);
        }
    }
    // One more connection tests the state: the queue counts as full only if this one is not
    // through within 300 ms. If no socket could be had for the test, m_full is false.
    const int test = startConnect(m_port);
    m_full = test >= 0 && !connectsWithin(test, 300ms);
    if (test >= 0)
        ::close(test);
}

FullBacklogServer::~FullBacklogServer()
{
    for (const int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString FullBacklogServer::address() const
{
    return u"127.0.0.1"_s;
}

QString FullBacklogServer::hostPort() const
{
    return address() + u':' + portText();
}

// --- tinyproxy ---

namespace {

const QString kTinyproxy = u"/usr/bin/tinyproxy"_s;

} // namespace

bool Tinyproxy::installed()
{
    return QFile::exists(kTinyproxy);
}

Tinyproxy::Tinyproxy(bool viaHeader, bool xTinyproxy, int maxClients)
    : m_viaHeader(viaHeader), m_xTinyproxy(xTinyproxy), m_maxClients(maxClients)
{
    if (!installed())
        return;
    // Up to three launches, each with a new port, because another process may take the free port
    // before tinyproxy binds it.
    for (int attempt = 0; attempt < 3 && !available(); ++attempt)
        launch();
}

Tinyproxy::~Tinyproxy()
{
    terminate();
}

bool Tinyproxy::launch()
{
    QTemporaryDir dir;
    // The QTemporaryDir is local and would delete the folder on return, while tinyproxy still uses
    // it. m_dir keeps the path, and terminate() removes the folder.
    dir.setAutoRemove(false);
    if (!dir.isValid())
        return false;
    m_dir = dir.path().toStdString();
    m_port = freePort();
    const QString conf = dir.filePath(u"tinyproxy.conf"_s);
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Each arg call fills the lowest-numbered markers left, wherever they stand: the port %1, then
    // the four strings %2 to %5, then the client limit %6. DisableViaHeader has the opposite sense
    // of viaHeader, so true is written as No.
    const QString text
        = u"Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients %6\n"
          "Allow 127.0.0.0/8\nDisableViaHeader %4\nXTinyproxy %5\nLogLevel Error\n"
          "LogFile \"%2\"\nPidFile \"%3\"\n"_s.arg(m_port)
              .arg(dir.filePath(u"tinyproxy.log"_s), dir.filePath(u"tinyproxy.pid"_s),
                  m_viaHeader ? u"No"_s : u"Yes"_s, m_xTinyproxy ? u"Yes"_s : u"No"_s)
              .arg(m_maxClients);
    file.write(text.toUtf8());
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(kTinyproxy);
    // With -d tinyproxy stays in the foreground, so the process started here is the proxy itself
    // and its pid can be looked up in listensOn.
    m_process->setArguments({ u"-d"_s, u"-c"_s, conf });
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(dir.filePath(u"stderr.txt"_s));
    m_process->start();
    const auto deadline = Clock::now() + 5s;
    bool up = m_process->waitForStarted(5000);
    // Being started does not yet mean listening, so the port is tried every 20 ms for up to five
    // seconds, or until the process is no longer running. Asking by pid keeps a stranger on the
    // same port from passing for tinyproxy.
    while (up && !listensOn(m_process->processId(), m_port) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        up = m_process->state() == QProcess::Running;
    }
    // Asked once more, because the loop also ends when its time is up.
    if (!up || !listensOn(m_process->processId(), m_port)) {
        terminate();
        return false;
    }
    return true;
}

// Asks the process to end, kills it if three seconds are not enough, and only then removes the
// folder that holds its log and pid file. Both parts check that there is something to do, so it
// may be called again after a failed launch.
void Tinyproxy::terminate()
{
    if (m_process) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
        m_process.reset();
    }
    // An empty path would make QDir stand for the current folder, and removeRecursively would then
    // delete that one.
    if (!m_dir.empty())
        QDir(QString::fromStdString(m_dir)).removeRecursively();
    m_dir.clear();
}

} // namespace korvel::test
