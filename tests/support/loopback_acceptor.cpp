/*
 * Accepts connections on one thread and runs the caller's serve function for each on a thread of
 * its own. Only the accepting thread adds workers, and stop() touches them only after joining it,
 * so the vector needs no lock. A serve function has to return soon after stopping() turns true, as
 * stop() waits for it.
 */
#include "loopback_acceptor.h"

#include "local_servers.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel::test {

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = 50ms;

} // namespace

bool LoopbackAcceptor::start(Serve serve)
{
    m_listener = listenOn("127.0.0.1", 0, 128);
    if (m_listener < 0)
        return false;
    m_port = boundPort(m_listener);
    m_serve = std::move(serve);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackAcceptor::stop()
{
    // Once the acceptor is joined, no worker can be added and nothing polls the listener, so both
    // can go. A second call finds nothing to join or close.
    m_stopping.store(true);
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

void LoopbackAcceptor::acceptLoop()
{
    const auto deadline = Clock::now() + kMaxLifetime;
    while (
        !m_stopping.load() && Clock::now() < deadline && m_connections.load() < kMaxConnections) {
        pollfd p { m_listener, POLLIN, 0 };
        if (::poll(&p, 1, int(kSlice.count())) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        const int number = m_connections.fetch_add(1);
        m_workers.emplace_back([this, fd, number] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            m_serve(fd, number);
        });
    }
}

} // namespace korvel::test
