#include "cli/list_inputs.h"

#include "cli/console.h"
#include "cli/fetch_messages.h"
#include "cli/file_errors.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/row_problem.h"
#include "sources/list_fetch.h"
#include "sources/read_source.h"

#include <algorithm>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

struct Figure {
    int count;
    QString one;
    // Empty: as for one.
    QString many;
};

// Figures as "3 blank, 1 comment"; nothing for figures of nought.
QString figures(const std::vector<Figure> &counts)
{
    QStringList parts;
    for (const Figure &figure : counts) {
        if (figure.count > 0)
            parts << u"%1 %2"_s.arg(figure.count)
                         .arg(
                             figure.count == 1 || figure.many.isEmpty() ? figure.one : figure.many);
    }
    return parts.join(u", "_s);
}

QString leftOut(const RowProblemCounts &read)
{
    return figures({ { read.of(RowProblem::Blank), u"blank"_s, {} },
        { read.of(RowProblem::Comment), u"comment"_s, u"comments"_s },
        { read.of(RowProblem::NoPort), u"without a port"_s, {} },
        { read.of(RowProblem::BadAddress), u"without a valid address"_s, {} },
        { read.of(RowProblem::BadPort), u"without a valid port"_s, {} },
        { read.duplicates, u"repeat"_s, u"repeats"_s } });
}

QString mended(const RowProblemCounts &read)
{
    return figures(
        { { read.of(RowProblem::SpaceSeparated), u"with spaces or a tab before the port"_s, {} },
            { read.of(RowProblem::TrailingNote), u"with a note after the port"_s, {} },
            { read.of(RowProblem::Padded), u"with spaces around a field"_s, {} } });
}

// "1 line", "2 lines".
QString counted(qsizetype count, const QString &noun)
{
    return u"%1 %2%3"_s.arg(count).arg(noun, count == 1 ? QString() : u"s"_s);
}

QString noteOf(const LenientReading &reading, const QString &line)
{
    QStringList parts;
    if (reading.skipped() > 0)
        parts << u"skipped %1 of %2: %3"_s.arg(reading.skipped())
                     .arg(counted(reading.read.rows, line), leftOut(reading.read));
    if (reading.mended() > 0)
        parts << u"read %1 (%2)"_s.arg(
            reading.mended() == 1 ? u"1 as a proxy"_s : u"%1 as proxies"_s.arg(reading.mended()),
            mended(reading.read));
    if (parts.isEmpty())
        return {};
    return parts.join(u"; "_s) + u"; --strict reads every %1 as it stands"_s.arg(line);
}

} // namespace

QString displayName(const QString &path)
{
    if (path == u"-")
        return u"standard input"_s;
    // A URL's login or key stays out of every message.
    return u"'%1'"_s.arg(isListUrl(path) ? displayUrl(path) : path);
}

bool readsAsTextLines(const QString &input)
{
    if (input == u"-")
        return true;
    const ListFormat format = isListUrl(input) ? formatForUrl(input) : formatForPath(input);
    return format == ListFormat::Text || format == ListFormat::Unknown;
}

namespace {

QString noProxyAmong(qsizetype rows, const QString &line)
{
    return u"no %1 names a proxy (%2)"_s.arg(line, counted(rows, line));
}

} // namespace

RowsTaken takeRows(std::vector<ProxyRecord> &rows, const InputReading &reading, bool textLines)
{
    const QString line = textLines ? u"line"_s : u"row"_s;
    RowsTaken taken;
    if (reading.lenient) {
        const LenientReading lenient = readLeniently(rows);
        taken.note = noteOf(lenient, line);
        if (reading.proxiesRequired && lenient.kept == 0 && lenient.read.rows > 0)
            taken.failure = u"no %1 names a proxy (%2: %3)"_s.arg(
                line, counted(lenient.read.rows, line), leftOut(lenient.read));
        return taken;
    }
    const bool none = std::none_of(rows.begin(), rows.end(),
        [](const ProxyRecord &record) { return rowProblemOf(record) == RowProblem::None; });
    if (reading.proxiesRequired && none && !rows.empty())
        taken.failure = noProxyAmong(qsizetype(rows.size()), line);
    return taken;
}

std::optional<InputFailure> readInputs(
    const QStringList &inputs, ProxyList &table, const InputReading &reading)
{
    for (const QString &input : inputs) {
        SourceRead read = readSource(input);
        if (!read.ok)
            return InputFailure { displayName(input), sourceFailureText(read) };
        // What a lenient reading leaves out is counted for the input alone.
        const RowsTaken taken = takeRows(read.rows, reading, readsAsTextLines(input));
        if (!taken.failure.isEmpty())
            return InputFailure { displayName(input), taken.failure };
        if (!taken.note.isEmpty())
            printError(u"%1: %2"_s.arg(displayName(input), taken.note));
        table.appendRecords(std::move(read.rows));
    }
    return std::nullopt;
}

} // namespace korvel::cli
