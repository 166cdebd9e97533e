#include "sources/read_source.h"

#include "sources/list_fetch.h"
#include "table/list_file.h"
#include "table/proxy_table.h"
#include "table/text_list.h"

#include <QFile>

#include <unistd.h>

namespace korvel {

namespace {

// A list at a URL gets this long to arrive whole, whatever the checks' own time-out: a check
// waits for one proxy's short reply, a list may be megabytes from a slow mirror.
constexpr std::chrono::seconds kFetchTimeout { 30 };

IoResult readStandardInput(ProxyTable &table)
{
    QFile in;
    if (!in.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return IoResult::failure(IoError::ReadFailed, in.errorString());
    return TextList::importFrom(in, table);
}

IoResult readUrl(const QString &url, const AbortSignal *abort, ProxyTable &table)
{
    FetchOptions options;
    options.timeout = kFetchTimeout;
    const FetchResult fetched = fetchList(url, options, abort);
    if (!fetched.ok)
        return IoResult::failure(IoError::Other, fetched.error);
    return readListBytes(fetched.body, formatForUrl(url), table);
}

IoResult readInto(const QString &source, const AbortSignal *abort, ProxyTable &table)
{
    if (source == u"-")
        return readStandardInput(table);
    if (isListUrl(source))
        return readUrl(source, abort, table);
    const ListFormat format = formatForPath(source);
    return loadListFile(source, format == ListFormat::Unknown ? ListFormat::Text : format, table);
}

} // namespace

SourceRead readSource(const QString &source, const AbortSignal *abort)
{
    // A table of its own: an archive puts its rows above those already in a table.
    ProxyTable table;
    SourceRead read;
    const IoResult result = readInto(source, abort, table);
    read.ok = result.ok;
    if (!result.ok)
        read.failure = result;
    read.rows.reserve(size_t(table.count()));
    for (int row = 0; row < table.count(); ++row)
        read.rows.push_back(*table.record(row));
    return read;
}

} // namespace korvel
