#include "cli/watch_command.h"

#include "cli/check_command.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/fetch_messages.h"
#include "cli/file_errors.h"
#include "cli/interrupt_signal.h"
#include "cli/list_inputs.h"
#include "cli/metrics_endpoint.h"
#include "cli/pool_messages.h"
#include "cli/progress_line.h"
#include "cli/run_messages.h"
#include "lists/proxy_list.h"
#include "location/utf8.h"
#include "pool/pool_store.h"
#include "pool/watch_round.h"
#include "settings/settings_store.h"
#include "sources/list_fetch.h"
#include "web/command_metrics.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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

// The open-file limit is said to lower the checks in flight when it first does and whenever
// the figure changes, not at every round.
class FileLimitFit {
public:
    FileLimitFit(long openFileLimit, int threads) : m_limit(openFileLimit), m_last(threads) { }
    void operator()(RunConfig &config, const std::vector<CheckEntry> &due)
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

// Reads a source as check reads its inputs. What a lenient reading left out is said when it first
// comes and whenever it changes, not at every round.
class SourceReading {
public:
    explicit SourceReading(bool strict) : m_reading { !strict, true } { }
    // On the round's reading thread; one source at a time.
    SourceRead operator()(const QString &source, const AbortSignal *abort) const
    {
        SourceRead read = readSource(source, abort);
        if (!read.ok)
            return read;
        const RowsTaken taken = takeRows(read.rows, m_reading, readsAsTextLines(source));
        if (!taken.failure.isEmpty())
            return { false, {}, IoResult::failure(IoError::Other, taken.failure), {} };
        QString &said = (*m_notes)[source];
        if (taken.note != said && !taken.note.isEmpty())
            printError(u"%1: %2"_s.arg(printableText(displayName(source)), taken.note));
        said = taken.note;
        return read;
    }

private:
    InputReading m_reading;
    // Shared by the copies a round keeps of the reader.
    std::shared_ptr<std::map<QString, QString>> m_notes
        = std::make_shared<std::map<QString, QString>>();
};

// Waits for the period to pass since the round started, or for Ctrl+C.
void waitForNextRound(
    QEventLoop &pause, const QElapsedTimer &sinceStart, std::chrono::milliseconds every)
{
    // The round's own time counts towards the period: with ten minutes asked for, a four-minute
    // round leaves six to wait, and a twelve-minute one none.
    const qint64 left = every.count() - sinceStart.elapsed();
    if (left <= 0)
        return;
    QTimer::singleShot(std::chrono::milliseconds(left), &pause, &QEventLoop::quit);
    pause.exec();
}

// A name as messages show it: a URL is escaped by displayName already, a path is escaped here.
QString shownName(const QString &name)
{
    if (isServerPool(name))
        return u"'%1'"_s.arg(displayUrl(name));
    return isListUrl(name) ? displayName(name) : printableText(displayName(name));
}

// A sources file is a short list of names, not a list of proxies.
constexpr qint64 kMaxSourcesFileBytes = 1 << 20;

// The sources of a --sources-file: one a line, blank lines and # comments skipped.
std::optional<QStringList> readSourcesFile(const QString &path, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxSourcesFileBytes + 1);
    if (bytes.size() > kMaxSourcesFileBytes) {
        why = u"larger than 1 MiB"_s;
        return std::nullopt;
    }
    QStringList sources;
    for (const QByteArray &line : bytes.split('\n')) {
        const QString source = QString::fromUtf8(line).trimmed();
        if (!source.isEmpty() && !source.startsWith(u'#'))
            sources.append(source);
    }
    if (sources.contains(u"-"_s)) {
        why = u"standard input (-) cannot be read at every round"_s;
        return std::nullopt;
    }
    return sources;
}

// A URL that names a user but no password ("https://reader@host/list") takes the password from
// KORVEL_SOURCE_PASSWORD, so that it is on no command line and in no file.
QString withPasswordFromEnvironment(const QString &source)
{
    const QByteArray password = qgetenv("KORVEL_SOURCE_PASSWORD");
    if (password.isEmpty() || !isListUrl(source))
        return source;
    const qsizetype hostStart = source.indexOf(u"://") + 3;
    qsizetype authorityEnd = hostStart;
    while (authorityEnd < source.size() && !u"/?#"_s.contains(source.at(authorityEnd)))
        ++authorityEnd;
    const qsizetype at = source.lastIndexOf(u'@', authorityEnd - 1);
    if (at < hostStart || source.sliced(hostStart, at - hostStart).contains(u':'))
        return source;
    return source.first(at) + u':'
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(password)))
        + source.sliced(at);
}

// The command line's sources, then those of the sources file.
std::optional<QStringList> sourcesOf(const WatchOptions &options)
{
    QStringList sources = options.sources;
    if (!options.sourcesFile.isEmpty()) {
        QString why;
        const std::optional<QStringList> listed = readSourcesFile(options.sourcesFile, why);
        if (!listed) {
            printError(
                u"cannot read the sources file %1: %2"_s.arg(shownName(options.sourcesFile), why));
            return std::nullopt;
        }
        sources += *listed;
        const bool secrets = std::any_of(listed->begin(), listed->end(),
            [](const QString &source) { return urlWithoutSecrets(source) != source; });
        if (secrets
            && QFile::permissions(options.sourcesFile)
                & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            printError(u"the sources file %1 holds a login or a key and other users may read it; "
                       u"chmod 600 it"_s.arg(shownName(options.sourcesFile)));
    }
    if (sources.isEmpty()) {
        printError(u"the sources file %1 names no source"_s.arg(shownName(options.sourcesFile)));
        return std::nullopt;
    }
    for (QString &source : sources)
        source = withPasswordFromEnvironment(source);
    return sources;
}

// A full disk, or a pool's server gone away, is waited out: said once when it begins and once
// when it ends.
class RoomWatch {
public:
    explicit RoomWatch(QString poolName) : m_poolName(std::move(poolName)) { }
    void full(const QString &why, PoolProblem problem)
    {
        if (std::exchange(m_waiting, true))
            return;
        const QString waitingFor
            = problem == PoolProblem::Unreachable ? u"the server"_s : u"room"_s;
        printError(u"cannot write the pool %1: %2; waiting for %3, the next round tries again "
                   u"(--exit-on-error ends the watch instead)"_s.arg(m_poolName, why, waitingFor));
    }
    void written()
    {
        if (std::exchange(m_waiting, false))
            printError(u"the pool %1 can be written again; the watch goes on"_s.arg(m_poolName));
    }

private:
    QString m_poolName;
    bool m_waiting = false;
};

} // namespace

int runWatch(const WatchOptions &options, const SettingsStore &settings, long openFileLimit)
{
    InterruptSignal interrupt(InterruptSignal::Stop::CtrlCOrTerminate);
    BackOff backOff;
    backOff.base = options.recheckAfter;
    PoolError error;
    const QString poolName = shownName(options.pool);
    const std::optional<QStringList> sources = sourcesOf(options);
    if (!sources)
        return ExitFileError;
    const std::unique_ptr<PoolStore> pool = openPoolStore(
        options.pool, &error, backOff, PoolAccess::ReadWrite, options.vantage, options.lease);
    if (!pool) {
        printError(
            u"cannot open the pool %1: %2"_s.arg(poolName, printableText(poolErrorText(error))));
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
    hooks.sourceFailed = [&progress, &counters](const QString &source, const SourceRead &why) {
        counters.addSourceFailure(source);
        progress.clear();
        printError(
            u"cannot read %1: %2"_s.arg(shownName(source), printableText(sourceFailureText(why))));
    };
    hooks.notice = [&progress](const RunNotice &notice) {
        progress.clear();
        printError(runNoticeText(notice));
    };
    if (showProgress) {
        hooks.progress = [&progress](const RunCounts &counts, std::chrono::milliseconds elapsed) {
            progress.update(counts, elapsed);
        };
    }
    hooks.fitConfig = FileLimitFit(openFileLimit, config.threadCount);
    WatchRound round(*pool, SourceReading(options.run.strict), std::move(hooks));

    RoomWatch room(poolName);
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
        const RoundReport report = round.run(*sources, config);
        progress.clear();
        const bool waitForRoom = (report.poolProblem == PoolProblem::Full
                                     || report.poolProblem == PoolProblem::Unreachable)
            && !options.exitOnError;
        const QString poolError = printableText(poolErrorText(report.poolError));
        if (report.poolError.failed() && !waitForRoom) {
            printError(u"cannot write the pool %1: %2"_s.arg(poolName, poolError));
            return ExitFileError;
        }
        if (waitForRoom)
            room.full(poolError, report.poolProblem);
        else
            room.written();
        // The run's notice said which setting it could not use.
        if (report.refused)
            return ExitFileError;
        if (!waitForRoom)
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
