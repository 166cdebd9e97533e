/*
 * Turns a pool entry's uptimes, delay, times and check count into the tail of a CSV row or JSON
 * object. One table of names and formatted values serves both formats, so their fields and order
 * agree. A missing figure stays an empty value until the writer picks the format's form for it.
 */
#include "pool/pool_figures.h"

#include "pool/pool_file.h"

#include <QDateTime>
#include <QTimeZone>

#include <vector>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

struct PoolFigure {
    const char *name;
    // Empty for none: an empty cell in CSV, null in JSON.
    QByteArray value;
    // A time, quoted in JSON.
    bool text = false;
};

// Values are tied to kPoolFieldNames by position, so a reordering there must be matched here.
std::vector<PoolFigure> figuresOf(const PoolEntry &entry)
{
    // A share of 0 gives "0.0", which is not empty and so stays distinct from a missing one.
    const auto share
        = [](const std::optional<double> &value) { return value ? poolPercent(*value) : QByteArray(); };
    // Zero means no time; formatted, it would read as 1970.
    const auto time = [](qint64 ms) { return ms ? poolTime(ms) : QByteArray(); };
    return {
        { kPoolFieldNames[0], share(entry.uptimeHour) },
        { kPoolFieldNames[1], share(entry.uptimeDay) },
        { kPoolFieldNames[2], share(entry.uptimeWeek) },
        { kPoolFieldNames[3],
            entry.medianDelayMs ? QByteArray::number(*entry.medianDelayMs) : QByteArray() },
        { kPoolFieldNames[4], time(entry.firstSeenMs), true },
        { kPoolFieldNames[5], time(entry.lastSeenMs), true },
        { kPoolFieldNames[6], time(entry.lastCheckedMs), true },
        { kPoolFieldNames[7], QByteArray::number(entry.checks) },
    };
}

} // namespace

QByteArray poolTime(qint64 ms)
{
    // The Z is literal text, true only because the time is built in UTC.
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s)
        .toUtf8();
}

void appendPoolFigures(QByteArray &out, const PoolEntry &entry, bool json)
{
    for (const PoolFigure &figure : figuresOf(entry)) {
        if (!json) {
            out += ',' + figure.value;
            continue;
        }
        out += ",\"" + QByteArray(figure.name) + "\":";
        if (figure.value.isEmpty())
            out += "null";
        else if (figure.text)
            out += '"' + figure.value + '"';
        else
            out += figure.value;
    }
}

QByteArray poolPercent(double share)
{
    // 0.987 becomes "98.7", and 1 becomes "100.0".
    return QByteArray::number(share * 100, 'f', 1);
}

} // namespace korvel
