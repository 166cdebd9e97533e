#include "cli/check_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/interrupt_signal.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "cli/progress_line.h"
#include "engine/check_run.h"
#include "engine/settings_store.h"
#include "table/list_file.h"
#include "table/proxy_table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

RunConfig runConfigFor(const CheckOptions &options, const SettingsStore &settings)
{
    RunConfig config = settings.runConfig();
    if (options.threads)
        config.threadCount = *options.threads;
    if (options.timeoutSeconds)
        config.timeout = std::chrono::seconds(*options.timeoutSeconds);
    if (!options.testServer.isEmpty())
        config.testServer = options.testServer;
    if (!options.lookupHost.isEmpty())
        config.lookupHost = options.lookupHost;
    if (!options.locationDatabase.isEmpty()) {
        config.lookupHost.clear();
        config.locationDatabase = options.locationDatabase;
    }
    return config;
}

// Checked before the run, so that a long run is not lost to a name that cannot be written.
QString outputProblem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return u"it is a folder"_s;
    if (!info.absoluteDir().exists())
        return u"the folder does not exist"_s;
    return {};
}

// One line on a terminal's standard error, redrawn in place at every tick.
class ProgressDisplay {
public:
    ProgressDisplay() { m_clock.start(); }

    void update(const RunCounts &run)
    {
        ProgressCounts counts { run.finished, run.entries, run.answered };
        counts.elapsed = std::chrono::milliseconds(m_clock.elapsed());
        printText(stderr, u"\r"_s + progressLine(counts) + u"\x1b[K"_s);
        m_shown = true;
    }
    // Ends the line, so that what follows starts on a line of its own.
    void breakLine()
    {
        if (m_shown)
            printText(stderr, u"\n"_s);
        m_shown = false;
    }

private:
    QElapsedTimer m_clock;
    bool m_shown = false;
};

void runChecks(ProxyTable &table, const RunConfig &config, InterruptSignal &interrupt)
{
    CheckRun run;
    QEventLoop loop;
    ProgressDisplay progress;
    const bool showProgress = isTerminal(stderr);
    QObject::connect(&run, &CheckRun::resultsReady, &loop,
        [&](const ResultBatch &results, const RunCounts &counts) {
            table.setResults(results);
            if (showProgress)
                progress.update(counts);
        });
    QObject::connect(&run, &CheckRun::testingChanged, &loop, [&loop](bool testing) {
        if (!testing)
            loop.quit();
    });
    QObject::connect(&run, &CheckRun::locationNotice, &loop, [&progress](const QString &text) {
        progress.breakLine();
        printError(text);
    });
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &loop, [&](int count) {
        progress.breakLine();
        if (count == 1) {
            printError(u"stopping once the checks in progress end; Ctrl+C again to abort"_s);
            run.stop();
        } else {
            printError(u"aborted"_s);
            run.abort();
        }
    });
    if (run.start(checkEntriesOf(table), config) && run.isTesting())
        loop.exec();
    progress.breakLine();
}

int writeResults(const ProxyTable &table, const CheckOptions &options)
{
    if (!options.output.isEmpty()) {
        const IoResult saved = saveListFile(options.output, formatForPath(options.output), table);
        if (saved.ok)
            return ExitDone;
        printError(u"cannot write %1: %2"_s.arg(displayName(options.output), saved.error));
        return ExitFileError;
    }
    QFile out;
    const bool opened = out.open(
        STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    if (opened && writeRows(out, table, { options.format, isTerminal(stdout) }))
        return ExitDone;
    printError(u"cannot write standard output: %1"_s.arg(out.errorString()));
    return ExitFileError;
}

} // namespace

int runCheck(const CheckOptions &options, const SettingsStore &settings)
{
    InterruptSignal interrupt;
    if (!options.output.isEmpty()) {
        if (const QString problem = outputProblem(options.output); !problem.isEmpty()) {
            printError(u"cannot write %1: %2"_s.arg(displayName(options.output), problem));
            return ExitFileError;
        }
    }
    ProxyTable table;
    if (const std::optional<InputFailure> failure = readInputs(options.inputs, table)) {
        printError(u"cannot read %1: %2"_s.arg(failure->name, failure->cause));
        return ExitFileError;
    }
    // Every result in the output comes from this run, also where an archive held older ones.
    table.clearResults();

    interrupt.setPhase(InterruptSignal::Phase::Running);
    runChecks(table, runConfigFor(options, settings), interrupt);
    interrupt.setPhase(InterruptSignal::Phase::Writing);

    if (options.dropTimeouts)
        table.clearTimeouts();
    const int status = writeResults(table, options);
    if (status == ExitDone && interrupt.count() > 0)
        return ExitInterrupted;
    return status;
}

} // namespace korvel::cli
