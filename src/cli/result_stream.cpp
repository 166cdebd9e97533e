#include "cli/result_stream.h"

#include "table/proxy_table.h"

#include <QIODevice>

namespace korvel::cli {

ResultStream::ResultStream(QIODevice &device, const OutputStyle &style, bool dropTimeouts)
    : m_device(device), m_style(style), m_dropTimeouts(dropTimeouts)
{
}

bool ResultStream::begin()
{
    QByteArray header;
    appendHeaderLine(header, m_style);
    return send(header);
}

bool ResultStream::write(std::span<const RowResult> batch, const ProxyTable &table)
{
    QByteArray lines;
    for (const RowResult &finished : batch) {
        const ProxyRecord *record = table.record(table.indexOf(finished.id));
        if (!record || (m_dropTimeouts && record->result().status == CheckStatus::Timeout))
            continue;
        appendRowLine(lines, *record, m_style);
    }
    return send(lines);
}

QString ResultStream::errorString() const
{
    return m_device.errorString();
}

bool ResultStream::send(const QByteArray &bytes)
{
    return bytes.isEmpty() || m_device.write(bytes) == bytes.size();
}

} // namespace korvel::cli
