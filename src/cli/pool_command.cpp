#include "cli/pool_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/file_errors.h"
#include "cli/list_inputs.h"
#include "cli/list_output.h"
#include "cli/pool_messages.h"
#include "lists/text_list.h"
#include "location/utf8.h"
#include "pool/pool_store.h"
#include "sources/list_fetch.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

// Output goes out in pieces of about this size, so that a million proxies need not be held as
// text at once.
constexpr qsizetype kChunkBytes = 1 << 20;

// Takes the line's end, and for JSON its closing brace, off what the list writer appended.
void reopenLine(QByteArray &out, qsizetype start, PoolOptions::Format format)
{
    // The start bound keeps the loop inside the line just appended; the ends of earlier lines in
    // the buffer stay. A JSON line {"a":1} is left as {"a":1 and can take further members.
    while (out.size() > start && (out.endsWith('\n') || out.endsWith('\r')))
        out.chop(1);
    if (format == PoolOptions::Format::JsonLines && out.endsWith('}'))
        out.chop(1);
}

// A character printableText escapes, other than the backslash, an ordinary character of a
// password.
bool hasControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
        [](QChar c) { return c != u'\\' && printableText(QStringView(&c, 1)).size() != 1; });
}

// A stored proxy as a text line may show it. The fields come from a file that anything may have
// written: on a terminal each is escaped (printableText) and a password shown as ***; in a file
// or a pipe a proxy is written as it is unless a field holds a control character, which would
// end the line early or reach a terminal later, and then its fields are escaped too.
ProxyRecord shownRecord(ProxyRecord record, bool terminal)
{
    ProxyDeclaration declared = record.declaration();
    QString *const login[] = { declared.login ? &declared.login->user : nullptr,
        declared.login ? &declared.login->password : nullptr };
    const std::array<QString *, 5> fields { &record.address, &record.port, &declared.scheme,
        login[0], login[1] };
    const bool escaped = terminal || std::any_of(fields.begin(), fields.end(), [](QString *field) {
        return field && hasControl(*field);
    });
    if (!escaped)
        return record;
    if (terminal && declared.login && !declared.login->password.isEmpty())
        declared.login->password = u"***"_s;
    for (QString *field : fields) {
        if (field)
            *field = printableText(*field);
    }
    record.setDeclaration(std::move(declared));
    return record;
}

bool writeText(QFile &out, std::vector<PoolEntry> &entries, bool terminal, QString &error)
{
    std::vector<ProxyRecord> records;
    records.reserve(entries.size());
    for (PoolEntry &entry : entries)
        records.push_back(shownRecord(std::move(entry.record), terminal));
    const IoResult written = TextList::exportTo(out, records);
    error = fileErrorText(written);
    return written.ok;
}

// Each vantage's figures of one proxy, for --all-vantages: by vantage, then by proxy id.
struct VantageFigures {
    QString name;
    std::unordered_map<qint64, PoolEntry> byId;
};

// uptime_day@NAME and median_delay_ms@NAME of each vantage, after a line's own fields.
void appendVantageFigures(QByteArray &out, const PoolEntry &entry,
    const std::vector<VantageFigures> &vantages, PoolOptions::Format format)
{
    if (vantages.empty())
        return;
    const bool json = format == PoolOptions::Format::JsonLines;
    reopenLine(out, out.size() - 2, format);
    for (const VantageFigures &vantage : vantages) {
        const auto found = vantage.byId.find(entry.id);
        const PoolEntry *figures = found == vantage.byId.end() ? nullptr : &found->second;
        const QByteArray uptime
            = figures && figures->uptimeDay ? poolPercent(*figures->uptimeDay) : QByteArray();
        const QByteArray delay = figures && figures->medianDelayMs
            ? QByteArray::number(*figures->medianDelayMs)
            : QByteArray();
        for (const auto &[name, value] :
            { std::pair { "uptime_day@", uptime }, std::pair { "median_delay_ms@", delay } }) {
            if (json)
                out += ",\"" + QByteArray(name) + vantage.name.toUtf8()
                    + "\":" + (value.isEmpty() ? QByteArray("null") : value);
            else
                out += ',' + value;
        }
    }
    out += json ? "}\n" : "\r\n";
}

bool writeStructured(QFile &out, const std::vector<PoolEntry> &entries, PoolOptions::Format format,
    bool terminal, const std::vector<VantageFigures> &vantages, QString &error)
{
    QByteArray text;
    if (format == PoolOptions::Format::Csv) {
        appendHeaderLine(text, { OutputFormat::Csv, terminal });
        reopenLine(text, 0, format);
        for (const char *name : kPoolFieldNames)
            text += ',' + QByteArray(name);
        for (const VantageFigures &vantage : vantages)
            text += ",uptime_day@" + vantage.name.toUtf8() + ",median_delay_ms@"
                + vantage.name.toUtf8();
        text += "\r\n";
    }
    for (const PoolEntry &entry : entries) {
        appendPoolLine(text, entry, format, terminal);
        appendVantageFigures(text, entry, vantages, format);
        if (text.size() >= kChunkBytes) {
            if (out.write(text) != text.size())
                break;
            text.clear();
        }
    }
    const bool written = out.write(text) == text.size() && out.flush();
    error = out.errorString();
    return written;
}

} // namespace

void appendPoolLine(
    QByteArray &out, const PoolEntry &entry, PoolOptions::Format format, bool terminal)
{
    const bool json = format == PoolOptions::Format::JsonLines;
    const qsizetype start = out.size();
    appendRowLine(
        out, entry.record, { json ? OutputFormat::JsonLines : OutputFormat::Csv, terminal });
    reopenLine(out, start, format);
    appendPoolFigures(out, entry, json);
    out += json ? "}\n" : "\r\n";
}

int runPool(const PoolOptions &options)
{
    // SQLite's reasons may quote the file's own schema: both are escaped.
    const QString name = isServerPool(options.pool) ? u"'%1'"_s.arg(displayUrl(options.pool))
                                                    : printableText(displayName(options.pool));
    // Listing creates nothing: a pool that is not there is a mistyped name.
    if (!isServerPool(options.pool) && !QFileInfo::exists(options.pool)) {
        printError(u"cannot read %1: no such file"_s.arg(name));
        return ExitFileError;
    }
    PoolError opening;
    // Listing changes nothing, so that a pool in a read-only folder or on a read-only medium can
    // be listed.
    const std::unique_ptr<PoolStore> pool
        = openPoolStore(options.pool, &opening, BackOff {}, PoolAccess::ReadOnly);
    if (!pool) {
        printError(u"cannot read %1: %2"_s.arg(name, printableText(poolErrorText(opening))));
        return ExitFileError;
    }
    const PoolQuery query { options.minUptime, options.protocol, options.anonymity,
        options.workingOnly, options.reached };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<PoolEntry> entries = pool->entriesFrom(options.vantage, query, now);
    std::vector<VantageFigures> vantages;
    if (options.allVantages) {
        for (const QString &vantage : pool->vantages()) {
            VantageFigures figures { vantage, {} };
            for (PoolEntry &entry : pool->entriesFrom(vantage, PoolQuery {}, now))
                figures.byId.emplace(entry.id, std::move(entry));
            vantages.push_back(std::move(figures));
        }
    }
    if (pool->lastError().failed()) {
        printError(
            u"cannot read %1: %2"_s.arg(name, printableText(poolErrorText(pool->lastError()))));
        return ExitFileError;
    }

    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        printError(u"cannot write standard output: %1"_s.arg(out.errorString()));
        return ExitFileError;
    }
    const bool terminal = isTerminal(stdout);
    QString error;
    const bool written = options.format == PoolOptions::Format::Text
        ? writeText(out, entries, terminal, error)
        : writeStructured(out, entries, options.format, terminal, vantages, error);
    if (written)
        return ExitDone;
    printError(u"cannot write standard output: %1"_s.arg(error));
    return ExitFileError;
}

int runPoolCopy(const PoolCopyOptions &options)
{
    const auto shown = [](const QString &pool) {
        return isServerPool(pool) ? u"'%1'"_s.arg(displayUrl(pool))
                                  : printableText(displayName(pool));
    };
    if (!isServerPool(options.from) && !QFileInfo::exists(options.from)) {
        printError(u"cannot read %1: no such file"_s.arg(shown(options.from)));
        return ExitFileError;
    }
    PoolError error;
    const std::unique_ptr<PoolStore> from
        = openPoolStore(options.from, &error, BackOff {}, PoolAccess::ReadOnly);
    if (!from) {
        printError(
            u"cannot read %1: %2"_s.arg(shown(options.from), printableText(poolErrorText(error))));
        return ExitFileError;
    }
    const std::optional<PoolDump> content = from->dump();
    if (!content) {
        printError(u"cannot read %1: %2"_s.arg(
            shown(options.from), printableText(poolErrorText(from->lastError()))));
        return ExitFileError;
    }
    const std::unique_ptr<PoolStore> to = openPoolStore(options.to, &error);
    if (!to || !to->load(*content)) {
        printError(u"cannot copy into %1: %2"_s.arg(
            shown(options.to), printableText(poolErrorText(to ? to->lastError() : error))));
        return ExitFileError;
    }
    printText(stdout,
        u"copied %1 proxies, %2 checks and %3 sources from %4 to %5\n"_s
            .arg(content->proxies.size())
            .arg(content->checks.size())
            .arg(content->sources.size())
            .arg(shown(options.from), shown(options.to)));
    return ExitDone;
}

} // namespace korvel::cli
