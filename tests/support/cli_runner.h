#pragma once

// korvel-cli as a process, the way every test that runs the real program starts it, waits for it
// and collects what it left.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace korvel::test {

// The korvel-cli this build made.
QString korvelCliPath();

// The system's environment without the proxy variables, which would send a run's requests off
// loopback, with home as HOME, its config folder as XDG_CONFIG_HOME (where the settings store
// is looked for) and a UTF-8 locale that does not depend on the machine.
QProcessEnvironment cliEnvironment(const QString &home);

// What to start: korvel-cli, or a program that runs it (unshare, the window program) when
// program names one.
struct CliRun {
    QStringList arguments;
    QString program = korvelCliPath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test's own folder when set, else the test program's.
    QString workingDirectory;
    // Written to standard input, which is then closed.
    QByteArray input;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Runs in the child before the program starts.
    std::function<void()> inChild;
};

// What a run left. A run that did not end by itself within its time was killed: not finished,
// with exit code -1, as is one that crashed or died of a signal.
struct CliResult {
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;

    // Standard output's lines without their line feeds, and without the empty one after the last.
    QStringList outLines() const;
};

// Starts the run and hands it its input, failing the test when it does not start within ten
// seconds. For runs that are watched or signalled while they go on.
std::unique_ptr<QProcess> startCli(const CliRun &run);

// korvel-cli with these arguments, started in the test program's environment and folder.
std::unique_ptr<QProcess> startCli(const QStringList &arguments);

// Waits until the process ends or the limit passes, then kills it; false when it was killed.
bool waitForEnd(QProcess &process, std::chrono::milliseconds limit);

// Waits for the end as waitForEnd does, and collects what the process left.
CliResult finishCli(QProcess &process, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Starts the run and waits for its end.
CliResult runCli(const CliRun &run);

// korvel-cli with these arguments in the test program's environment and folder, to its end.
CliResult runCli(const QStringList &arguments);

// The run under script(1), so that its standard output and standard error are a terminal.
CliResult runCliOnTerminal(CliRun run);

// Ctrl+C, as a terminal sends it.
void interrupt(QProcess &process);

} // namespace korvel::test
