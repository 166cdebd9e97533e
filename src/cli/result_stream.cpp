#include "cli/result_stream.h"

#include "lists/proxy_list.h"

#include <QIODevice>

namespace korvel::cli {

ResultStream::ResultStream(
    QIODevice &device, const OutputStyle &style, bool dropTimeouts, bool workingOnly)
    : m_device(device), m_style(style), m_dropTimeouts(dropTimeouts), m_workingOnly(workingOnly)
{
}

bool ResultStream::begin()
{
    QByteArray header;
    appendHeaderLine(header, m_style);
    return send(header);
}

bool ResultStream::write(std::span<const RowResult> batch, const ProxyList &table)
{
    QByteArray lines;
    for (const RowResult &finished : batch) {
        const ProxyRecord *record = table.record(table.indexOf(finished.id));
        if (!record || leavesOut(*record))
            continue;
        appendRowLine(lines, *record, m_style);
    }
    return send(lines);
}

QString ResultStream::errorString() const
{
    return m_device.errorString();
}

bool ResultStream::leavesOut(const ProxyRecord &record) const
{
    const CheckResult &result = record.result();
    return (m_dropTimeouts && result.showsTimeout())
        || (m_workingOnly
            && (!isWorking(result.status) || !reachedTarget(result.targets, m_workingFor)));
}

bool ResultStream::send(const QByteArray &bytes)
{
    // Nothing to write counts as success, as with a batch filtered empty; a short write counts as
    // failure.
    return bytes.isEmpty() || m_device.write(bytes) == bytes.size();
}

} // namespace korvel::cli
