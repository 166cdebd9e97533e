#include "cli/watch_command.h"

#include "cli/check_command.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/interrupt_signal.h"
#include "cli/list_inputs.h"
#include "cli/metrics_endpoint.h"
#include "cli/progress_line.h"
#include "engine/settings_store.h"
#include "pool/pool_file.h"
#include "pool/watch_round.h"
#include "table/proxy_table.h"
#include "web/command_metrics.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

QString roundLine(int number, const RoundReport &report)
{
    const QString sources = report.sourcesRead == report.sources
        ? u"%1 %2"_s.arg(report.sources).arg(report.sources == 1 ? u"source"_s : u"sources"_s)
        : u"%1 of %2 sources"_s.arg(report.sourcesRead).arg(report.sources);
    QString line = u"round %1: %2, %3 new, %4 known, %5 checked, %6 working, %7 s"_s.arg(number)
                       .arg(sources)
                       .arg(report.added)
                       .arg(report.known)
                       .arg(report.checked)
                       .arg(report.working)
                       .arg(double(report.elapsed.count()) / 1000.0, 0, 'f', 1);
    if (report.stopped)
        line += u", stopped"_s;
    return line;
}

// One line on a terminal's standard error, redrawn in place at every tick of a round.
class ProgressDisplay {
public:
    void update(const RunCounts &run, std::chrono::milliseconds elapsed)
    {
        printText(stderr,
            u"\r"_s + progressLine({ run.finished, run.entries, run.answered, elapsed })
                + u"\x1b[K"_s);
        m_shown = true;
    }
    void clear()
    {
        if (m_shown)
            printText(stderr, u"\r\x1b[K"_s);
        m_shown = false;
    }

private:
    bool m_shown = false;
};

// The open-file limit is said to lower the checks in flight when it first does and whenever
// the figure changes, not at every round.
class FileLimitFit {
public:
    FileLimitFit(long openFileLimit, int threads) : m_limit(openFileLimit), m_last(threads) { }
    void operator()(RunConfig &config, const ProxyTable &due)
    {
        const CheckNeeds needs = needsOf(config, due);
        const int fitting = checksWithinFileLimit(config.threadCount, m_limit, needs);
        if (fitting != m_last)
            keepWithinFileLimit(config, m_limit, needs);
        config.threadCount = fitting;
        m_last = fitting;
    }

private:
    long m_limit;
    int m_last;
};

// Waits for the period to pass since the round started, or for Ctrl+C.
void waitForNextRound(
    QEventLoop &pause, const QElapsedTimer &sinceStart, std::chrono::milliseconds every)
{
    const qint64 left = every.count() - sinceStart.elapsed();
    if (left <= 0)
        return;
    QTimer::singleShot(std::chrono::milliseconds(left), &pause, &QEventLoop::quit);
    pause.exec();
}

} // namespace

int runWatch(const WatchOptions &options, const SettingsStore &settings, long openFileLimit)
{
    InterruptSignal interrupt(InterruptSignal::Stop::CtrlCOrTerminate);
    BackOff backOff;
    backOff.base = options.recheckAfter;
    QString error;
    const std::unique_ptr<PoolFile> pool = PoolFile::open(options.pool, &error, backOff);
    if (!pool) {
        printError(u"cannot open the pool %1: %2"_s.arg(displayName(options.pool), error));
        return ExitFileError;
    }
    const RunConfig config = runConfigFor(options.run, settings);

    WatchCounters counters;
    std::unique_ptr<MetricsServer> metrics;
    if (!options.metrics.isEmpty()) {
        metrics = startMetrics(options.metrics, [&counters] { return watchMetrics(counters); });
        if (!metrics)
            return ExitFileError;
    }
    ProgressDisplay progress;
    const bool showProgress = isTerminal(stderr);
    WatchRound::Hooks hooks;
    hooks.sourceFailed = [&progress, &counters](const QString &source, const QString &why) {
        counters.addSourceFailure(source);
        progress.clear();
        printError(u"cannot read %1: %2"_s.arg(displayName(source), why));
    };
    hooks.notice = [&progress](const QString &text) {
        progress.clear();
        printError(text);
    };
    if (showProgress) {
        hooks.progress = [&progress](const RunCounts &counts, std::chrono::milliseconds elapsed) {
            progress.update(counts, elapsed);
        };
    }
    hooks.fitConfig = FileLimitFit(openFileLimit, config.threadCount);
    WatchRound round(*pool, readListSource, std::move(hooks));

    QEventLoop pause;
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &pause, [&](int count) {
        progress.clear();
        if (count == 1) {
            printError(u"stopping once the checks in progress end; Ctrl+C again to abort"_s);
            round.stop();
            pause.quit();
        } else {
            printError(u"aborted"_s);
            round.abort();
        }
    });
    interrupt.setPhase(InterruptSignal::Phase::Running);
    for (int number = 1; !round.stopping(); ++number) {
        QElapsedTimer sinceStart;
        sinceStart.start();
        const RoundReport report = round.run(options.sources, config);
        progress.clear();
        if (!report.poolError.isEmpty()) {
            printError(
                u"cannot write the pool %1: %2"_s.arg(displayName(options.pool), report.poolError));
            return ExitFileError;
        }
        // The run's notice said which setting it could not use.
        if (report.refused)
            return ExitFileError;
        printText(stdout, roundLine(number, report) + u'\n');
        // A reader that went away (`| head -3`) ends the watch, as it ends a check.
        if (readerGone(stdout)) {
            printError(u"cannot write standard output: %1"_s.arg(qt_error_string(EPIPE)));
            return ExitFileError;
        }
        counters.addRound(report);
        if (!round.stopping())
            waitForNextRound(pause, sinceStart, options.every);
    }
    interrupt.setPhase(InterruptSignal::Phase::Writing);
    return interrupt.count() > 1 ? ExitInterrupted : ExitDone;
}

} // namespace korvel::cli
