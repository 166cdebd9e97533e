#include "lists/row_text.h"

#include "table/proxy_table.h"
#include "lists/text_list.h"

#include <QBuffer>
#include <QStringList>

namespace korvel {

namespace {

QString flatCell(QString text)
{
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

} // namespace

std::vector<ProxyRecord> recordsOf(const ProxyTable &table, std::span<const RowId> ids)
{
    std::vector<ProxyRecord> records;
    records.reserve(ids.size());
    for (const RowId id : ids) {
        if (const ProxyRecord *record = table.record(table.indexOf(id)))
            records.push_back(*record);
    }
    return records;
}

IoResult proxyLines(const ProxyTable &table, std::span<const RowId> ids, QByteArray &text)
{
    ProxyTable chosen;
    chosen.appendRecords(recordsOf(table, ids));
    text.clear();
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    return TextList::exportTo(buffer, chosen);
}

QString tableText(const ProxyTable &table, std::span<const RowId> ids, std::span<const int> columns)
{
    QStringList cells;
    for (const int column : columns)
        cells << flatCell(table.headerData(column, Qt::Horizontal).toString());
    QString text = cells.join(u'\t') + u'\n';
    for (const RowId id : ids) {
        const int row = table.indexOf(id);
        if (row < 0)
            continue;
        cells.clear();
        for (const int column : columns)
            cells << flatCell(table.cell(row, column));
        text += cells.join(u'\t') + u'\n';
    }
    return text;
}

IoResult appendProxyLines(const QByteArray &text, ProxyTable &table)
{
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return TextList::importFrom(buffer, table);
}

} // namespace korvel
