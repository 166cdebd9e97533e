#pragma once

#include "location/ip_address.h"
#include "table/proxy_record.h"

#include <QString>
#include <QVariant>

#include <array>
#include <optional>

namespace korvel {

enum Column : int {
    ColAddress = 0,
    ColPort = 1,
    ColCountry = 2,
    ColProvince = 3,
    ColCity = 4,
    ColDelay = 5,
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

// The columns a table archive holds, and a text list's address and port among them.
inline constexpr int kArchiveColumnCount = 6;

// The model role that carries a column's sort key.
inline constexpr int SortRole = Qt::UserRole + 1;

using CellTexts = std::array<QString, kArchiveColumnCount>;

// The delay text of a proxy that gave no answer; Clear timeouts removes the rows that show it.
QString timeoutText();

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
// The six texts an archive holds.
CellTexts cellTexts(const ProxyRecord &record);

// A status as the list formats write it ("works", "auth_required", …; empty before a check) and
// as the status column shows it ("可用", …, "回复异常 (403)").
QString statusCode(CheckStatus status);
std::optional<CheckStatus> statusFromCode(QStringView code);
QString statusText(const CheckResult &result);
// The protocols that work, as the protocols column shows them: "HTTP, HTTPS, SOCKS5".
QString protocolsText(ProtocolSet protocols);
// An anonymity as the list formats write it ("transparent", "anonymous", "elite"; empty when
// unknown) and as its column shows it ("透明", "匿名", "高匿").
QString anonymityCode(Anonymity anonymity);
std::optional<Anonymity> anonymityFromCode(QStringView code);
QString anonymityText(Anonymity anonymity);
// The tool tip of a cell: the exit address's location for the exit column; empty otherwise.
QString cellToolTip(const ProxyRecord &record, int column);

// The six texts of a row as an archive holds them. A delay cell that reads as Korvel writes one
// ("N ms" or the timeout text) becomes the typed result; any other text stays as the delay note,
// so that the row is shown and saved back exactly as it was read.
ProxyRecord recordFromCells(CellTexts &&cells);

} // namespace korvel
