#include "lists/row_text.h"

#include "lists/proxy_list.h"
#include "lists/text_list.h"

#include <QBuffer>

namespace korvel {

std::vector<ProxyRecord> recordsOf(const ProxyList &list, std::span<const RowId> ids)
{
    std::vector<ProxyRecord> records;
    records.reserve(ids.size());
    for (const RowId id : ids) {
        if (const ProxyRecord *record = list.record(list.indexOf(id)))
            records.push_back(*record);
    }
    return records;
}

IoResult proxyLines(const ProxyList &list, std::span<const RowId> ids, QByteArray &text)
{
    const std::vector<ProxyRecord> chosen = recordsOf(list, ids);
    text.clear();
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    return TextList::exportTo(buffer, chosen);
}

IoResult appendProxyLines(const QByteArray &text, ProxyList &list)
{
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return TextList::importFrom(buffer, list);
}

} // namespace korvel
