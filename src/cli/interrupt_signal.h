#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace korvel::cli {

// Turns Ctrl+C (SIGINT) into a Qt signal while a run is under way. Outside a run a Ctrl+C
// ends the process at once; so does a third one during a run, and a second one while the
// results are being written. A command that runs until stopped takes SIGTERM the same way,
// so that a service manager's stop lets the checks in flight finish.
class InterruptSignal : public QObject {
    Q_OBJECT

public:
    enum class Phase { Reading, Running, Writing };
    enum class Stop { CtrlC, CtrlCOrTerminate };

    explicit InterruptSignal(Stop stop = Stop::CtrlC);
    ~InterruptSignal() override;
    InterruptSignal(const InterruptSignal &) = delete;
    InterruptSignal &operator=(const InterruptSignal &) = delete;

    void setPhase(Phase phase);
    // How many Ctrl+C arrived so far.
    int count() const;

Q_SIGNALS:
    // The first (count 1) and the second (count 2) Ctrl+C of a run.
    void interrupted(int count);

private:
    void drain();

    bool m_terminateToo = false;

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace korvel::cli
