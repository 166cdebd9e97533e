#include "cli/list_inputs.h"

#include "table/list_file.h"
#include "table/proxy_table.h"
#include "table/text_list.h"

#include <QFile>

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

// An archive inserts its rows at the top of a table; read into a table of its own, its rows
// can follow those of the earlier inputs.
IoResult readArchiveAfter(const QString &path, ProxyTable &table)
{
    if (table.count() == 0)
        return loadListFile(path, ListFormat::Archive, table);
    ProxyTable own;
    const IoResult result = loadListFile(path, ListFormat::Archive, own);
    std::vector<ProxyRecord> rows;
    rows.reserve(size_t(own.count()));
    for (int row = 0; row < own.count(); ++row)
        rows.push_back(*own.record(row));
    table.appendRecords(std::move(rows));
    return result;
}

} // namespace

QString displayName(const QString &path)
{
    return path == u"-" ? u"standard input"_s : u"'%1'"_s.arg(path);
}

std::optional<InputFailure> readInputs(const QStringList &inputs, ProxyTable &table)
{
    for (const QString &input : inputs) {
        const ListFormat format = formatForPath(input);
        IoResult result;
        if (input == u"-")
            result = readStandardInput(table);
        else if (format == ListFormat::Archive)
            result = readArchiveAfter(input, table);
        else
            result = loadListFile(
                input, format == ListFormat::Unknown ? ListFormat::Text : format, table);
        if (!result.ok)
            return InputFailure { displayName(input), result.error };
    }
    return std::nullopt;
}

} // namespace korvel::cli
