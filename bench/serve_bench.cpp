// What the rotating proxy adds to a connection: one request on a new connection through serve
// and a tinyproxy upstream, against the same request straight through the upstream, all over
// loopback. Prints both medians and their difference.
//
// Then the load it holds: 1000 and 3000 clients at once through serve and through tinyproxy
// alone (the success rate and the 99th percentile of each), and the judge answering one good
// client beside 2000 slow ones and a burst of 500 at once.

#include "engine/curl_library.h"
#include "engine/system_limits.h"
#include "judge/judge_server.h"
#include "local_servers.h"
#include "serve/rotating_proxy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returning the whole byte count tells libcurl that the body was taken; a smaller count would fail
// the transfer. With no callback libcurl would write the page to stdout, among the results.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

struct Setup {
    korvel::test::TestPageServer page;
    // Room for the heaviest load below, which goes through it too.
    korvel::test::Tinyproxy upstream { false, false, 4000 };
    std::unique_ptr<korvel::RotatingProxy> serve;
    std::vector<double> samples[2];
};

// Benchmark functions receive only their state, so main hands them its local Setup through this
// pointer, set before the benchmarks run.
Setup *g_setup = nullptr;

// One GET on a fresh connection through the proxy; its time in microseconds.
double timedRequest(const QByteArray &proxy, const QByteArray &url)
{
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    // The figure is per connection, so libcurl may neither take a kept connection for this request
    // nor keep this one for later.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // The clock covers the transfer alone: creating the handle, setting its options and cleaning
    // it up stay outside.
    const Clock::time_point start = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return code == CURLE_OK ? elapsed : -1;
}

void request(benchmark::State &state, bool throughServe)
{
    const QByteArray url = "http://" + g_setup->page.hostPort().toLatin1() + "/Korvex.html";
    const QByteArray proxy = throughServe
        ? "http://127.0.0.1:" + QByteArray::number(g_setup->serve->port())
        : "http://127.0.0.1:" + QByteArray::number(g_setup->upstream.port());
    for (auto _ : state) {
        const double micros = timedRequest(proxy, url);
        if (micros < 0) {
            state.SkipWithError("the request failed");
            // SkipWithError does not leave the function, so the return is what keeps the -1 of a
            // failed request out of the samples.
            return;
        }
        g_setup->samples[throughServe ? 1 : 0].push_back(micros);
        // The library expects seconds: 850 microseconds are passed as 0.00085.
        state.SetIterationTime(micros / 1e6);
    }
}

void StraightThroughTheUpstream(benchmark::State &state)
{
    request(state, false);
}
void ThroughServeAndTheUpstream(benchmark::State &state)
{
    request(state, true);
}
// Manual time makes the library report what request() measured. The fixed count also avoids trial
// runs, which would add their own samples to the medians.
BENCHMARK(StraightThroughTheUpstream)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);
BENCHMARK(ThroughServeAndTheUpstream)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + qsizetype(double(values.size() - 1) * share);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// --- load ---

// The test page on 127.0.0.1, served from one thread on an event loop, so that the page is never
// what a load waits for, and with no bound on the connections it takes over its life.
class FastPage {
public:
    FastPage()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        listen(m_listener, 4096);
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FastPage()
    {
        m_stop.store(true);
        m_thread.join();
        close(m_listener);
    }
    FastPage(const FastPage &) = delete;
    FastPage &operator=(const FastPage &) = delete;
    QByteArray hostPort() const { return "127.0.0.1:" + QByteArray::number(m_port); }

private:
    void run()
    {
        const QByteArray body = "<html><body>Korvex</body></html>\n";
        const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = m_listener;
        epoll_ctl(epoll, EPOLL_CTL_ADD, m_listener, &event);
        std::unordered_map<int, QByteArray> heads;
        std::vector<epoll_event> events(1024);
        while (!m_stop.load()) {
            const int count = epoll_wait(epoll, events.data(), int(events.size()), 100);
            for (int i = 0; i < count; ++i) {
                const int fd = events[size_t(i)].data.fd;
                if (fd == m_listener) {
                    accept(epoll);
                    continue;
                }
                char chunk[4096];
                const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
                QByteArray &head = heads[fd];
                if (got > 0)
                    head.append(chunk, got);
                if (got > 0 && !head.contains("\r\n\r\n"))
                    continue;
                if (got > 0)
                    ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                heads.erase(fd);
                close(fd);
            }
        }
        for (const auto &[fd, head] : heads)
            close(fd);
        close(epoll);
    }

    void accept(int epoll)
    {
        int client = -1;
        while (
            (client = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            epoll_event added {};
            added.events = EPOLLIN;
            added.data.fd = client;
            epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Clients come from this many loopback addresses, as many clients come from many peers.
constexpr int kSourceAddresses = 16;

sockaddr_in loopback(int host, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7f000000u | quint32(host));
    return address;
}

struct LoadFigures {
    int requests = 0;
    int answered = 0;
    int resets = 0;
    std::vector<double> millis;
};

// `clients` connections at once, each making `rounds` requests in turn on a fresh connection;
// an answer counts when it is whole (the server closed after it) and holds `mark`.
class LoadRun {
public:
    LoadRun(quint16 port, QByteArray request, QByteArray mark)
        : m_port(port), m_request(std::move(request)), m_mark(std::move(mark))
    {
    }

    LoadFigures run(int clients, int rounds, std::chrono::seconds limit)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_slots.assign(size_t(clients), {});
        m_rounds = rounds;
        m_figures = {};
        for (int i = 0; i < clients; ++i)
            begin(i);
        const Clock::time_point deadline = Clock::now() + limit;
        std::vector<epoll_event> events(1024);
        while (m_running > 0 && Clock::now() < deadline) {
            const int count = epoll_wait(m_epoll, events.data(), int(events.size()), 100);
            for (int i = 0; i < count; ++i)
                step(int(events[size_t(i)].data.u32), events[size_t(i)].events);
        }
        for (Slot &slot : m_slots) {
            if (slot.fd >= 0) {
                close(slot.fd);
                ++m_figures.requests;
            }
        }
        close(m_epoll);
        return m_figures;
    }

private:
    struct Slot {
        int fd = -1;
        int done = 0;
        qsizetype sent = 0;
        QByteArray received;
        Clock::time_point start;
    };

    void begin(int index)
    {
        Slot &slot = m_slots[size_t(index)];
        slot = Slot { -1, slot.done, 0, {}, Clock::now() };
        slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in from = loopback(2 + index % kSourceAddresses, 0);
        const sockaddr_in to = loopback(1, m_port);
        bind(slot.fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
        ::connect(slot.fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        epoll_event event {};
        event.events = EPOLLOUT;
        event.data.u32 = quint32(index);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, slot.fd, &event);
        ++m_running;
    }

    void step(int index, quint32 events)
    {
        Slot &slot = m_slots[size_t(index)];
        if (slot.sent < m_request.size()) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                end(index, error == ECONNRESET);
                return;
            }
            const ssize_t sent = ::send(slot.fd, m_request.constData() + slot.sent,
                size_t(m_request.size() - slot.sent), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN) {
                end(index, errno == ECONNRESET);
                return;
            }
            slot.sent += std::max<ssize_t>(sent, 0);
            if (slot.sent == m_request.size()) {
                epoll_event event {};
                event.events = EPOLLIN;
                event.data.u32 = quint32(index);
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, slot.fd, &event);
            }
            return;
        }
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            return;
        char chunk[16384];
        const ssize_t got = recv(slot.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            slot.received.append(chunk, got);
            return;
        }
        if (got < 0 && errno == EAGAIN)
            return;
        end(index, got < 0 && errno == ECONNRESET);
    }

    void end(int index, bool reset)
    {
        Slot &slot = m_slots[size_t(index)];
        close(slot.fd);
        slot.fd = -1;
        --m_running;
        ++m_figures.requests;
        const bool whole = slot.received.startsWith("HTTP/1.") && slot.received.contains(m_mark)
            && slot.received.indexOf(" 200 ") == 8;
        if (reset)
            ++m_figures.resets;
        if (whole) {
            ++m_figures.answered;
            m_figures.millis.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - slot.start).count());
        }
        if (++slot.done < m_rounds)
            begin(index);
    }

    quint16 m_port;
    QByteArray m_request;
    QByteArray m_mark;
    int m_epoll = -1;
    int m_rounds = 1;
    int m_running = 0;
    std::vector<Slot> m_slots;
    LoadFigures m_figures;
};

void printLoad(const char *name, int clients, const LoadFigures &figures)
{
    std::printf("%s at %d clients at once: %d of %d requests answered (%.1f %%), %d resets, p50 "
                "%.1f ms, p99 %.1f ms\n",
        name, clients, figures.answered, figures.requests,
        figures.requests ? 100.0 * figures.answered / figures.requests : 0.0, figures.resets,
        percentile(figures.millis, 0.5), percentile(figures.millis, 0.99));
}

void proxyLoad(const Setup &setup)
{
    const FastPage page;
    const QByteArray request = "GET http://" + page.hostPort()
        + "/Korvex.html HTTP/1.1\r\nHost: " + page.hostPort() + "\r\nConnection: close\r\n\r\n";
    for (const int clients : { 1000, 3000 }) {
        LoadRun straight(quint16(setup.upstream.port()), request, "Korvex");
        LoadRun served(setup.serve->port(), request, "Korvex");
        const LoadFigures alone = straight.run(clients, 2, 120s);
        const LoadFigures through = served.run(clients, 2, 120s);
        printLoad("tinyproxy alone", clients, alone);
        printLoad("serve over tinyproxy", clients, through);
        const double ratio
            = percentile(through.millis, 0.99) / std::max(0.001, percentile(alone.millis, 0.99));
        std::printf("serve at %d clients: %.1f %% answered (target: 100 %%), p99 %.2f x "
                    "tinyproxy's (target: at most 1.5)\n",
            clients, through.requests ? 100.0 * through.answered / through.requests : 0.0, ratio);
    }
}

// --- the judge ---

// Connections that send a request a byte a second and never finish one, opened again as the
// judge drops them, until stopped.
void slowClients(quint16 port, int count, const std::atomic<bool> &stop)
{
    const QByteArray partial = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<int> fds(size_t(count), -1);
    std::vector<qsizetype> sent(size_t(count), 0);
    while (!stop.load()) {
        for (int i = 0; i < count && !stop.load(); ++i) {
            int &fd = fds[size_t(i)];
            char byte = 0;
            if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
                close(fd);
                fd = -1;
            }
            if (fd < 0) {
                fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in from = loopback(2 + i % 20, 0);
                const sockaddr_in to = loopback(1, port);
                bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
                ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                sent[size_t(i)] = 0;
            }
            const QByteArray next = sent[size_t(i)] < partial.size()
                ? partial.sliced(sent[size_t(i)], 1)
                : QByteArray("a");
            if (::send(fd, next.constData(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++sent[size_t(i)];
        }
        for (int slice = 0; slice < 10 && !stop.load(); ++slice)
            std::this_thread::sleep_for(100ms);
    }
    for (const int fd : fds) {
        if (fd >= 0)
            close(fd);
    }
}

// One GET at a time from 127.0.0.1 for the time given; how many were answered 200 of how many.
std::pair<int, int> goodClient(quint16 port, std::chrono::seconds time)
{
    const QByteArray request = "GET /good HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    int answered = 0;
    int asked = 0;
    const Clock::time_point end = Clock::now() + time;
    while (Clock::now() < end) {
        ++asked;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(1, port);
        QByteArray received;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
            && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) > 0) {
            const Clock::time_point limit = Clock::now() + 5s;
            pollfd entry { fd, POLLIN, 0 };
            char chunk[4096];
            while (Clock::now() < limit && poll(&entry, 1, 100) >= 0) {
                const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    break;
                if (got > 0)
                    received.append(chunk, got);
            }
        }
        close(fd);
        if (received.startsWith("HTTP/1.1 200 "))
            ++answered;
        std::this_thread::sleep_for(50ms);
    }
    return { answered, asked };
}

void judgeLoad()
{
    korvel::JudgeServer judge({});
    if (!judge.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        std::fprintf(stderr, "serve_bench: the judge cannot listen\n");
        return;
    }
    const quint16 port = judge.serverPort();
    QEventLoop loop;
    std::atomic<bool> stop { false };
    std::pair<int, int> good;
    LoadFigures burst;
    std::thread slow([port, &stop] { slowClients(port, 2000, stop); });
    std::thread measure([port, &good, &burst, &stop, &loop] {
        // The slow clients take their places first.
        std::this_thread::sleep_for(3s);
        good = goodClient(port, 10s);
        stop.store(true);
        LoadRun run(port, "GET /burst HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            "\"remote\"");
        burst = run.run(500, 1, 60s);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    measure.join();
    slow.join();
    std::printf("judge beside 2000 slow clients: the good client answered %d of %d times (%.1f "
                "%%; target: 100 %%)\n",
        good.first, good.second, good.second ? 100.0 * good.first / good.second : 0.0);
    printLoad("judge, a burst", 500, burst);
}

} // namespace

int main(int argc, char **argv)
{
    // Thousands of connections at once, at both ends of each.
    korvel::raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    const korvel::CurlLibrary curl;
    Setup setup;
    if (!setup.upstream.available()) {
        std::fprintf(stderr, "serve_bench: tinyproxy is not available\n");
        return 1;
    }
    korvel::RotatingProxyOptions options;
    options.port = 0;
    options.allowPrivate = true; // the destination is on loopback
    options.connectThreads
        = qEnvironmentVariableIntValue("CT") > 0 ? qEnvironmentVariableIntValue("CT") : 64;
    korvel::Upstream upstream;
    upstream.id = 1;
    upstream.address = u"127.0.0.1"_s;
    upstream.port = setup.upstream.portText();
    upstream.protocols = { korvel::Protocol::Http };
    setup.serve = std::make_unique<korvel::RotatingProxy>(
        options, [upstream] { return std::vector<korvel::Upstream> { upstream }; },
        korvel::RotatingProxy::FailureSink {}, korvel::RotatingProxy::LogSink {});
    QString error;
    if (!setup.serve->start(&error)) {
        std::fprintf(stderr, "serve_bench: %s\n", qPrintable(error));
        return 1;
    }
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double straight = percentile(setup.samples[0], 0.5);
    const double served = percentile(setup.samples[1], 0.5);
    std::printf("serve: median per connection %.0f us straight through the upstream, %.0f us "
                "through serve; serve adds %.0f us (target: under 1000 us)\n",
        straight, served, served - straight);
    proxyLoad(setup);
    judgeLoad();
    return 0;
}
