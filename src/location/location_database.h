#pragma once

#include "location/ip_address.h"
#include "location/location.h"

#include <QFile>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace korvel {

// Why a location database cannot be used.
enum class LocationFault {
    None,
    NoPath,
    FileMissing,
    NotRegularFile,
    CannotOpen, // detail: the system's reason
    TooShort,
    CannotMap, // detail: the system's reason
    BadHeaderLength,
    HeaderNotJson,
    SizeMismatch,
    NodeCountMismatch,
    NoIpVersion,
    NoFieldList,
    NoChineseData,
    MissingField, // detail: the field's name
};

struct LocationError {
    LocationFault fault = LocationFault::None;
    QString path; // empty when no path was given
    QString detail;
};

// An IPIP-format (".ipdb") location database, mapped read-only once and then shared: lookups
// take no lock and keep no state, so any number of threads may call them at once.
//
// Every offset the file holds is checked before it is followed, so a damaged or hostile file
// is either refused by open() or makes single lookups fail; nothing is read outside the file.
class LocationDatabase {
public:
    // The database file, or nullptr with why in *error (when given).
    static std::shared_ptr<const LocationDatabase> open(const QString &path, LocationError *error);

    ~LocationDatabase();
    LocationDatabase(const LocationDatabase &) = delete;
    LocationDatabase &operator=(const LocationDatabase &) = delete;

    // Nothing when the database does not know the address or its record is damaged (which
    // damagedLookups() counts).
    std::optional<Location> lookup(const IpAddress &address) const;
    // A numeric address written as text; a host name is never resolved here.
    std::optional<Location> lookup(QStringView address) const;

    QString path() const { return m_file.fileName(); }

    // Lookups so far that met a damaged record (counted, not locked).
    quint64 damagedLookups() const { return m_damagedLookups.load(std::memory_order_relaxed); }

private:
    LocationDatabase() = default;
    LocationError load(const QString &path);
    LocationError readHeader(const char *json, qsizetype length, qsizetype bodySize);

    // The node where the address's bits lead, from node at bit firstBit.
    quint32 walk(quint32 node, const IpAddress &address, int firstBit) const;
    quint32 child(quint32 node, int bit) const;
    std::optional<Location> record(quint32 node) const;

    QFile m_file;
    const uchar *m_body = nullptr;
    quint64 m_bodySize = 0;
    quint32 m_nodeCount = 0;
    // Where IPv4 addresses start: the node reached by the 96 bits of ::ffff:0:0/96.
    quint32 m_v4Root = 0;
    bool m_hasV4 = false;
    bool m_hasV6 = false;
    // The columns every record holds: the language's offset and all its fields.
    qsizetype m_minColumns = 0;
    // Column of country, province, city and isp in a record, the language's offset included.
    std::array<qsizetype, 4> m_columns {};
    mutable std::atomic<quint64> m_damagedLookups = 0;
};

// The installed copy (share/korvel beside the program or in the system's data folders), or else
// the copy that scripts/setup placed in the source tree.
QString defaultDatabasePath();

} // namespace korvel
