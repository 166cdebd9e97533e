#pragma once

#include "cli/list_output.h"
#include "lists/proxy_record.h"

#include <QString>

#include <span>

class QIODevice;

namespace korvel {
class ProxyList;
}

namespace korvel::cli {

// Writes each finished check as one line at the tick that delivers it, in the order the checks
// finished, so that a reader downstream sees results while the run goes on.
class ResultStream {
public:
    // style.format is TSV, CSV or JSON lines; with dropTimeouts, the rows that show the time-out
    // text are left out, as from a whole output; with workingOnly, every row that does not work.
    ResultStream(
        QIODevice &device, const OutputStyle &style, bool dropTimeouts, bool workingOnly = false);
    // With workingOnly, also every row that did not reach the target (any when empty).
    void setWorkingFor(const QString &target) { m_workingFor = target; }

    // The header line, for the formats that have one. False when the device refused it.
    bool begin();
    // The rows of the batch as the table holds them, in one write, so that each tick reaches
    // the reader whole. False when the device refused it.
    bool write(std::span<const RowResult> batch, const ProxyList &table);
    QString errorString() const;

private:
    bool send(const QByteArray &bytes);
    bool leavesOut(const ProxyRecord &record) const;

    QIODevice &m_device;
    OutputStyle m_style;
    bool m_dropTimeouts;
    bool m_workingOnly;
    QString m_workingFor;
};

} // namespace korvel::cli
