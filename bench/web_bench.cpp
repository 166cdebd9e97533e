// korvel-cli web on a pool of a million proxies, a fifth of them checked: how long the pool
// takes to read and how much memory the server holds, then 200 clients asking /api/random at
// once for 10 s over keep-alive connections (errors, requests a second, p50/p99/max), then a
// few single requests of the heavier kinds. Each figure carries its target.
// Usage: web_bench KORVEL_CLI
#include "pool/pool_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvel;

namespace {

constexpr int kProxies = 1'000'000;
// Must divide kProxies, because buildPool adds whole batches and would otherwise overshoot the
// total.
constexpr int kBatch = 100'000;
constexpr int kClients = 200;
constexpr auto kLoadTime = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

// Adds the proxies in batches, then records results for a fifth of them. The PoolFile is destroyed
// on return, before main starts the server on the same path.
void buildPool(const QString &path)
{
    PoolError error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(path, &error);
    if (!pool) {
        std::fprintf(stderr, "cannot open the pool: error %d: %s\n", int(error.code),
            qPrintable(error.detail));
        std::exit(1);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int first = 0; first < kProxies; first += kBatch) {
        std::vector<ProxyRecord> rows;
        rows.reserve(kBatch);
        for (int i = first; i < first + kBatch; ++i)
            rows.emplace_back(u"10.%1.%2.%3"_s.arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255),
                QString::number(1024 + i % 60000));
        pool->addProxies(rows, u"https://lists.test/all.txt"_s, now - 3600 * 1000);
    }
    const std::vector<PoolEntry> due = pool->dueForCheck(now, kProxies / 5);
    std::vector<std::pair<qint64, CheckResult>> results;
    for (const PoolEntry &entry : due) {
        CheckResult result;
        // Ids divisible by three time out and the rest work, with delays from 20 to 919 ms. Id 7
        // works at 27 ms; id 9 times out and keeps the default delay.
        result.status = entry.id % 3 ? CheckStatus::Works : CheckStatus::Timeout;
        if (result.status == CheckStatus::Works) {
            result.delayMs = int(20 + entry.id % 900);
            result.protocols = { Protocol::Http, Protocol::Socks5 };
            result.anonymity = Anonymity::Elite;
        }
        result.location = { u"中国"_s, u"广东省"_s, u"深圳市"_s, u"电信"_s };
        results.emplace_back(entry.id, result);
    }
    // The checks are dated a minute ago, which puts them after the adding of the proxies an hour
    // ago and before now.
    pool->recordChecks(results, now - 60 * 1000);
}

// A keep-alive connection to the server on loopback that sends GETs and reads whole replies.
class Connection {
public:
    // A failed socket or connect leaves m_open false, and get then answers 0; the constructor
    // itself reports nothing.
    explicit Connection(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Turns Nagle's algorithm off, so a small request is not held back for the acknowledgement
        // of earlier data, which would show up as latency.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_open = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close it a second time.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The reply's status, 0 when the connection failed.
    int get(const std::string &target, std::string *body = nullptr)
    {
        if (!m_open)
            return 0;
        // HTTP/1.1 keeps a connection open by default, so no header has to ask for it.
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL makes a write to a closed connection return an error, where SIGPIPE would
        // end the whole benchmark. A partial send counts as a failure too.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return 0;
        size_t headEnd = std::string::npos;
        // The head can arrive in pieces, so the buffer grows until the blank line that ends it is
        // there.
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receive())
                return 0;
        }
        const std::string head = m_buffer.substr(0, headEnd);
        // The name with its colon and space is 16 characters long, and stoul stops at the line end
        // after the digits. The spelling must match exactly; without the header the body counts as
        // empty.
        const size_t length = head.find("Content-Length: ");
        const size_t bodySize
            = length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
        // The 4 is the length of the blank-line mark between head and body.
        while (m_buffer.size() < headEnd + 4 + bodySize) {
            if (!receive())
                return 0;
        }
        if (body)
            *body = m_buffer.substr(headEnd + 4, bodySize);
        // Cuts off just this reply; bytes received beyond it stay for the next call.
        m_buffer.erase(0, headEnd + 4 + bodySize);
        // In "HTTP/1.1 200 OK" the status stands at offset 9, after eight characters and a space.
        return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
    }

private:
    bool receive()
    {
        char chunk[65536];
        // 0 means that the server closed the connection, a negative value that an error occurred;
        // get gives up in both cases.
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, size_t(got));
        return true;
    }

    int m_fd;
    bool m_open = false;
    std::string m_buffer;
};

// VmHWM is the kernel's peak of resident memory, in kB. The file exists only while the process
// does, so main asks before it ends the server. An unreadable file or a missing field gives 0.
long peakMemoryKb(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch m
        = QRegularExpression(u"VmHWM:\\s+(\\d+)"_s).match(QString::fromLatin1(status.readAll()));
    return m.captured(1).toLong();
}

// nth_element puts just the wanted value in its place and reorders the caller's vector in doing
// so. Of 5 values a share of 0.5 picks index 2, the middle one; the min keeps a share of 1 inside
// the vector.
double percentile(std::vector<double> &values, double share)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(at), values.end());
    return values[at];
}

void loadRandom(quint16 port)
{
    std::atomic<long> errors = 0;
    // One list per client, all made before the threads start, so each thread appends to its own
    // without a lock. The error count is shared and therefore atomic.
    std::vector<std::vector<double>> latencies(kClients);
    std::vector<std::thread> clients;
    // The deadline is common to all clients and is tested before each request, so a request begun
    // in time still finishes and counts.
    const Clock::time_point end = Clock::now() + kLoadTime;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Connection connection(port);
            while (Clock::now() < end) {
                const Clock::time_point start = Clock::now();
                const int status = connection.get("/api/random");
                latencies[size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // A client stops at its first failure, so the errors cannot exceed kClients. The
                // failed request's time is already in the list and counts as a request.
                if (status != 200) {
                    ++errors;
                    return;
                }
            }
        });
    }
    // The lists may be read only once the threads that fill them have ended.
    for (std::thread &client : clients)
        client.join();
    std::vector<double> all;
    for (const std::vector<double> &one : latencies)
        all.insert(all.end(), one.begin(), one.end());
    const double seconds = std::chrono::duration<double>(kLoadTime).count();
    const double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    // The percentiles leave the vector only partly ordered, so the maximum needs a scan of its
    // own.
    const double worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    std::printf("web  /api/random, %d clients for %.0f s: %zu requests (%.0f a second), %ld errors "
                "(target 0)\n",
        kClients, seconds, all.size(), double(all.size()) / seconds, errors.load());
    std::printf(
        "web  /api/random latency: p50 %.2f ms, p99 %.2f ms (target < 50 ms), max %.2f ms\n", p50,
        p99, worst);
}

// One connection serves the targets one after another. The status printed is that of the last of
// the five requests.
void singleRequests(quint16 port)
{
    Connection connection(port);
    for (const char *target :
        { "/api/proxies?limit=100", "/api/proxies?protocol=socks5&sort=delay&limit=100",
            "/api/proxies?country=%E4%B8%AD%E5%9B%BD&offset=100000&limit=100", "/api/stats",
            "/api/stats?max_delay=200", "/metrics", "/api/random?protocol=socks5&max_delay=100" }) {
        std::vector<double> times;
        int status = 0;
        for (int i = 0; i < 5; ++i) {
            const Clock::time_point start = Clock::now();
            status = connection.get(target);
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("web  %-62s status %d, median %.1f ms of 5 (target < 1000 ms)\n", target,
            status, percentile(times, 0.5));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_bench KORVEL_CLI\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"web.pool"_s);
    QElapsedTimer clock;
    clock.start();
    buildPool(path);
    std::fprintf(stderr, "built a pool of %d proxies in %lld ms\n", kProxies,
        static_cast<long long>(clock.elapsed()));

    QProcess web;
    // The server's error output goes straight to this program's own, while its standard output
    // stays readable here, because the port is taken from it.
    web.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    // Port 0 lets the system choose a free port, which the server then prints in its address.
    web.start(QString::fromLocal8Bit(argv[1]),
        { u"web"_s, u"--pool"_s, path, u"--listen"_s, u"127.0.0.1:0"_s });
    QByteArray out;
    // Ends at the first full line, or when nothing arrives for 120 s or the server exits; without
    // an address in the text, main then returns 1.
    while (!out.contains('\n') && web.waitForReadyRead(120000))
        out += web.readAllStandardOutput();
    const QRegularExpressionMatch listening
        = QRegularExpression(u"http://127.0.0.1:(\\d+)/"_s).match(QString::fromUtf8(out));
    if (!listening.hasMatch()) {
        std::fprintf(stderr, "korvel-cli web did not start: %s\n", out.constData());
        return 1;
    }
    const quint16 port = quint16(listening.captured(1).toUInt());
    std::printf("web  start on %d proxies (the pool read whole): %lld ms (target < 10000 ms)\n",
        kProxies, static_cast<long long>(clock.elapsed()));
    loadRandom(port);
    singleRequests(port);
    std::printf("web  peak memory of the server: %ld MiB (target < 2048 MiB)\n",
        peakMemoryKb(web.processId()) / 1024);
    // The server is asked to end and waited for before the temporary folder with its pool is
    // removed at the end of main.
    web.terminate();
    web.waitForFinished(30000);
    return 0;
}
