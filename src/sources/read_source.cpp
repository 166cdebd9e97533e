#include "sources/read_source.h"

#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/text_list.h"

#include <QFile>

#include <unistd.h>

namespace korvel {

namespace {

// A list at a URL gets this long to arrive whole, whatever the checks' own time-out: a check
// waits for one proxy's short reply, a list may be megabytes from a slow mirror.
constexpr std::chrono::seconds kFetchTimeout { 30 };

IoResult readStandardInput(ProxyList &list)
{
    QFile in;
    if (!in.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return IoResult::failure(IoError::ReadFailed, in.errorString());
    return TextList::importFrom(in, list);
}

IoResult readFile(const QString &path, ProxyList &list)
{
    const ListFormat format = formatForPath(path);
    return loadListFile(path, format == ListFormat::Unknown ? ListFormat::Text : format, list);
}

} // namespace

SourceRead readSource(const QString &source, const AbortSignal *abort)
{
    SourceRead read;
    // A list of its own: an archive puts its rows above those already in a list.
    ProxyList list;
    IoResult result;
    if (source == u"-") {
        result = readStandardInput(list);
    } else if (isListUrl(source)) {
        FetchOptions options;
        options.timeout = kFetchTimeout;
        const FetchResult fetched = fetchList(source, options, abort);
        if (!fetched.ok) {
            read.download = fetched.error;
            return read;
        }
        result = readListBytes(fetched.body, formatForUrl(source), list);
    } else {
        result = readFile(source, list);
    }
    read.ok = result.ok;
    if (!result.ok)
        read.failure = result;
    read.rows = list.takeRecords();
    return read;
}

} // namespace korvel
