#include "fuzz_targets.h"

#include "lists/archive_cells.h"
#include "lists/list_file.h"
#include "lists/proxy_list.h"
#include "lists/table_archive.h"
#include "lists/text_list.h"

#include <QBuffer>

#include <cstdlib>

namespace korvel::fuzz {

namespace {

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

QByteArray stored(const ProxyList &table)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!TableArchive::store(buffer, table).ok)
        std::abort();
    return bytes;
}

QByteArray written(ListFormat format, const ProxyList &table)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!writeList(buffer, format, table).ok)
        std::abort();
    return bytes;
}

bool read(ListFormat format, QByteArray bytes, ProxyList &table)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readList(buffer, format, table).ok;
}

bool sameRows(const ProxyList &a, const ProxyList &b)
{
    if (a.count() != b.count())
        return false;
    for (int row = 0; row < a.count(); ++row) {
        const ProxyRecord &x = *a.record(row);
        const ProxyRecord &y = *b.record(row);
        if (x.address != y.address || x.port != y.port || x.result() != y.result()
            || x.delayNote() != y.delayNote() || x.declaration() != y.declaration())
            return false;
    }
    return true;
}

// Whatever a CSV file or JSON lines give, whole or cut short, a failure says why and the rows
// read so far write and read back to the same rows and the same bytes.
int structuredImport(ListFormat format, const uint8_t *data, size_t size)
{
    QByteArray bytes = bytesOf(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ProxyList table;
    const IoResult result = readList(buffer, format, table);
    if (result.ok != (result.error == IoError::None) || result.rows != table.count())
        std::abort();
    const QByteArray once = written(format, table);
    ProxyList again;
    if (!read(format, once, again) || !sameRows(again, table) || written(format, again) != once)
        std::abort();
    return 0;
}

} // namespace

int archiveLoad(const uint8_t *data, size_t size)
{
    QByteArray bytes = bytesOf(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ProxyList table;
    table.appendProxy(QStringLiteral("existing"));
    const IoResult result = TableArchive::load(buffer, table);
    // Loaded rows go in above the rows already there, and a failure always says why.
    if (archiveCell(table[table.count() - 1], CellAddress) != QStringLiteral("existing"))
        std::abort();
    if (result.ok != (result.error == IoError::None) || result.rows != table.count() - 1)
        std::abort();
    // Whatever loaded stores and loads again to the same rows, which store to the same bytes.
    table.deleteRow(table.count() - 1);
    QByteArray again = stored(table);
    QBuffer reread(&again);
    reread.open(QIODevice::ReadOnly);
    ProxyList copy;
    if (!TableArchive::load(reread, copy).ok || copy.count() != table.count())
        std::abort();
    for (int row = 0; row < table.count(); ++row) {
        const ProxyRecord &original = *table.record(row);
        const ProxyRecord &reloaded = *copy.record(row);
        if (reloaded.result() != original.result() || reloaded.delayNote() != original.delayNote())
            std::abort();
        for (int column = 0; column < kArchiveColumnCount; ++column) {
            if (archiveCell(copy[row], column) != archiveCell(table[row], column))
                std::abort();
        }
    }
    if (stored(copy) != again)
        std::abort();
    return 0;
}

int textListImport(const uint8_t *data, size_t size)
{
    QByteArray bytes = bytesOf(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ProxyList table;
    const IoResult result = TextList::importFrom(buffer, table);
    if (!result.ok || result.rows != table.count() || table.count() > bytes.count('\n') + 1)
        std::abort();
    // Every line, of whatever form, is written back as a line that reads as the same row.
    const QByteArray once = written(ListFormat::Text, table);
    ProxyList again;
    if (!read(ListFormat::Text, once, again) || !sameRows(again, table)
        || written(ListFormat::Text, again) != once)
        std::abort();
    return 0;
}

int csvImport(const uint8_t *data, size_t size)
{
    return structuredImport(ListFormat::Csv, data, size);
}

int jsonImport(const uint8_t *data, size_t size)
{
    return structuredImport(ListFormat::Json, data, size);
}

} // namespace korvel::fuzz
