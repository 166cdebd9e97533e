/*
 * Hands arbitrary bytes to the location database as a file, then looks up a fixed set of addresses
 * if it opens. A refusal has to name its fault; one that leaves LocationFault::None aborts. Lookup
 * results are not checked, only that the calls return.
 */
#include "fuzz_targets.h"

#include "location/location_database.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdlib>

namespace korvel::fuzz {

namespace {

// One file per process, rewritten for every input: the database reads a mapped file.
QString databaseFile(const uint8_t *data, size_t size)
{
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        std::abort();
    // Without the truncation, the tail of a longer earlier input would stay behind a shorter one.
    file.resize(0);
    file.seek(0);
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    // The database opens the file by name, so bytes still in QFile's buffer would be missed.
    file.flush();
    return file.fileName();
}

} // namespace

int locationDatabase(const uint8_t *data, size_t size)
{
    LocationError error;
    const auto database = LocationDatabase::open(databaseFile(data, size), &error);
    if (!database) {
        if (error.fault == LocationFault::None)
            std::abort();
        return 0;
    }
    static const char *const addresses[] = {
        "0.0.0.0",
        "1.2.3.4",
        "127.0.0.1",
        "202.96.128.86",
        "255.255.255.255",
        "::",
        "::1",
        "2001:db8::1",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    };
    for (const char *address : addresses) {
        if (const auto parsed = parseIpLiteral(QString::fromLatin1(address)))
            database->lookup(*parsed);
    }
    return 0;
}

} // namespace korvel::fuzz
