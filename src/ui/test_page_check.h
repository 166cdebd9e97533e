#pragma once

#include "engine/abort_signal.h"
#include "engine/run_config.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <thread>

namespace korvel {

// At Start, the test page asked once directly, off the window's thread: when it cannot be
// reached (no internet, a wrong test URL) every proxy would fail, and the user should know
// before the run rather than after it.
class TestPageCheck : public QObject {
    Q_OBJECT

public:
    explicit TestPageCheck(QObject *parent = nullptr);
    ~TestPageCheck() override;

    // The page a run with these settings asks for; nothing when the settings name none that a
    // run would ask (the run itself then says why it does not start).
    static std::optional<QByteArray> pageOf(const RunConfig &config);

    void start(const QByteArray &url, std::chrono::milliseconds timeout);
    // Ends the request at once; finished is not emitted for it.
    void abort();
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    // Once per start that was not aborted.
    void finished(bool reached, const QString &why);

private:
    void joinWorker();

    std::thread m_worker;
    AbortSignal m_abort;
    quint64 m_request = 0;
    bool m_busy = false;
};

} // namespace korvel
