#pragma once

#include "lists/archive_cells.h"
#include "lists/proxy_record.h"
#include "lists/record_codes.h"
#include "location/ip_address.h"

#include <QString>
#include <QVariant>

#include <span>

namespace korvel {

class ProxyList;

enum Column : int {
    ColAddress = CellAddress,
    ColPort = CellPort,
    ColCountry = CellCountry,
    ColProvince = CellProvince,
    ColCity = CellCity,
    ColDelay = CellDelay,
    // Beside the six an archive holds.
    ColStatus = 6,
    ColProtocols = 7,
    ColAnonymity = 8,
    ColExitIp = 9,
    // Rows read from a pool file.
    ColUptime = 10,
    ColLastChecked = 11,
    // Through the speed page, when a run asked for it.
    ColSpeed = 12,
    ColumnCount = 13,
};

// The model role that carries a column's sort key.
inline constexpr int SortRole = Qt::UserRole + 1;

QString columnHeader(int column);
// What a column shows for the record, and what it sorts by: numbers for the port and the delay,
// with failures after every delay and unchecked rows last.
// Addresses sort by their numeric value, IPv4 before IPv6 before names; the location columns by
// their text (SortRole gives the text; the sort model collates it in the locale's order).
QString cellText(const ProxyRecord &record, int column);
// What the window shows: the cell text, with the timeout text in the interface's language, and
// a loopback, private or other non-public address shown as local rather than where a database
// puts its range (files keep the cells of cellText).
QString displayText(const ProxyRecord &record, int column);
QVariant sortKey(const ProxyRecord &record, int column);

enum class SortKind : quint8 { Number, Address, Text };
SortKind sortKind(int column);
// The key of a Number column without a QVariant, for sorting a million rows; 0 for the others.
qint64 numberSortKey(const ProxyRecord &record, int column);
// Names compare by their text, after every address.
struct AddressSortKey {
    enum Family : quint8 { V4, V6, Name };
    Family family;
    IpAddress address;
};
AddressSortKey addressSortKey(QStringView text);
// The protocols that work, as the protocols column shows them: "HTTP, HTTPS, SOCKS5".
QString protocolsText(ProtocolSet protocols);
// An anonymity as its column shows it ("透明", "匿名", "高匿"; empty when unknown).
QString anonymityText(Anonymity anonymity);
// The tool tip of a cell: the exit address's location for the exit column; empty otherwise.
QString cellToolTip(const ProxyRecord &record, int column);

// The rows as tab-separated cells of these columns under a header line of their titles, one
// row a line (LF). Tabs and line breaks inside a cell become spaces, so that every cell stays
// in its place.
QString tableText(const ProxyList &table, std::span<const RowId> ids, std::span<const int> columns);

} // namespace korvel
