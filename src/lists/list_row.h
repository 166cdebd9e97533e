#pragma once

#include "lists/io_result.h"

#include "lists/archive_cells.h"
#include "lists/proxy_record.h"
#include "lists/record_codes.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>

namespace korvel {

// The fields of a row in CSV files and JSON lines, in the order they are written: the six
// columns and the two numbers korvel-cli has always written first, then the rest of the record.
enum class ListField : int {
    Address,
    Port,
    Country,
    Province,
    City,
    Delay,
    DelayMs,
    ResponseMs,
    Status,
    StatusText,
    Protocols,
    HttpMs,
    HttpsMs,
    Socks4Ms,
    Socks5Ms,
    HttpStatus,
    Isp,
    Anonymity,
    ExitIp,
    ExitCountry,
    ExitProvince,
    ExitCity,
    ExitIsp,
    Scheme,
    User,
    Password,
    Form,
    Bracketed,
    Tries,
    // The pass-through check's items by how they reached the judge, each a list of names.
    Passes,
    PassesStripped,
    PassesRewritten,
    ConnectMs,
    FirstByteMs,
    TotalMs,
    SpeedBps,
    Targets,
};
inline constexpr int kListFieldCount = int(ListField::Targets) + 1;

// "address", "delay_ms", "status_text", "http_ms", "bracketed", …
QLatin1StringView listFieldName(ListField field);
std::optional<ListField> listFieldNamed(QStringView name);
// The per-protocol time field of the protocol.
ListField timeFieldOf(Protocol protocol);

// At the line, the named field holds no number, or no value of its kind.
IoResult badValue(qint64 line, const QString &name, bool number);
IoResult badFieldValue(qint64 line, ListField field);

// The fastest speed the formats hold, in bytes per second (about a gigabyte); a faster one is
// written as this.
inline constexpr qint64 kMaxListSpeed = 999'999'999;

// "plain", "url", "login_first", "login_last".
QLatin1StringView lineFormName(LineForm form);

// Everything a CSV file or a JSON line holds for a row, typed as both formats read it.
struct ListRow {
    // The six columns as the window shows them; the delay's text keeps a note of another tool.
    CellTexts cells;
    std::optional<int> delayMs;
    std::optional<int> responseMs;
    // A status code; empty before a check and for an archive's delay.
    QString status;
    // As the status column shows it; written for people, not read.
    QString statusText;
    ProtocolSet protocols;
    std::array<std::optional<int>, kProtocolCount> protocolMs;
    std::optional<int> httpStatus;
    QString isp;
    // An anonymity code; empty when the judge did not tell.
    QString anonymity;
    QString exitIp;
    Location exitLocation;
    QString scheme;
    QString user;
    QString password;
    // A line form's name; empty is the plain form.
    QString form;
    bool bracketed = false;
    std::optional<int> tries;
    // The items' names in each state, joined with commas; all empty when nothing is known.
    QString passes;
    QString passesStripped;
    QString passesRewritten;
    std::optional<int> connectMs;
    std::optional<int> firstByteMs;
    std::optional<int> totalMs;
    std::optional<int> speedBps;
    // The targets' results as a compact JSON object by name; empty when there are none.
    QString targets;
};

// Where the row keeps a field of text, or a number (a delay, a time or the HTTP status); null
// for a field of another kind: the protocols and the brackets.
const QString *textField(const ListRow &row, ListField field);
QString *textField(ListRow &row, ListField field);
const std::optional<int> *numberField(const ListRow &row, ListField field);
std::optional<int> *numberField(ListRow &row, ListField field);

ListRow listRowOf(const ProxyRecord &record);

// The record the row describes; nothing when a status, anonymity, scheme or line form names
// nothing Korvel knows, and badField then says which. Without a status the delay reads as an
// archive's; a login is there when it has a user or a password.
std::optional<ProxyRecord> recordOf(ListRow &&row, ListField &badField);

} // namespace korvel
