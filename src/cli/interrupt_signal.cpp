/*
 * Turns SIGINT, and SIGTERM on request, into a Qt signal on the event loop. The handler counts
 * each arrival and, by phase, may end the process at once or write a byte to a pipe, whose
 * notifier runs drain(). Count, phase and pipe are shared by the whole process, so two objects
 * must not be alive together.
 */
#include "cli/interrupt_signal.h"

#include "cli/exit_status.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korvel::cli {

namespace {

// The handler may touch only these: lock-free atomics and a pipe to the event loop.
std::atomic<int> s_count { 0 };
std::atomic<int> s_phase { 0 };
int s_pipe[2] = { -1, -1 };
struct sigaction s_previous { };
struct sigaction s_previousTerminate { };

void onInterrupt(int)
{
    const int count = s_count.fetch_add(1) + 1;
    const auto phase = InterruptSignal::Phase(s_phase.load());
    // The count carries over between phases: after one interrupt while Running, the next one while
    // Writing is number 2 and exits.
    const bool endNow = phase == InterruptSignal::Phase::Reading || s_pipe[1] < 0
        || (phase == InterruptSignal::Phase::Running && count > 2)
        || (phase == InterruptSignal::Phase::Writing && count > 1);
    if (endNow)
        _exit(ExitInterrupted);
    if (phase == InterruptSignal::Phase::Running) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(s_pipe[1], &byte, 1);
    }
}

} // namespace

InterruptSignal::InterruptSignal(Stop stop) : m_terminateToo(stop == Stop::CtrlCOrTerminate)
{
    // Non-blocking, so a full pipe cannot stall the handler and the loop in drain() ends once the
    // pipe is empty.
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &InterruptSignal::drain);
    }
    struct sigaction action { };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &s_previous);
    if (m_terminateToo)
        sigaction(SIGTERM, &action, &s_previousTerminate);
}

InterruptSignal::~InterruptSignal()
{
    // The old handlers return before the pipe closes, so a late signal cannot write to a closed
    // descriptor.
    sigaction(SIGINT, &s_previous, nullptr);
    if (m_terminateToo)
        sigaction(SIGTERM, &s_previousTerminate, nullptr);
    m_notifier.reset();
    for (int &fd : s_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void InterruptSignal::setPhase(Phase phase)
{
    s_phase.store(int(phase));
}

int InterruptSignal::count() const
{
    return s_count.load();
}

void InterruptSignal::drain()
{
    char bytes[16];
    while (read(s_pipe[0], bytes, sizeof bytes) > 0) { }
    Q_EMIT interrupted(std::min(count(), 2));
}

} // namespace korvel::cli
