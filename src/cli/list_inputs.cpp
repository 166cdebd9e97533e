#include "cli/list_inputs.h"

#include "engine/list_fetch.h"
#include "table/list_file.h"
#include "table/proxy_table.h"
#include "table/text_list.h"

#include <QFile>

#include <functional>

#include <unistd.h>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

IoResult readStandardInput(ProxyTable &table)
{
    QFile in;
    if (!in.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return IoResult::failure(in.errorString());
    return TextList::importFrom(in, table);
}

// A list at a URL gets this long to arrive whole, whatever the checks' own time-out: a check
// waits for one proxy's short reply, a list may be megabytes from a slow mirror.
constexpr std::chrono::seconds kFetchTimeout { 30 };

// An archive inserts its rows at the top of a table; read into a table of its own, its rows
// can follow those of the earlier inputs.
IoResult readAfter(const std::function<IoResult(ProxyTable &)> &read, ProxyTable &table)
{
    if (table.count() == 0)
        return read(table);
    ProxyTable own;
    const IoResult result = read(own);
    std::vector<ProxyRecord> rows;
    rows.reserve(size_t(own.count()));
    for (int row = 0; row < own.count(); ++row)
        rows.push_back(*own.record(row));
    table.appendRecords(std::move(rows));
    return result;
}

IoResult readUrl(const QString &url, ProxyTable &table)
{
    FetchOptions options;
    options.timeout = kFetchTimeout;
    const FetchResult fetched = fetchList(url, options);
    if (!fetched.ok)
        return IoResult::failure(fetched.error);
    return readAfter(
        [&](ProxyTable &into) { return readListBytes(fetched.body, formatForUrl(url), into); },
        table);
}

} // namespace

QString displayName(const QString &path)
{
    if (path == u"-")
        return u"standard input"_s;
    // A URL's login or key stays out of every message.
    return u"'%1'"_s.arg(isListUrl(path) ? displayUrl(path) : path);
}

std::optional<InputFailure> readInputs(const QStringList &inputs, ProxyTable &table)
{
    for (const QString &input : inputs) {
        const ListFormat format = formatForPath(input);
        IoResult result;
        if (input == u"-")
            result = readStandardInput(table);
        else if (isListUrl(input))
            result = readUrl(input, table);
        else if (format == ListFormat::Archive)
            result = readAfter(
                [&](ProxyTable &into) { return loadListFile(input, format, into); }, table);
        else
            result = loadListFile(
                input, format == ListFormat::Unknown ? ListFormat::Text : format, table);
        if (!result.ok)
            return InputFailure { displayName(input), result.error };
    }
    return std::nullopt;
}

} // namespace korvel::cli
