/*
 * Runs the check command: it merges options with stored settings, reads the lists into one table,
 * checks each row and writes the outcome. runCheck opens the output first, then reads, fits the
 * number of parallel checks to the open-file limit and hands the entries to runChecks. Results
 * reach the table tick by tick; they go out during the run when streaming, and otherwise
 * afterwards through writeResults. The interrupt object spans the whole command, and its count
 * decides the exit status at the end.
 */
#include "cli/check_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/file_errors.h"
#include "cli/interrupt_signal.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "cli/open_files.h"
#include "cli/progress_line.h"
#include "cli/result_stream.h"
#include "cli/run_messages.h"
#include "engine/check_run.h"
#include "engine/run_to_end.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "location/ip_address.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <optional>
#include <vector>

#include <unistd.h>

namespace korvel::cli {

using namespace Qt::StringLiterals;

// Starts from the stored settings and replaces a value only where the option was given, apart from
// the passes and the speed URL, which come from the options alone.
RunConfig runConfigFor(const CheckOptions &options, const SettingsStore &settings)
{
    RunConfig config = settings.runConfig();
    if (options.threads)
        config.threadCount = *options.threads;
    if (options.timeoutSeconds)
        config.timeout = std::chrono::seconds(*options.timeoutSeconds);
    if (options.protocols)
        config.protocols = *options.protocols;
    // A stored test URL would take the place of the test server named here.
    if (!options.testServer.isEmpty()) {
        config.testServer = options.testServer;
        config.testUrl.clear();
    }
    // Must follow the block above, which clears the test URL: when both options are given, the
    // server and the URL are then both set.
    if (!options.testUrl.isEmpty())
        config.testUrl = options.testUrl;
    if (!options.httpsTestServer.isEmpty())
        config.httpsTestServer = options.httpsTestServer;
    if (!options.caFile.isEmpty())
        config.caFile = options.caFile;
    if (!options.proxyCaFile.isEmpty())
        config.proxyCaFile = options.proxyCaFile;
    // The option can switch this on but not off; a stored true stays true.
    config.insecureProxy = config.insecureProxy || options.insecureProxy;
    if (options.retries)
        config.retries = *options.retries;
    if (!options.judgeUrl.isEmpty())
        config.judgeUrl = options.judgeUrl;
    config.passes = options.passes;
    if (options.targets)
        config.targets = *options.targets;
    config.speedUrl = options.speedUrl;
    if (!options.lookupHost.isEmpty())
        config.lookupHost = options.lookupHost;
    // A location database takes the place of the lookup service, even when a lookup host was given
    // too. needsOf then sees an empty host and counts no lookup service.
    if (!options.locationDatabase.isEmpty()) {
        config.lookupHost.clear();
        config.locationDatabase = options.locationDatabase;
    }
    return config;
}

// Finds the most demanding case in the list: one entry without an IP address is enough to need
// host names, and probes is the largest number of protocols tried for a single entry. If one entry
// tries two protocols and another four, probes is 4; an empty list gives 0.
CheckNeeds needsOf(const RunConfig &config, const std::vector<CheckEntry> &entries)
{
    CheckNeeds needs;
    needs.lookupService = !config.lookupHost.isEmpty();
    needs.judge = !config.judgeUrl.isEmpty();
    needs.probes = 0;
    for (const CheckEntry &entry : entries) {
        needs.hostNames = needs.hostNames || !entry.endpoint.ip;
        const ProtocolSet tried = protocolsToTry(config.protocols, entry.kind);
        needs.probes = std::max(needs.probes, std::popcount(tried.bits()));
    }
    return needs;
}

// Lowers the thread count to what the limit allows and says so; when the count already fits, it
// stays silent. It needs the merged configuration, so runCheck calls it after runConfigFor.
void keepWithinFileLimit(RunConfig &config, long openFileLimit, const CheckNeeds &needs)
{
    const int fitting = checksWithinFileLimit(config.threadCount, openFileLimit, needs);
    if (fitting == config.threadCount)
        return;
    printError(u"%1 checks at a time need about %2 open files, but the limit is %3; checking %4 "
               u"at a time"_s.arg(config.threadCount)
                   .arg(config.threadCount * filesPerCheck(needs) + kSpareFiles)
                   .arg(openFileLimit)
                   .arg(fitting));
    config.threadCount = fitting;
}

namespace {

bool openStandardOutput(QFile &out)
{
    // Unbuffered, so a failed write is reported by that write and not at some later flush. The
    // descriptor is left open when the QFile is destroyed, because the process still owns its
    // standard output.
    return out.open(
        STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

int standardOutputFailure(const QString &cause)
{
    printError(u"cannot write standard output: %1"_s.arg(cause));
    return ExitFileError;
}

struct RunOutcome {
    RunCounts counts;
    std::chrono::milliseconds elapsed { 0 };
    // Why streamed rows could no longer be written; empty while they could.
    QString streamError;
    // False when the run refused its settings (and said why).
    bool started = true;
};

// Returns an empty string when all went well, which runChecks takes as leave to go on. The reader
// is also looked for after a good write, and its absence is reported with the system's text for
// EPIPE.
QString streamFailure(ResultStream &stream, const ResultBatch &results, const ProxyList &table)
{
    if (!stream.write(results, table))
        return stream.errorString();
    if (readerGone(stdout))
        return qt_error_string(EPIPE);
    return {};
}

// Checks every row to its end. With a stream, each tick's results also go to standard output;
// once a write fails, nothing more can reach the reader, so the checks in flight are aborted
// rather than waited for.
RunOutcome runChecks(ProxyList &table, std::vector<CheckEntry> entries, const RunConfig &config,
    InterruptSignal &interrupt, ResultStream *stream)
{
    RunControl control;
    ProgressDisplay progress;
    QElapsedTimer clock;
    RunOutcome outcome;
    const bool showProgress = isTerminal(stderr);
    // With rows and progress on one terminal, the progress line has to be cleared before each
    // batch of rows, or the two would mix.
    const bool sharedTerminal = showProgress && isTerminal(stdout);
    clock.start();
    // Ctrl+C reaches this run only while it lasts.
    QObject listening;
    // listening is the context of the connection and is declared after the locals that the lambda
    // captures by reference. It is therefore destroyed before them, which ends the connection
    // while they still exist.
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &listening, [&](int count) {
        progress.breakLine();
        // The first Ctrl+C lets the checks in progress finish; each later one aborts them.
        if (count == 1) {
            printError(u"stopping once the checks in progress end; Ctrl+C again to abort"_s);
            control.stop();
        } else {
            printError(u"aborted"_s);
            control.abort();
        }
    });
    RunSetup setup;
    setup.control = &control;
    setup.notice = [&progress](const RunNotice &notice) {
        progress.breakLine();
        printError(runNoticeText(notice));
    };
    const RunEnd end = runToEnd(
        std::move(entries), config,
        [&](const ResultBatch &results, const RunCounts &counts) {
            // The table is updated before the stream is written, since the stream gets the table
            // along with the batch. After a stream error the updates go on, but no further write
            // is tried.
            table.setResults(results);
            if (stream && outcome.streamError.isEmpty()) {
                if (sharedTerminal)
                    progress.clear();
                outcome.streamError = streamFailure(*stream, results, table);
                if (!outcome.streamError.isEmpty())
                    control.abort();
            }
            if (showProgress)
                progress.update(counts, std::chrono::milliseconds(clock.elapsed()));
        },
        setup);
    progress.breakLine();
    outcome.counts = end.counts;
    outcome.started = end.started;
    outcome.elapsed = std::chrono::milliseconds(clock.elapsed());
    return outcome;
}

// Also drops the rows left unchecked by an interrupted run.
void keepWorkingOnly(ProxyList &table, const QString &target)
{
    // A row stays only if it works and also reached the target. The rows taken out are returned by
    // the call and dropped here.
    table.takeRowsWhere([&target](const ProxyRecord &row) {
        return !isWorking(row.result().status) || !reachedTarget(row.result().targets, target);
    });
}

// Every row in list order, once the run is over.
int writeResults(ProxyList &table, const CheckOptions &options, PendingSave *output)
{
    if (options.dropTimeouts)
        table.clearTimeouts();
    if (options.workingOnly)
        keepWorkingOnly(table, options.workingFor);
    // A file gets the format its name implies, while options.format applies to standard output.
    if (output) {
        warnIfArchiveLoses(options.output, table);
        const IoResult saved = output->save(formatForPath(options.output), table);
        if (saved.ok)
            return ExitDone;
        printError(u"cannot write %1: %2"_s.arg(displayName(options.output), fileErrorText(saved)));
        return ExitFileError;
    }
    QFile out;
    if (openStandardOutput(out) && writeRows(out, table, { options.format, isTerminal(stdout) }))
        return ExitDone;
    return standardOutputFailure(out.errorString());
}

} // namespace

// Returns the exit status. Failures before the run, such as an output that cannot be opened or an
// input that cannot be read, return at once without checking anything.
int runCheck(const CheckOptions &options, const SettingsStore &settings, long openFileLimit)
{
    InterruptSignal interrupt;
    // Opened before the run, so that a long run is not lost to a place that cannot be written.
    std::optional<PendingSave> output;
    if (!options.output.isEmpty()) {
        output.emplace(options.output);
        if (const IoResult opened = output->open(); !opened.ok) {
            printError(
                u"cannot write %1: %2"_s.arg(displayName(options.output), fileErrorText(opened)));
            return ExitFileError;
        }
    }
    ProxyList table;
    if (const std::optional<InputFailure> failure
        = readInputs(options.inputs, table, { !options.strict, true })) {
        printError(u"cannot read %1: %2"_s.arg(failure->name, failure->cause));
        return ExitFileError;
    }
    // Every result in the output comes from this run, also where an archive held older ones.
    table.clearResults();
    RunConfig config = runConfigFor(options, settings);
    std::vector<CheckEntry> entries = checkEntriesOf(table);
    keepWithinFileLimit(config, openFileLimit, needsOf(config, entries));

    // Declared before the stream, which works on it, so that it is destroyed after it. The stream
    // is built while the file is still closed; the condition below opens the file before begin()
    // writes to it.
    QFile out;
    std::optional<ResultStream> stream;
    if (options.stream) {
        stream.emplace(out, OutputStyle { options.format, isTerminal(stdout) },
            options.dropTimeouts, options.workingOnly);
        stream->setWorkingFor(options.workingFor);
        if (!openStandardOutput(out) || !stream->begin())
            return standardOutputFailure(out.errorString());
    }

    interrupt.setPhase(InterruptSignal::Phase::Running);
    const RunOutcome outcome
        = runChecks(table, std::move(entries), config, interrupt, stream ? &*stream : nullptr);
    interrupt.setPhase(InterruptSignal::Phase::Writing);
    // The run has already said why it refused its settings, so nothing is written and no summary
    // follows.
    if (!outcome.started)
        return ExitFileError;

    int status = ExitDone;
    if (!options.stream)
        status = writeResults(table, options, output ? &*output : nullptr);
    else if (!outcome.streamError.isEmpty())
        status = standardOutputFailure(outcome.streamError);
    // The summary also appears after a failed write, since the checks themselves were made.
    if (isTerminal(stderr))
        printText(stderr, summaryLine(progressCounts(outcome.counts, outcome.elapsed)) + u'\n');
    // A write failure outranks an interruption: Ctrl+C followed by a good save gives
    // ExitInterrupted, but followed by a failed one it gives ExitFileError.
    if (status == ExitDone && interrupt.count() > 0)
        return ExitInterrupted;
    return status;
}

} // namespace korvel::cli
