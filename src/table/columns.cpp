#include "table/columns.h"

#include "lists/proxy_list.h"
#include "location/address_scope.h"
#include "location/ip_address.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

// Headers and words of the columns in the interface's language; Chinese without a translation.
QString translated(const char *text)
{
    return *text ? QCoreApplication::translate("Columns", text) : QString();
}

qint64 delayKey(const ProxyRecord &record)
{
    // One more than an int holds, hence qint64. A delay of 120 has the key 120, a timeout
    // 2147483648 and a row with neither 2147483649.
    constexpr qint64 kAfterEveryDelay = qint64(std::numeric_limits<int>::max()) + 1;
    const CheckResult &result = record.result();
    if (result.delayMs)
        return qint64(*result.delayMs);
    if (result.showsTimeout())
        return kAfterEveryDelay;
    return kAfterEveryDelay + 1;
}

// Unchecked rows last, then in the order of the table of statuses.
qint64 statusKey(const ProxyRecord &record)
{
    const CheckResult &result = record.result();
    if (result.status == CheckStatus::NotChecked)
        return qint64(std::numeric_limits<int>::max());
    // The order comes from the enum's numeric values; the HTTP status breaks ties within one
    // status. The factor keeps neighbours apart as long as httpStatus stays below 1000: 403 adds
    // 403 and cannot reach the next status.
    return qint64(result.status) * 1000 + result.httpStatus;
}

qint64 protocolsKey(const ProxyRecord &record)
{
    // Rows with more protocols first; among equals HTTP before SOCKS.
    const quint8 bits = record.result().protocols.bits();
    // The count of protocols decides, as the second term stays below 16. With no bit set the key
    // is 4 * 16 + 15 = 79, with one bit 55 to 62, with all four 0. This holds for the low four
    // bits; a fifth protocol needs new constants.
    return qint64(4 - std::popcount(bits)) * 16 + (15 - bits);
}

// Digits only: a sign or white space makes no port.
qint64 portKey(const ProxyRecord &record)
{
    const QString &port = record.port;
    // Nine digits at most keep toInt() from overflowing: 999999999 still fits an int. Text that is
    // no port gets 2147483648 and sorts after every number.
    const bool digits = !port.isEmpty() && port.size() <= 9
        && std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return digits ? qint64(port.toInt()) : qint64(std::numeric_limits<int>::max()) + 1;
}

// The most hiding first; unknown last.
qint64 anonymityKey(const ProxyRecord &record)
{
    // Subtracting reverses the enum's order, so its values must grow with how much is hidden, and
    // those of known levels must be above 0 to sort before Unknown.
    const Anonymity anonymity = record.result().anonymity;
    return anonymity == Anonymity::Unknown ? qint64(4) : qint64(4 - int(anonymity));
}

// A row read from a pool: the share of the last day's checks that worked, one decimal.
QString uptimeText(const ProxyRecord &record)
{
    const std::optional<double> uptime = record.poolStanding().uptimeDay;
    // The figure is a fraction: 0.987 shows as 98.7%.
    return uptime ? QString::number(*uptime * 100, 'f', 1) + u'%' : QString();
}

// Highest first when descending; rows without a figure last.
qint64 uptimeKey(const ProxyRecord &record)
{
    const std::optional<double> uptime = record.poolStanding().uptimeDay;
    // Tenths of a percent, the precision the text shows; adding 0.5 makes the cast round: 0.9876
    // becomes 988.1 and then 988. The -1 keeps a row without a figure below one with 0%.
    return uptime ? qint64(*uptime * 1000 + 0.5) : qint64(-1);
}

// In the machine's time zone, to the second.
QString lastCheckedText(const ProxyRecord &record)
{
    const qint64 at = record.poolStanding().lastCheckedMs;
    // Zero or less stands for no check yet and shows nothing. lastCheckedKey() returns the raw
    // number, so in ascending order such rows come before the dated ones.
    return at > 0 ? QDateTime::fromMSecsSinceEpoch(at).toString(u"yyyy-MM-dd HH:mm:ss"_s)
                  : QString();
}

qint64 lastCheckedKey(const ProxyRecord &record)
{
    return record.poolStanding().lastCheckedMs;
}

// Kibibytes per second, whole.
QString speedText(const ProxyRecord &record)
{
    const std::optional<qint64> speed = record.result().speedBps;
    return speed ? QString::number((*speed + 512) / 1024) + u" KB/s"_s : QString();
}

// Fastest first when descending; rows without a speed last.
qint64 speedKey(const ProxyRecord &record)
{
    return record.result().speedBps.value_or(-1);
}

// A Number column must have a key, since sortKey() calls it without looking for null. kColumns is
// sized by ColumnCount, so a column added to the enum without an entry still compiles, with null
// pointers in its place.
struct ColumnEntry {
    // UTF-8, the source text of its translation.
    const char *header;
    QString (*text)(const ProxyRecord &);
    SortKind kind;
    // Number columns only.
    qint64 (*key)(const ProxyRecord &);
};

// Each column's header, display text and sort key, in column order.
const std::array<ColumnEntry, ColumnCount> kColumns { {
    { QT_TRANSLATE_NOOP("Columns", "IP地址"), [](const ProxyRecord &r) { return r.address; },
        SortKind::Address, nullptr },
    { QT_TRANSLATE_NOOP("Columns", "端口号"), [](const ProxyRecord &r) { return r.port; },
        SortKind::Number, portKey },
    { QT_TRANSLATE_NOOP("Columns", "国家"),
        [](const ProxyRecord &r) { return r.result().location.country; }, SortKind::Text, nullptr },
    { QT_TRANSLATE_NOOP("Columns", "省份"),
        [](const ProxyRecord &r) { return r.result().location.province; }, SortKind::Text,
        nullptr },
    { QT_TRANSLATE_NOOP("Columns", "城市"),
        [](const ProxyRecord &r) { return r.result().location.city; }, SortKind::Text, nullptr },
    { QT_TRANSLATE_NOOP("Columns", "延迟"),
        [](const ProxyRecord &r) { return archiveCell(r, CellDelay); }, SortKind::Number,
        delayKey },
    { QT_TRANSLATE_NOOP("Columns", "状态"),
        [](const ProxyRecord &r) { return statusText(r.result()); }, SortKind::Number, statusKey },
    { QT_TRANSLATE_NOOP("Columns", "协议"),
        [](const ProxyRecord &r) { return protocolsText(r.result().protocols); }, SortKind::Number,
        protocolsKey },
    { QT_TRANSLATE_NOOP("Columns", "匿名度"),
        [](const ProxyRecord &r) { return anonymityText(r.result().anonymity); }, SortKind::Number,
        anonymityKey },
    { QT_TRANSLATE_NOOP("Columns", "出口IP"),
        [](const ProxyRecord &r) { return r.result().exitIp; }, SortKind::Address, nullptr },
    { QT_TRANSLATE_NOOP("Columns", "在线率"), uptimeText, SortKind::Number, uptimeKey },
    { QT_TRANSLATE_NOOP("Columns", "上次检测"), lastCheckedText, SortKind::Number, lastCheckedKey },
    { QT_TRANSLATE_NOOP("Columns", "速度"), speedText, SortKind::Number, speedKey },
} };

bool isColumn(int column)
{
    return column >= 0 && column < ColumnCount;
}

QString flatCell(QString text)
{
    for (QChar &c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

} // namespace

QString columnHeader(int column)
{
    return isColumn(column) ? translated(kColumns[size_t(column)].header) : QString();
}

QString cellText(const ProxyRecord &record, int column)
{
    return isColumn(column) ? kColumns[size_t(column)].text(record) : QString();
}

// A checked proxy on a loopback, private or other special-purpose address: no database can
// tell where it is, whatever name it gives the range.
bool isLocalProxy(const ProxyRecord &record)
{
    if (record.result().status == CheckStatus::NotChecked && record.result().location.isEmpty())
        return false;
    const std::optional<IpAddress> address = parseIpLiteral(record.address);
    return address && isNonPublicAddress(*address);
}

QString displayText(const ProxyRecord &record, int column)
{
    if (column == ColDelay && !record.result().delayMs && record.result().showsTimeout())
        return translated(QT_TRANSLATE_NOOP("Columns", "响应超时"));
    if (column >= ColCountry && column <= ColCity && isLocalProxy(record))
        return column == ColCountry ? translated(QT_TRANSLATE_NOOP("Columns", "本地地址"))
                                    : QString();
    return cellText(record, column);
}

QVariant sortKey(const ProxyRecord &record, int column)
{
    if (!isColumn(column))
        return {};
    const ColumnEntry &entry = kColumns[size_t(column)];
    switch (entry.kind) {
    case SortKind::Number:
        return entry.key(record);
    case SortKind::Address: {
        const QString text = entry.text(record);
        const AddressSortKey key = addressSortKey(text);
        QByteArray bytes(1, char(key.family));
        if (key.family == AddressSortKey::Name)
            bytes += text.toUtf8();
        else
            bytes.append(reinterpret_cast<const char *>(key.address.bytes.data()), 16);
        return bytes;
    }
    case SortKind::Text:
        break;
    }
    // As shown, so that the order follows what the window shows.
    return displayText(record, column);
}

SortKind sortKind(int column)
{
    return isColumn(column) ? kColumns[size_t(column)].kind : SortKind::Text;
}

qint64 numberSortKey(const ProxyRecord &record, int column)
{
    // The test of the kind also keeps the null key of the other columns from being called.
    if (!isColumn(column) || kColumns[size_t(column)].kind != SortKind::Number)
        return 0;
    return kColumns[size_t(column)].key(record);
}

AddressSortKey addressSortKey(QStringView text)
{
    const std::optional<IpAddress> address = parseIpLiteral(text);
    // A name's key carries no address, so two names look alike by it; the caller has to compare
    // their texts.
    if (!address)
        return { AddressSortKey::Name, {} };
    return { address->isV4() ? AddressSortKey::V4 : AddressSortKey::V6, *address };
}

QString protocolsText(ProtocolSet protocols)
{
    QStringList names;
    // The names follow the order of kAllProtocols, so equal sets give equal text.
    for (const Protocol protocol : kAllProtocols) {
        if (protocols.contains(protocol))
            names << protocolName(protocol).toUpper();
    }
    return names.join(u", "_s);
}

QString anonymityText(Anonymity anonymity)
{
    switch (anonymity) {
    case Anonymity::Transparent:
        return translated(QT_TRANSLATE_NOOP("Columns", "透明"));
    case Anonymity::Anonymous:
        return translated(QT_TRANSLATE_NOOP("Columns", "匿名"));
    case Anonymity::Elite:
        return translated(QT_TRANSLATE_NOOP("Columns", "高匿"));
    case Anonymity::Unknown:
        break;
    }
    return {};
}

QString cellToolTip(const ProxyRecord &record, int column)
{
    if (column != ColExitIp)
        return {};
    const Location &exit = record.result().exitLocation;
    QStringList parts;
    for (const QString *part : { &exit.country, &exit.province, &exit.city, &exit.isp }) {
        if (!part->isEmpty())
            parts << *part;
    }
    return parts.join(u' ');
}

QString tableText(const ProxyList &table, std::span<const RowId> ids, std::span<const int> columns)
{
    QStringList cells;
    for (const int column : columns)
        cells << flatCell(columnHeader(column));
    QString text = cells.join(u'\t') + u'\n';
    for (const RowId id : ids) {
        const int row = table.indexOf(id);
        if (row < 0)
            continue;
        cells.clear();
        for (const int column : columns)
            cells << flatCell(cellText(table[row], column));
        text += cells.join(u'\t') + u'\n';
    }
    return text;
}

} // namespace korvel
