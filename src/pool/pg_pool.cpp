/*
 * Keeps a pool of proxies, their sources and their check results in a PostgreSQL database that
 * several programs can share. Opening connects, creates or migrates the schema where access
 * allows, and prepares the statements by name; later calls bind parameters to those names and turn
 * the rows back into records. A checker leases a batch of due proxies, renews the leases while it
 * works, and records the results, which releases them and may notify listeners. Connection, last
 * error, lease token and place caches live in one Impl, whose helpers report failure by return
 * value and leave the reason there. Coordination between programs rests on the database: row
 * locks, leases and advisory locks.
 */
#include "pool/pg_pool.h"

#include "pool/pool_history.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

using pool_figures::Figures;
using pool_figures::kHourMs;
using pool_figures::kWeekMs;

// Keys of the advisory locks the pool's programs share: one for creating or migrating the
// schema, one for reading the sources.
constexpr qint64 kSchemaLock = 0x4b52564c0001;
constexpr qint64 kSourcesLock = 0x4b52564c0002;

// The schema of version 1. korvel_pool tells a pool from any other database and holds its
// version; proxy_vantage keeps each vantage's back-off, last result and lease.
constexpr const char *kSchemaVersion1 = R"sql(
CREATE TABLE korvel_pool (id integer PRIMARY KEY CHECK (id = 1), version integer NOT NULL);
CREATE TABLE place (
  id bigserial PRIMARY KEY,
  country text NOT NULL, province text NOT NULL, city text NOT NULL, isp text NOT NULL,
  UNIQUE (country, province, city, isp));
CREATE TABLE proxy (
  id bigserial PRIMARY KEY,
  address text NOT NULL, port text NOT NULL, scheme text NOT NULL DEFAULT '',
  "user" text NOT NULL DEFAULT '', password text NOT NULL DEFAULT '',
  form integer NOT NULL DEFAULT 0, bracketed integer NOT NULL DEFAULT 0,
  first_seen bigint NOT NULL, last_seen bigint NOT NULL,
  last_checked bigint NOT NULL DEFAULT 0, checks integer NOT NULL DEFAULT 0,
  failures integer NOT NULL DEFAULT 0, next_check bigint NOT NULL DEFAULT 0,
  status integer NOT NULL DEFAULT 0, delay_ms integer, response_ms integer,
  protocols integer NOT NULL DEFAULT 0,
  http_ms integer, https_ms integer, socks4_ms integer, socks5_ms integer,
  http_status integer NOT NULL DEFAULT 0, anonymity integer NOT NULL DEFAULT 0,
  exit_ip text NOT NULL DEFAULT '',
  place bigint REFERENCES place (id), exit_place bigint REFERENCES place (id),
  UNIQUE (address, port, scheme, "user", password));
CREATE TABLE vantage (name text PRIMARY KEY);
CREATE TABLE proxy_vantage (
  vantage text NOT NULL REFERENCES vantage (name) ON DELETE CASCADE,
  proxy bigint NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  last_checked bigint NOT NULL DEFAULT 0, next_check bigint NOT NULL DEFAULT 0,
  failures integer NOT NULL DEFAULT 0, status integer NOT NULL DEFAULT 0,
  protocols integer NOT NULL DEFAULT 0, lease_until bigint NOT NULL DEFAULT 0,
  leased_by text NOT NULL DEFAULT '',
  PRIMARY KEY (vantage, proxy));
CREATE INDEX proxy_vantage_due ON proxy_vantage (vantage, last_checked, next_check, proxy);
CREATE TABLE check_log (
  id bigserial PRIMARY KEY,
  proxy bigint NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  vantage text NOT NULL,
  at bigint NOT NULL,
  status integer NOT NULL, delay_ms integer, response_ms integer,
  protocols integer NOT NULL,
  http_ms integer, https_ms integer, socks4_ms integer, socks5_ms integer,
  http_status integer NOT NULL, anonymity integer NOT NULL, exit_ip text NOT NULL,
  place bigint REFERENCES place (id), exit_place bigint REFERENCES place (id));
CREATE INDEX check_figures ON check_log (proxy, at) INCLUDE (status, delay_ms, vantage);
CREATE INDEX check_by_time ON check_log (at);
CREATE TABLE source (
  id bigserial PRIMARY KEY,
  location text NOT NULL UNIQUE,
  last_fetched bigint NOT NULL DEFAULT 0);
CREATE TABLE listing (
  source bigint NOT NULL REFERENCES source (id) ON DELETE CASCADE,
  proxy bigint NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  PRIMARY KEY (source, proxy));
INSERT INTO korvel_pool (id, version) VALUES (1, 1);
)sql";

// Version 2 keeps each check's target sites, as the compact JSON the list files write (NULL
// for a check without targets), and the last ones of each proxy, overall and per vantage.
constexpr const char *kMigration2 = R"sql(
ALTER TABLE proxy ADD COLUMN targets text;
ALTER TABLE proxy_vantage ADD COLUMN targets text;
ALTER TABLE check_log ADD COLUMN targets text;
UPDATE korvel_pool SET version = 2;
)sql";

// The name is what run() sends to the server, while sql is read just once per session, by
// prepareAll(). Two entries may share a name if a session prepares one of them, as the two
// "entries" statements do.
struct Prepared {
    const char *name;
    const char *sql;
};

// entryOf() reads these by position: p.id is column 0, p.exit_place column 25. The list ends in a
// comma because the targets expression follows it as column 26, so a column inserted in the middle
// shifts every index after it in entryOf().
#define KORVEL_RESULT_COLUMNS                                                                      \
    "p.id, p.address, p.port, p.scheme, p.\"user\", p.password, p.form, p.bracketed, "             \
    "p.first_seen, p.last_seen, p.last_checked, p.checks, p.failures, p.status, p.delay_ms, "      \
    "p.response_ms, p.protocols, p.http_ms, p.https_ms, p.socks4_ms, p.socks5_ms, "                \
    "p.http_status, p.anonymity, p.exit_ip, p.place, p.exit_place, "
// Names p.targets directly, so it needs a schema of version 2. Its one user is the lease, which a
// read-only pool does not prepare.
#define KORVEL_PROXY_COLUMNS KORVEL_RESULT_COLUMNS "p.targets"

// Statements that update many proxies lock them in the order of their ids first ("locked"), so
// that a checker reading the sources and another writing its results wait for each other
// rather than deadlock. A batch goes to the server as one JSON parameter and one statement, so that
// writing ten thousand results is one round trip, and no text of it is ever part of the SQL. New
// proxies take their ids in the order the list gives them, as in a file's pool; a known one keeps
// its id and gets its last sighting.
constexpr Prepared kAdd { "add",
    "WITH r AS (SELECT DISTINCT ON (address, port, scheme, usr, password) * "
    "FROM json_to_recordset($1::json) AS r(n integer, address text, port text, scheme text, "
    "usr text, password text, form integer, bracketed integer) "
    "ORDER BY address, port, scheme, usr, password, n), "
    "src AS (INSERT INTO source (location, last_fetched) VALUES ($2, $3) "
    "ON CONFLICT (location) DO UPDATE SET last_fetched = excluded.last_fetched RETURNING id), "
    "locked AS (SELECT p.id FROM proxy p JOIN r ON p.address = r.address AND p.port = r.port "
    "AND p.scheme = r.scheme AND p.\"user\" = r.usr AND p.password = r.password "
    "ORDER BY p.id FOR NO KEY UPDATE OF p), "
    "known AS (UPDATE proxy p SET last_seen = GREATEST(p.last_seen, $3) FROM locked "
    "WHERE p.id = locked.id RETURNING p.id), "
    "ins AS (INSERT INTO proxy (address, port, scheme, \"user\", password, form, bracketed, "
    "first_seen, last_seen) SELECT address, port, scheme, usr, password, form, bracketed, $3, $3 "
    "FROM r WHERE NOT EXISTS (SELECT 1 FROM proxy p WHERE p.address = r.address "
    "AND p.port = r.port AND p.scheme = r.scheme AND p.\"user\" = r.usr "
    "AND p.password = r.password) ORDER BY r.n ON CONFLICT DO NOTHING RETURNING id), "
    "l AS (INSERT INTO listing (source, proxy) SELECT (SELECT id FROM src), id FROM "
    "(SELECT id FROM ins UNION SELECT id FROM known) AS listed ON CONFLICT DO NOTHING), "
    "v AS (INSERT INTO proxy_vantage (vantage, proxy) SELECT vantage.name, ins.id FROM ins "
    "CROSS JOIN vantage ON CONFLICT DO NOTHING) "
    "SELECT count(*) FROM ins" };
// Has to run before kFill, because proxy_vantage.vantage refers to this table. Repeating it for a
// known name changes nothing.
constexpr Prepared kJoin { "join",
    "INSERT INTO vantage (name) VALUES ($1) ON CONFLICT DO NOTHING" };
// The proxies this vantage has no row for yet: added before it first checked.
constexpr Prepared kFill { "fill",
    "INSERT INTO proxy_vantage (vantage, proxy) SELECT $1, p.id FROM proxy p WHERE NOT EXISTS "
    "(SELECT 1 FROM proxy_vantage v WHERE v.vantage = $1 AND v.proxy = p.id) "
    "ON CONFLICT DO NOTHING" };
// The leased rows carry their order out of the update, so that the proxies are joined to one
// list: the planner takes a CTE for a row or so, and joining two of them by a filter costs the
// square of the batch.
constexpr Prepared kLease { "lease",
    "WITH due AS (SELECT proxy FROM proxy_vantage "
    "WHERE vantage = $1 AND next_check <= $2 AND lease_until <= $2 "
    "ORDER BY last_checked, next_check, proxy LIMIT $3 FOR UPDATE SKIP LOCKED), "
    "leased AS (UPDATE proxy_vantage v SET lease_until = $4, leased_by = $5 FROM due "
    "WHERE v.vantage = $1 AND v.proxy = due.proxy "
    "RETURNING v.proxy, v.last_checked, v.next_check) "
    "SELECT " KORVEL_PROXY_COLUMNS " FROM leased JOIN proxy p ON p.id = leased.proxy "
    "ORDER BY leased.last_checked, leased.next_check, p.id" };
// Every part of the statement sees the rows as they were before it, so that "was" holds the
// results being replaced: when one of them turns working or not, or works over other protocols,
// programs that keep the working set are told, on commit (NOTIFY is transactional).
constexpr const char *kWorkingSetChannel = "korvel_working_set";
// The back-off doubles with each failure in a row and is capped by $4. The failures on the
// right-hand side are the old count: with 2 before and another failure, 1 << 3 gives 8, a cap of 5
// makes it 5, and the next check is due at $2 + 5 * $3. A success sets the factor to 1. The proxy
// row and the vantage row count their failures separately, so their next checks can differ. Log
// rows are joined to p, so a result for a proxy that no longer exists is dropped instead of
// breaking the foreign key.
constexpr Prepared kRecord { "record",
    "WITH r AS (SELECT * FROM json_to_recordset($1::json) AS r(proxy bigint, ok boolean, "
    "status integer, delay_ms integer, response_ms integer, protocols integer, http_ms integer, "
    "https_ms integer, socks4_ms integer, socks5_ms integer, http_status integer, "
    "anonymity integer, exit_ip text, place bigint, exit_place bigint, targets text)), "
    "was AS (SELECT p.id, p.status, p.protocols, COALESCE(v.status, -1) AS vantage_status, "
    "COALESCE(v.protocols, 0) AS vantage_protocols FROM proxy p LEFT JOIN proxy_vantage v "
    "ON v.vantage = $5 AND v.proxy = p.id WHERE p.id IN (SELECT proxy FROM r)), "
    "locked AS (SELECT id FROM proxy WHERE id IN (SELECT proxy FROM r) ORDER BY id "
    "FOR NO KEY UPDATE), "
    "p AS (UPDATE proxy SET last_checked = $2, checks = checks + 1, "
    "failures = CASE WHEN r.ok THEN 0 ELSE failures + 1 END, "
    "next_check = $2 + $3 * LEAST(CASE WHEN r.ok THEN 1 "
    "ELSE 1::bigint << LEAST(failures + 1, 30) END, $4), "
    "status = r.status, delay_ms = r.delay_ms, response_ms = r.response_ms, "
    "protocols = r.protocols, http_ms = r.http_ms, https_ms = r.https_ms, "
    "socks4_ms = r.socks4_ms, socks5_ms = r.socks5_ms, http_status = r.http_status, "
    "anonymity = r.anonymity, exit_ip = r.exit_ip, place = r.place, exit_place = r.exit_place, "
    "targets = r.targets FROM r JOIN locked ON locked.id = r.proxy WHERE proxy.id = r.proxy "
    "RETURNING proxy.id), "
    "v AS (UPDATE proxy_vantage SET last_checked = $2, "
    "failures = CASE WHEN r.ok THEN 0 ELSE failures + 1 END, "
    "next_check = $2 + $3 * LEAST(CASE WHEN r.ok THEN 1 "
    "ELSE 1::bigint << LEAST(failures + 1, 30) END, $4), "
    "status = r.status, protocols = r.protocols, targets = r.targets, lease_until = 0, "
    "leased_by = '' "
    "FROM r WHERE proxy_vantage.vantage = $5 AND proxy_vantage.proxy = r.proxy), "
    "logged AS (INSERT INTO check_log (proxy, vantage, at, status, delay_ms, response_ms, "
    "protocols, http_ms, https_ms, socks4_ms, socks5_ms, http_status, anonymity, exit_ip, place, "
    "exit_place, targets) SELECT r.proxy, $5, $2, r.status, r.delay_ms, r.response_ms, "
    "r.protocols, r.http_ms, r.https_ms, r.socks4_ms, r.socks5_ms, r.http_status, r.anonymity, "
    "r.exit_ip, r.place, r.exit_place, r.targets FROM r JOIN p ON p.id = r.proxy) "
    "SELECT pg_notify($7, '') WHERE EXISTS (SELECT 1 FROM r JOIN was ON was.id = r.proxy "
    "WHERE (was.status = $6) != r.ok OR (was.vantage_status = $6) != r.ok "
    "OR (r.ok AND (was.protocols != r.protocols OR was.vantage_protocols != r.protocols)))" };
// A checker's leases are renewed while it works through them, so that a slow batch is not taken
// from it; only those still its own.
constexpr Prepared kRenew { "renew",
    "UPDATE proxy_vantage SET lease_until = $3 WHERE vantage = $1 AND leased_by = $2 "
    "AND lease_until > 0" };
// The update of country to its own value looks idle but is needed: with DO NOTHING an existing
// place would return no row, and placeId() needs the id in both cases.
constexpr Prepared kPlace { "place",
    "INSERT INTO place (country, province, city, isp) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (country, province, city, isp) DO UPDATE SET country = excluded.country "
    "RETURNING id" };
// place() reads these columns by position, the id first and then the four parts in the order of
// Location's fields.
constexpr Prepared kAllPlaces { "places", "SELECT id, country, province, city, isp FROM place" };
// With a vantage, the conditions on the last result are that vantage's. A pool older than the
// target sites is read as it is, by a reader, with none.
#define KORVEL_ENTRIES(targets, reached)                                                           \
    "SELECT " KORVEL_RESULT_COLUMNS targets " FROM proxy p LEFT JOIN proxy_vantage v "             \
    "ON v.vantage = $5 AND v.proxy = p.id "                                                        \
    "WHERE ($1 = 0 OR (CASE WHEN $5 = '' THEN p.protocols ELSE v.protocols END) & $1 != 0) "       \
    "AND ($2 < 0 OR p.anonymity = $2) "                                                            \
    "AND ($3 = 0 OR (CASE WHEN $5 = '' THEN p.status ELSE v.status END) = $4) "                    \
    "AND ($6 = '' OR " reached ") ORDER BY p.id"
// Each filter has a value that turns it off: 0 for protocols, a negative anonymity, 0 for working
// only, an empty vantage or site. In PostgreSQL & binds tighter than !=, so the protocol test
// needs no more parentheses. A proxy without a row for the named vantage has NULL there: it fails
// the status, protocol and target filters but is still listed when those are off.
constexpr Prepared kEntries { "entries",
    KORVEL_ENTRIES("p.targets",
        "((CASE WHEN $5 = '' THEN p.targets ELSE v.targets END)::json -> $6 ->> 'verdict') "
        "= 'reached'") };
// Prepared under the same name as kEntries, so entriesFrom() runs either without knowing which.
// NULL keeps column 26 in place, and asking for a reached site matches nothing.
constexpr Prepared kEntriesWithoutTargets { "entries", KORVEL_ENTRIES("NULL", "false") };
// The order by proxy is part of the contract: entriesFrom() starts a new group whenever the id
// changes, so unordered rows would split one proxy's figures into several.
constexpr Prepared kFigures { "figures",
    "SELECT proxy, at, status, delay_ms FROM check_log WHERE at > $1 "
    "AND ($2 = '' OR vantage = $2) ORDER BY proxy" };
constexpr Prepared kSources { "sources", "SELECT location, last_fetched FROM source ORDER BY id" };
// Takes the source by its location, as callers know it; the numeric source id stays inside the
// database.
constexpr Prepared kProxiesOf { "proxies_of",
    "SELECT l.proxy FROM listing l JOIN source s ON s.id = l.source WHERE s.location = $1 "
    "ORDER BY l.proxy" };
// The exact complement of the "at > $1" in kFigures: with the same cut, a check is either still
// counted or already removable.
constexpr Prepared kPrune { "prune", "DELETE FROM check_log WHERE at <= $1" };
constexpr Prepared kVantages { "vantages", "SELECT name FROM vantage ORDER BY name" };
// A session lock, not a transaction lock: it outlasts the statement and is held until the matching
// unlock or the end of the session. PostgreSQL counts repeated locks by one session, so each needs
// its own unlock.
constexpr Prepared kLockSources { "lock_sources", "SELECT pg_advisory_lock($1)" };
constexpr Prepared kUnlockSources { "unlock_sources", "SELECT pg_advisory_unlock($1)" };

// A copy between pools, in chunks of JSON: everything, ids kept.
#define KORVEL_DUMP_PROXIES(targets)                                                               \
    "SELECT " KORVEL_RESULT_COLUMNS targets ", p.next_check FROM proxy p ORDER BY p.id"
// The first three columns identify the check and the result starts at column 3, which is the
// offset dump() hands to resultAt(). Ordering by id keeps the log in the order it was written.
#define KORVEL_DUMP_CHECKS(targets)                                                                \
    "SELECT proxy, at, vantage, status, delay_ms, response_ms, protocols, http_ms, https_ms, "     \
    "socks4_ms, socks5_ms, http_status, anonymity, exit_ip, place, exit_place, " targets           \
    " FROM check_log ORDER BY id"
constexpr const char *kDumpProxies = KORVEL_DUMP_PROXIES("p.targets");
// NULL stands in for the missing column, so that p.next_check stays at column 27 for both schema
// versions.
constexpr const char *kDumpProxiesWithoutTargets = KORVEL_DUMP_PROXIES("NULL");
constexpr const char *kDumpChecks = KORVEL_DUMP_CHECKS("targets");
constexpr const char *kDumpChecksWithoutTargets = KORVEL_DUMP_CHECKS("NULL");
// Names the source by its location and not by its id, since a copy gives sources new ids. Proxies
// keep theirs, so l.proxy can be carried over as a number.
constexpr const char *kDumpListings = "SELECT s.location, l.proxy FROM listing l JOIN source s "
                                      "ON s.id = l.source ORDER BY s.id, l.proxy";
// SELECT * fills the insert list by position, so both column lists must keep the same order; the
// JSON keys are matched by name to the second list, which is why "user" travels as usr. A key
// missing from the JSON arrives as NULL. Giving the ids explicitly does not advance the id
// sequence, and load() moves it afterwards.
constexpr const char *kLoadProxies
    = "INSERT INTO proxy (id, address, port, scheme, \"user\", password, form, bracketed, "
      "first_seen, last_seen, last_checked, checks, failures, next_check, status, delay_ms, "
      "response_ms, protocols, http_ms, https_ms, socks4_ms, socks5_ms, http_status, anonymity, "
      "exit_ip, place, exit_place, targets) SELECT * FROM json_to_recordset($1::json) AS r(id "
      "bigint, "
      "address text, port text, scheme text, usr text, password text, form integer, "
      "bracketed integer, first_seen bigint, last_seen bigint, last_checked bigint, "
      "checks integer, failures integer, next_check bigint, status integer, delay_ms integer, "
      "response_ms integer, protocols integer, http_ms integer, https_ms integer, "
      "socks4_ms integer, socks5_ms integer, http_status integer, anonymity integer, "
      "exit_ip text, place bigint, exit_place bigint, targets text)";
// Leaves out check_log's own id, so that the copy numbers its checks afresh. The two column lists
// are matched by position here too.
constexpr const char *kLoadChecks
    = "INSERT INTO check_log (proxy, at, vantage, status, delay_ms, response_ms, protocols, "
      "http_ms, https_ms, socks4_ms, socks5_ms, http_status, anonymity, exit_ip, place, "
      "exit_place, targets) SELECT * FROM json_to_recordset($1::json) AS r(proxy bigint, "
      "at bigint, vantage text, status integer, delay_ms integer, response_ms integer, "
      "protocols integer, http_ms integer, https_ms integer, socks4_ms integer, "
      "socks5_ms integer, http_status integer, anonymity integer, exit_ip text, place bigint, "
      "exit_place bigint, targets text)";
// The join turns a location back into the new source id, so the sources must be inserted first; a
// listing whose location has no source row would drop out silently.
constexpr const char *kLoadListings
    = "INSERT INTO listing (source, proxy) SELECT s.id, r.proxy FROM json_to_recordset($1::json) "
      "AS r(location text, proxy bigint) JOIN source s ON s.location = r.location";
// Rows per statement while loading, which bounds the size of a single JSON parameter: 12,000 rows
// go as 5,000, 5,000 and 2,000.
constexpr int kLoadChunk = 5000;

// What a reader runs, besides the listing of its schema's version.
constexpr Prepared kReadStatements[] = { kAllPlaces, kFigures, kSources, kProxiesOf, kVantages };
// Prepared for read-write access alone. A statement that run() uses must appear in one of these
// arrays or in prepareAll()'s listing, or the server will not know its name.
constexpr Prepared kWriteStatements[]
    = { kAdd, kJoin, kFill, kLease, kRecord, kRenew, kPlace, kPrune, kLockSources, kUnlockSources };

struct ConnectionCloser {
    void operator()(PGconn *connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

// Values obtained with PQgetvalue point into the PGresult and die with it, so the readers below
// convert or copy them while the Result is still held.
struct ResultClearer {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// The defaults go first: what the URI or a PG* variable says overrides them.
Connection connectTo(const QByteArray &uri)
{
    // A connect_timeout passed as a keyword would hide the environment variable from libpq, so the
    // variable is read here and passed on, with 10 seconds as the fallback.
    QByteArray timeout = qgetenv("PGCONNECT_TIMEOUT");
    if (timeout.isEmpty())
        timeout = "10";
    // libpq works through the arrays from front to back and a later value wins. With dbname last
    // and expanded as a URI, one ending in "?connect_timeout=3" gives 3 in place of the value in
    // front of it.
    const char *keywords[] = { "connect_timeout", "application_name", "dbname", nullptr };
    const char *values[] = { timeout.constData(), "korvel", uri.constData(), nullptr };
    // The final 1 is what lets dbname hold a whole URI. A failed attempt still yields a connection
    // object that carries the error message, so callers must look at PQstatus rather than at the
    // pointer.
    return Connection(PQconnectdbParams(keywords, values, 1));
}

// The parameters of one statement, as text: libpq sends them apart from the SQL.
class Params {
public:
    // Calls chain, and their order decides the numbers: the first add() is $1, the second $2.
    Params &add(qint64 value)
    {
        m_values.push_back(QByteArray::number(value));
        m_null.push_back(false);
        return *this;
    }
    Params &add(const QString &text)
    {
        m_values.push_back(text.toUtf8());
        m_null.push_back(false);
        return *this;
    }
    Params &add(const QByteArray &bytes)
    {
        m_values.push_back(bytes);
        m_null.push_back(false);
        return *this;
    }
    int count() const { return int(m_values.size()); }
    // The pointers borrow the bytes held in m_values, so the Params must outlive the libpq call
    // and must not be added to while the array is in use.
    std::vector<const char *> pointers() const
    {
        std::vector<const char *> all;
        for (size_t i = 0; i < m_values.size(); ++i)
            all.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return all;
    }

private:
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
};

// fromRawData wraps the result's own bytes without copying them, which is fine because they are
// parsed before the function returns. libpq gives an empty string for NULL, which parses as 0; a
// NULL place thus becomes the 0 that place() takes for none.
qint64 integerAt(const PGresult *r, int row, int column)
{
    return QByteArray::fromRawData(PQgetvalue(r, row, column), PQgetlength(r, row, column))
        .toLongLong();
}

// Keeps NULL apart from 0, which integerAt() cannot: a time that was not measured stays empty,
// while a measured 0 ms remains a value.
std::optional<int> optionalAt(const PGresult *r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return std::nullopt;
    return int(integerAt(r, row, column));
}

// libpq's messages run over several lines ("ERROR:  ...", "HINT:  ...", a tab-indented "Is the
// server running...?"); a message to the user is one line.
QString oneLine(const char *message)
{
    // "ERROR:  disk full\nHINT:  Free some space.\n" becomes "disk full; HINT:  Free some space.":
    // the ERROR prefix goes, other prefixes stay, and blank lines are dropped.
    QStringList parts;
    for (const QString &line : QString::fromUtf8(message).split(u'\n')) {
        QString part = line.trimmed();
        if (part.startsWith(u"ERROR:"))
            part = part.mid(6).trimmed();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(u"; ");
}

// Copies the text out of the result, so the string may be kept after the result is cleared.
QString textAt(const PGresult *r, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(r, row, column), PQgetlength(r, row, column));
}

// json_to_recordset turns a JSON null into SQL NULL, which optionalAt() reads back as an empty
// optional, so a missing time survives the round trip.
QJsonValue jsonOf(std::optional<int> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The targets' column: their compact JSON as text, NULL for none.
QJsonValue targetsJson(const TargetResults &targets)
{
    // NULL rather than an empty object keeps a check without targets the same as one logged before
    // the column existed.
    if (targets.empty())
        return QJsonValue(QJsonValue::Null);
    return QString::fromUtf8(targetsToJson(targets));
}

// Text that does not parse is treated like NULL, so one unreadable value costs its targets and not
// the whole row.
TargetResults targetsAt(const PGresult *r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return {};
    return targetsFromJson(QByteArray(PQgetvalue(r, row, column), PQgetlength(r, row, column)))
        .value_or(TargetResults {});
}

// 0 means no place inside the program, but as a foreign key it would have to match a row of the
// place table, so it goes out as null.
QJsonValue placeJson(qint64 id)
{
    return id ? QJsonValue(id) : QJsonValue(QJsonValue::Null);
}

// A result's fields under the names of the check_log columns.
void addResult(QJsonObject &row, const CheckResult &result, qint64 place, qint64 exitPlace)
{
    // These keys are matched by name in kLoadProxies and kLoadChecks, so renaming one here without
    // the SQL would load NULLs. recordChecks() builds the same fields on its own and has to be
    // kept in step.
    row.insert(u"status"_s, int(result.status));
    row.insert(u"delay_ms"_s, jsonOf(result.delayMs));
    row.insert(u"response_ms"_s, jsonOf(result.responseMs));
    row.insert(u"protocols"_s, int(result.protocols.bits()));
    // The index into protocolMs follows the order HTTP, HTTPS, SOCKS4, SOCKS5, the same as the
    // four *_ms columns that entryOf() and resultAt() read in a loop.
    row.insert(u"http_ms"_s, jsonOf(result.protocolMs[0]));
    row.insert(u"https_ms"_s, jsonOf(result.protocolMs[1]));
    row.insert(u"socks4_ms"_s, jsonOf(result.protocolMs[2]));
    row.insert(u"socks5_ms"_s, jsonOf(result.protocolMs[3]));
    row.insert(u"http_status"_s, result.httpStatus);
    row.insert(u"anonymity"_s, int(result.anonymity));
    row.insert(u"exit_ip"_s, result.exitIp);
    row.insert(u"place"_s, placeJson(place));
    row.insert(u"exit_place"_s, placeJson(exitPlace));
    row.insert(u"targets"_s, targetsJson(result.targets));
}

// The host name is the vantage of a checker that names none.
QString defaultVantage()
{
    // The buffer starts zeroed and its last byte is withheld from gethostname, which need not
    // terminate a name it had to cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        return u"localhost"_s;
    return QString::fromLocal8Bit(host);
}

// LISTEN on a connection of its own. A lost connection is made again on a later wait, at most
// once a second, and that wait reports a change: what happened meanwhile was not heard.
class PgChanges final : public PoolChanges {
public:
    // Does not connect yet. With m_lastTry empty the first wait() tries at once, and a successful
    // first connection reports a change, which prompts the caller to read the current state.
    explicit PgChanges(QByteArray uri) : m_uri(std::move(uri)) { }

    // True means that the working set may have changed: a notification came in, or listening has
    // just begun. False covers a timeout as well as a lost connection, and can come before the
    // timeout is over.
    bool wait(std::chrono::milliseconds timeout) override
    {
        if (!m_connection || PQstatus(m_connection.get()) != CONNECTION_OK)
            return reconnect(timeout);
        // Notifications may already sit in libpq's buffer. The socket would then show nothing new,
        // and poll() would sleep through a change that has already arrived.
        if (drain())
            return true;
        pollfd ready { PQsocket(m_connection.get()), POLLIN, 0 };
        // A negative return, for instance when a signal interrupts the call, is treated like the
        // timeout; the caller simply waits again.
        if (::poll(&ready, 1, int(timeout.count())) <= 0)
            return false;
        // Failure here means the connection is gone. Dropping it sends the next wait() to
        // reconnect(), whose success reports the change that may have been missed.
        if (!PQconsumeInput(m_connection.get())) {
            m_connection.reset();
            return false;
        }
        // Readable input need not be a complete notification, so the buffer decides whether
        // anything was heard.
        return drain();
    }

private:
    bool reconnect(std::chrono::milliseconds timeout)
    {
        const auto now = std::chrono::steady_clock::now();
        // Sleeping for the timeout keeps a caller that loops on wait() from spinning while the
        // server is down. After a try at 0 ms, a wait of 200 ms that begins at 100 ms sleeps until
        // 300 ms without trying again.
        if (m_lastTry && now - *m_lastTry < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        m_lastTry = now;
        m_connection = connectTo(m_uri);
        // A connection that cannot LISTEN would stay silent for good, so it counts as failed and
        // is dropped like one that was not made.
        if (PQstatus(m_connection.get()) == CONNECTION_OK) {
            const QByteArray listen = QByteArray("LISTEN ") + kWorkingSetChannel;
            const Result result(PQexec(m_connection.get(), listen.constData()));
            if (PQresultStatus(result.get()) == PGRES_COMMAND_OK)
                return true;
        }
        m_connection.reset();
        return false;
    }

    // Takes what libpq has already read and does not wait for the socket. Several notifications
    // collapse into one answer, since they say that something changed and not what.
    bool drain()
    {
        bool heard = false;
        while (PGnotify *notice = PQnotifies(m_connection.get())) {
            heard = true;
            PQfreemem(notice);
        }
        return heard;
    }

    QByteArray m_uri;
    Connection m_connection;
    std::optional<std::chrono::steady_clock::time_point> m_lastTry;
};

} // namespace

// The state behind a PgPool and the helpers its methods are built from. Helpers answer false or an
// empty optional on failure, with the reason left in error and problem. A libpq connection serves
// one thread at a time and nothing here takes a lock, so calls on one pool must not overlap.
class PgPool::Impl {
public:
    Connection connection;
    QByteArray uri;
    Options options;
    PoolError error;
    PoolProblem problem = PoolProblem::None;
    // Starts at 0, so the first recordChecks() after opening prunes the log; after that at least
    // an hour has to pass on the caller's clock.
    qint64 lastPruneMs = 0;
    // The pool keeps target sites (a reader may read an older schema as it is).
    bool hasTargets = true;
    // Set at opening, after a reconnection and when a batch comes back short; join() clears it
    // once the missing rows are in.
    bool fillNeeded = true;
    bool joined = false;
    // Tells this connection's leases from every other checker's.
    QByteArray leaseToken;
    // Time of the last renewal; 0 makes the next renewLeases() due at once.
    qint64 lastRenewMs = 0;

    bool connect()
    {
        connection = connectTo(uri);
        if (PQstatus(connection.get()) != CONNECTION_OK) {
            problem = PoolProblem::Unreachable;
            error = poolError(PoolErrorCode::ServerUnreachable, serverMessage());
            return false;
        }
        // Makes the server itself refuse writes in this session. It is a session setting, so
        // ensureConnected() has to send it again after a reset.
        if (options.access == PoolAccess::ReadOnly
            && !simple("SET default_transaction_read_only = on"))
            return false;
        // Notices would otherwise reach libpq's default handler, which prints them to standard
        // error.
        return simple("SET client_min_messages = warning");
    }

    QString serverMessage() const { return oneLine(PQerrorMessage(connection.get())); }

    // A connection the server dropped (a restart) is made again, its statements prepared again;
    // what was in flight is lost, and the call that met the loss failed.
    bool ensureConnected()
    {
        // PQstatus tells what libpq has noticed so far and asks the server nothing, so a drop
        // comes to light in the statement that hits it, and the call after that one repairs it.
        if (connection && PQstatus(connection.get()) == CONNECTION_OK)
            return true;
        if (!connection)
            return connect() && prepareAll();
        // Connects again with the same parameters but as a new session: settings, prepared
        // statements and session advisory locks are gone. The first two are restored below; the
        // sources lock is not taken again.
        PQreset(connection.get());
        if (PQstatus(connection.get()) != CONNECTION_OK) {
            problem = PoolProblem::Unreachable;
            error = poolError(PoolErrorCode::ServerUnreachable, serverMessage());
            return false;
        }
        // The server may have come back with other contents, so the vantage is registered and
        // filled again; both statements leave existing rows alone.
        joined = false;
        fillNeeded = true;
        return (options.access == PoolAccess::ReadWrite
                   || simple("SET default_transaction_read_only = on"))
            && simple("SET client_min_messages = warning") && prepareAll();
    }

    void clearError()
    {
        error = PoolError {};
        problem = PoolProblem::None;
    }

    // Notes why the statement failed and returns false.
    bool fail(const PGresult *result)
    {
        // A failure on the client's side, such as a broken socket, has no SQLSTATE, and there may
        // be no result at all. The code is then empty and the text comes from the connection.
        const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const QByteArray code = state ? QByteArray(state) : QByteArray();
        const QString why = result && PQresultErrorMessage(result)[0]
            ? oneLine(PQresultErrorMessage(result))
            : serverMessage();
        // The state of the connection goes first, because once it is broken the code of the
        // statement no longer matters. Class 08 is a connection exception and 57P covers a server
        // that is shutting down or starting; 57014, a cancelled statement, shares just the "57"
        // and has its own branch.
        if (PQstatus(connection.get()) != CONNECTION_OK || code.startsWith("08")
            || code.startsWith("57P")) {
            problem = PoolProblem::Unreachable;
            error = poolError(PoolErrorCode::ConnectionLost, why);
        } else if (code == "53100") {
            problem = PoolProblem::Full;
            error = poolError(PoolErrorCode::ServerDiskFull, why);
        } else if (code == "40001" || code == "40P01" || code == "55P03") {
            // Serialization failure, deadlock and lock not available: all three pass by
            // themselves, so the caller may try again later.
            problem = PoolProblem::Busy;
            error = poolError(PoolErrorCode::ServerBusy, why);
        } else if (code == "25006") {
            problem = PoolProblem::ReadOnly;
            error = poolError(PoolErrorCode::ServerReadOnly, why);
        } else if (code == "57014") {
            problem = PoolProblem::Other;
            error = poolError(PoolErrorCode::StatementTimeout, why);
        } else {
            // Class 42 covers unknown tables and columns. The statements are fixed text, so such
            // an error points at the schema and not at the input.
            problem = code.startsWith("42") ? PoolProblem::Damaged : PoolProblem::Other;
            error = poolError(PoolErrorCode::ServerError, why);
        }
        return false;
    }

    // Accepts success with or without rows. A null result has the status of a fatal error in
    // libpq, so it ends up in fail() like a refused statement.
    bool ok(const Result &result)
    {
        const ExecStatusType status = PQresultStatus(result.get());
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || fail(result.get());
    }

    // Statements without parameters: the schema, transactions, settings.
    bool simple(const char *sql)
    {
        // PQexec accepts several statements in one string, which the schema and migration texts
        // need; the parameterised calls take one at a time. It stops at the first failure, and the
        // result tells of that one.
        const Result result(PQexec(connection.get(), sql));
        return ok(result);
    }

    // Needs prepareAll() to have run in the current session. The trailing 0 asks for results as
    // text, which is what integerAt() and textAt() parse.
    Result run(const Prepared &statement, const Params &params = {})
    {
        const std::vector<const char *> values = params.pointers();
        return Result(PQexecPrepared(
            connection.get(), statement.name, params.count(), values.data(), nullptr, nullptr, 0));
    }

    // A write of one statement, its own transaction, that lost a deadlock or a serialization
    // race wrote nothing: it is run again, a few times.
    Result runWrite(const Prepared &statement, const Params &params)
    {
        // The third lost race is handed back as it is, and ok() then reports it as Busy. This
        // suits statements outside an explicit transaction: inside one, an error aborts the whole
        // transaction and a repeat could not succeed.
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            Result result = run(statement, params);
            const char *state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            const bool lostRace
                = state && (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0);
            if (!lostRace || attempt == kAttempts)
                return result;
        }
    }

    // For statements used before the prepared ones exist, such as the version query, and for the
    // rare copy between pools. Parameter types are left to the server to infer.
    Result runSql(const char *sql, const Params &params = {})
    {
        const std::vector<const char *> values = params.pointers();
        return Result(PQexecParams(
            connection.get(), sql, params.count(), nullptr, values.data(), nullptr, nullptr, 0));
    }

    // Every statement is prepared at the opening, so that a schema that lost a table or a
    // column is refused there rather than half-way through a round.
    bool prepareAll()
    {
        const auto prepare = [this](std::span<const Prepared> statements) {
            for (const Prepared &statement : statements) {
                const Result result(
                    PQprepare(connection.get(), statement.name, statement.sql, 0, nullptr));
                if (!ok(result)) {
                    // A connection lost while preparing says nothing about the schema, so that
                    // error is kept; other refusals are reported as a damaged pool.
                    if (problem != PoolProblem::Unreachable) {
                        problem = PoolProblem::Damaged;
                        error = poolError(PoolErrorCode::ServerDamaged, serverMessage());
                    }
                    return false;
                }
            }
            return true;
        };
        // Decided by hasTargets, which open() must therefore set before it calls this; later calls
        // run the name "entries" whichever text was prepared.
        const Prepared listing[] = { hasTargets ? kEntries : kEntriesWithoutTargets };
        // Besides sparing a reader statements it may not use, skipping the write ones is what lets
        // it open an older schema: kLease and kRecord name target columns that version 1 lacks.
        return prepare(kReadStatements) && prepare(listing)
            && (options.access == PoolAccess::ReadOnly || prepare(kWriteStatements));
    }

    std::optional<qint64> integerOf(const char *sql, const Params &params = {})
    {
        const Result result = runSql(sql, params);
        if (!ok(result))
            return std::nullopt;
        // A missing row and NULL both give 0, so max(version) over an empty korvel_pool reads as
        // no pool. The advisory lock call returns no number and reads as 0 too; its caller checks
        // just that there is a value.
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0))
            return 0;
        return integerAt(result.get(), 0, 0);
    }

    // 0 for a database without a pool; nothing on failure.
    std::optional<qint64> schemaVersion()
    {
        // Looks the table up in the catalog first, because selecting from a missing table is an
        // error, and inside createOrMigrate() that would abort the transaction.
        const std::optional<qint64> marked
            = integerOf("SELECT count(*) FROM pg_catalog.pg_tables "
                        "WHERE schemaname = current_schema() AND tablename = 'korvel_pool'");
        if (!marked || *marked == 0)
            return marked;
        return integerOf("SELECT max(version) FROM korvel_pool");
    }

    // Counts relations of several kinds, indexes and sequences included, and the pool's own when
    // there is one. The number therefore tells something about foreign content only if
    // schemaVersion() gave 0.
    std::optional<qint64> otherObjects()
    {
        return integerOf("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace "
                         "n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()");
    }

    bool abandon()
    {
        // The rollback can fail as well, for example on a lost connection, and would then replace
        // the reason the transaction was given up. Returning false lets callers write "return
        // abandon()".
        const PoolError why = error;
        const PoolProblem was = problem;
        simple("ROLLBACK");
        error = why;
        problem = was;
        return false;
    }

    // In one transaction, under a lock that every program of the pool takes for it: the schema
    // made in an empty database, an older one migrated. A database that holds anything else, or
    // a newer pool, is left as it is.
    bool createOrMigrate()
    {
        if (!simple("BEGIN"))
            return false;
        // Tied to the transaction, so commit or rollback releases it and no path below has to
        // unlock.
        if (!integerOf("SELECT pg_advisory_xact_lock($1)", Params().add(kSchemaLock)))
            return abandon();
        // Read again under the lock, because another program may have acted since open() looked.
        // If two find an empty database, the second waits here, then sees the finished version and
        // commits without a change.
        const std::optional<qint64> version = schemaVersion();
        const std::optional<qint64> objects = otherObjects();
        if (!version || !objects)
            return abandon();
        if (*version == 0) {
            if (*objects > 0) {
                problem = PoolProblem::Damaged;
                error = poolError(PoolErrorCode::ForeignTables);
                // Tells the caller that the foreign database was not altered; the check comes
                // before the first CREATE.
                error.untouched = true;
                return abandon();
            }
            if (!simple(kSchemaVersion1))
                return abandon();
        }
        if (*version > PgPool::kSchemaVersion)
            return abandon();
        // Applies to version 1 and also to a pool created just above, which goes from 0 through 1
        // to 2. New databases and migrated ones thus end up with the same tables.
        if (*version < 2 && !simple(kMigration2))
            return abandon();
        return simple("COMMIT") || abandon();
    }

    // The place's row, added when new; 0 for no place (NULL).
    std::optional<qint64> placeId(const Location &location)
    {
        if (location.isEmpty())
            return 0;
        // The separator keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would
        // share a key and so a row id.
        const QString key = location.country + u'\x1f' + location.province + u'\x1f' + location.city
            + u'\x1f' + location.isp;
        if (const auto found = m_placeIds.constFind(key); found != m_placeIds.cend())
            return *found;
        const Result result = run(kPlace,
            Params()
                .add(location.country)
                .add(location.province)
                .add(location.city)
                .add(location.isp));
        if (!ok(result) || PQntuples(result.get()) != 1)
            return std::nullopt;
        const qint64 id = integerAt(result.get(), 0, 0);
        // Filling both directions spares place() a query for a place this program has just
        // written. The ids can be cached without an expiry because no statement here deletes a
        // place.
        m_placeIds.insert(key, id);
        m_places.insert(id, location);
        return id;
    }

    Location place(qint64 id)
    {
        if (id == 0)
            return {};
        // One unknown id loads the whole table, so a long listing costs a single query instead of
        // one per row. It also picks up places that other programs have added since. If the id is
        // still unknown, or the query fails, the location comes back empty.
        if (!m_places.contains(id)) {
            const Result result = run(kAllPlaces);
            if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
                for (int row = 0; row < PQntuples(result.get()); ++row)
                    m_places.insert(integerAt(result.get(), row, 0),
                        { textAt(result.get(), row, 1), textAt(result.get(), row, 2),
                            textAt(result.get(), row, 3), textAt(result.get(), row, 4) });
            }
        }
        return m_places.value(id);
    }

    // A row of KORVEL_PROXY_COLUMNS.
    PoolEntry entryOf(const PGresult *r, int row)
    {
        PoolEntry entry;
        entry.id = integerAt(r, row, 0);
        entry.record = ProxyRecord(textAt(r, row, 1), textAt(r, row, 2));
        ProxyDeclaration declaration;
        declaration.scheme = textAt(r, row, 3);
        const QString user = textAt(r, row, 4);
        const QString password = textAt(r, row, 5);
        // The columns hold empty strings for no login, so a login is made when at least one part
        // has text; one with both parts empty reads back as none.
        if (!user.isEmpty() || !password.isEmpty())
            declaration.login = ProxyLogin { user, password };
        // The column is a plain integer, so a value outside the enum is pulled to the nearest end
        // before the cast: -1 becomes 0, and one past LoginLast becomes LoginLast.
        declaration.form
            = LineForm(std::clamp(int(integerAt(r, row, 6)), 0, int(LineForm::LoginLast)));
        declaration.bracketed = integerAt(r, row, 7) != 0;
        entry.record.setDeclaration(std::move(declaration));
        entry.firstSeenMs = integerAt(r, row, 8);
        entry.lastSeenMs = integerAt(r, row, 9);
        entry.lastCheckedMs = integerAt(r, row, 10);
        entry.checks = int(integerAt(r, row, 11));
        entry.consecutiveFailures = int(integerAt(r, row, 12));
        CheckResult result;
        result.status
            = CheckStatus(std::clamp(int(integerAt(r, row, 13)), 0, int(kLastCheckStatus)));
        result.delayMs = optionalAt(r, row, 14);
        result.responseMs = optionalAt(r, row, 15);
        result.protocols = ProtocolSet::fromBits(quint8(integerAt(r, row, 16)));
        // Columns 17 to 20, in the order of protocolMs; http_status follows at 21, so a further
        // protocol would move the columns after it.
        for (int p = 0; p < kProtocolCount; ++p)
            result.protocolMs[size_t(p)] = optionalAt(r, row, 17 + p);
        result.httpStatus = int(integerAt(r, row, 21));
        result.anonymity
            = Anonymity(std::clamp(int(integerAt(r, row, 22)), 0, int(Anonymity::Elite)));
        result.exitIp = textAt(r, row, 23);
        result.location = place(integerAt(r, row, 24));
        result.exitLocation = place(integerAt(r, row, 25));
        result.targets = targetsAt(r, row, 26);
        // A proxy that was not checked yet keeps its record without a result, although the row has
        // default values in the result columns.
        if (result.status != CheckStatus::NotChecked)
            entry.record.setResult(std::move(result));
        return entry;
    }

    // A result from column first on, in the order of kDumpChecks.
    CheckResult resultAt(const PGresult *r, int row, int first)
    {
        // With first at 3, the status is column 3, the four protocol times are 7 to 10, and the
        // targets are column 16. Unlike entryOf(), it returns the result whatever its status.
        CheckResult result;
        result.status
            = CheckStatus(std::clamp(int(integerAt(r, row, first)), 0, int(kLastCheckStatus)));
        result.delayMs = optionalAt(r, row, first + 1);
        result.responseMs = optionalAt(r, row, first + 2);
        result.protocols = ProtocolSet::fromBits(quint8(integerAt(r, row, first + 3)));
        for (int p = 0; p < kProtocolCount; ++p)
            result.protocolMs[size_t(p)] = optionalAt(r, row, first + 4 + p);
        result.httpStatus = int(integerAt(r, row, first + 8));
        result.anonymity
            = Anonymity(std::clamp(int(integerAt(r, row, first + 9)), 0, int(Anonymity::Elite)));
        result.exitIp = textAt(r, row, first + 10);
        result.location = place(integerAt(r, row, first + 11));
        result.exitLocation = place(integerAt(r, row, first + 12));
        result.targets = targetsAt(r, row, first + 13);
        return result;
    }

    // Rows of JSON into one of the load statements, a chunk at a time.
    bool loadRows(const char *sql, const QJsonArray &rows)
    {
        // Runs in the caller's transaction: when a later chunk fails, the earlier ones are still
        // pending and load() rolls them back. No rows means no statement and success.
        for (qsizetype start = 0; start < rows.size(); start += kLoadChunk) {
            QJsonArray chunk;
            for (qsizetype i = start; i < std::min(rows.size(), start + kLoadChunk); ++i)
                chunk.append(rows[i]);
            if (!ok(runSql(sql, Params().add(QJsonDocument(chunk).toJson(QJsonDocument::Compact)))))
                return false;
        }
        return true;
    }

    // An empty vector means that nothing matched, an empty optional that the query failed and the
    // error is noted.
    std::optional<std::vector<PoolEntry>> entriesOf(const Result &result)
    {
        if (!ok(result))
            return std::nullopt;
        std::vector<PoolEntry> all;
        const int rows = PQntuples(result.get());
        all.reserve(size_t(rows));
        for (int row = 0; row < rows; ++row)
            all.push_back(entryOf(result.get(), row));
        return all;
    }

    // The checker's vantage gets a row for every proxy once a round, when its leases run dry.
    bool join()
    {
        // The vantage's own row goes in before the rows that refer to it. kAdd gives new proxies a
        // row for every vantage it knows, so the fill is for proxies that came before this vantage
        // or through load(), which writes no vantage rows.
        if (!joined) {
            if (!ok(run(kJoin, Params().add(options.vantage))))
                return false;
            joined = true;
        }
        if (fillNeeded && !ok(run(kFill, Params().add(options.vantage))))
            return false;
        // Reached after success alone, so a failed fill is tried again at the next batch.
        fillNeeded = false;
        return true;
    }

private:
    // The two maps are kept across a reconnection. This one is filled by placeId() alone, m_places
    // also by place(), so an id known there may be missing here; the next placeId() then asks the
    // server.
    QHash<QString, qint64> m_placeIds;
    QHash<qint64, Location> m_places;
};

PgPool::PgPool(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }

// Defined here, where Impl is a complete type, as destroying a unique_ptr to it requires.
PgPool::~PgPool() = default;

// Returns null when the database cannot be used and, if error is given, stores the reason there.
// The order matters: version first, then creation or migration, then the statements, which need
// the finished tables.
std::unique_ptr<PgPool> PgPool::open(const QString &uri, PoolError *error, const Options &options)
{
    auto impl = std::make_unique<Impl>();
    impl->uri = uri.toUtf8();
    impl->options = options;
    if (impl->options.vantage.isEmpty())
        impl->options.vantage = defaultVantage();
    // A random number in base 36 and the process id, such as "k3f9-4711". It is made once per
    // opening, so it outlives a reconnection and the leases taken before can still be renewed.
    impl->leaseToken = QByteArray::number(QRandomGenerator::system()->generate64(), 36) + '-'
        + QByteArray::number(::getpid());
    // Refers to impl, so it is of use until impl is moved into the PgPool at the end.
    const auto refuse = [error, &impl]() {
        if (error)
            *error = impl->error;
        return nullptr;
    };
    if (!impl->connect())
        return refuse();
    std::optional<qint64> version = impl->schemaVersion();
    if (!version)
        return refuse();
    if (*version < kSchemaVersion) {
        if (options.access == PoolAccess::ReadOnly && *version > 0) {
            // A reader changes nothing: an older pool is read as it is.
            impl->hasTargets = false;
        } else if (options.access == PoolAccess::ReadOnly) {
            // A reader cannot create a pool, so version 0 is an error for it; the count just
            // decides whether the database is called foreign or empty.
            const std::optional<qint64> objects = impl->otherObjects();
            if (!objects)
                return refuse();
            impl->problem = PoolProblem::Damaged;
            impl->error = poolError(
                *objects > 0 ? PoolErrorCode::ForeignTables : PoolErrorCode::EmptyDatabase);
            return refuse();
        } else {
            if (!impl->createOrMigrate())
                return refuse();
            // Asked of the database again instead of assumed, so that the comparison below judges
            // what is stored now.
            version = impl->schemaVersion();
            if (!version)
                return refuse();
        }
    }
    if (*version > kSchemaVersion) {
        impl->problem = PoolProblem::Damaged;
        impl->error = newerFormat(*version, kSchemaVersion);
        return refuse();
    }
    if (!impl->prepareAll())
        return refuse();
    impl->clearError();
    return std::unique_ptr<PgPool>(new PgPool(std::move(impl)));
}

std::optional<PoolStore::AddCounts> PgPool::addProxies(
    const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.ensureConnected())
        return std::nullopt;
    // The position n starts at 0 and steers kAdd: of equal proxies in the list the first one wins,
    // and new ones get their ids in this order.
    QJsonArray batch;
    for (const ProxyRecord &row : rows) {
        const ProxyDeclaration &declared = row.declaration();
        // No login is stored as two empty strings, because the unique constraint would treat NULLs
        // as different and let the same proxy in twice.
        const ProxyLogin login = declared.login.value_or(ProxyLogin {});
        batch.append(QJsonObject { { u"n"_s, int(batch.size()) }, { u"address"_s, row.address },
            { u"port"_s, row.port }, { u"scheme"_s, declared.scheme }, { u"usr"_s, login.user },
            { u"password"_s, login.password }, { u"form"_s, int(declared.form) },
            { u"bracketed"_s, int(declared.bracketed) } });
    }
    const Result result = d.runWrite(kAdd,
        Params().add(QJsonDocument(batch).toJson(QJsonDocument::Compact)).add(source).add(nowMs));
    if (!d.ok(result))
        return std::nullopt;
    AddCounts counts;
    counts.added = int(integerAt(result.get(), 0, 0));
    // Whatever was not inserted counts as known, repeats within the list included: of 10 rows with
    // 7 different proxies, 4 of them new, 4 are added and 6 known.
    counts.known = int(rows.size()) - counts.added;
    return counts;
}

// Leases up to limit proxies for this vantage, the longest unchecked first, so one that was never
// checked, with last_checked 0, leads. With now at 1,000,000 and a lease of 60,000 ms they are
// withheld from other checkers of the vantage until 1,060,000, unless recorded sooner. An empty
// answer means nothing due or a failure; lastError() tells which.
std::vector<PoolEntry> PgPool::dueForCheck(qint64 nowMs, int limit)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.ensureConnected() || !d.join())
        return {};
    // The order of the parameters is that of $1 to $5 in kLease. PostgreSQL rejects a negative
    // LIMIT, so limit is raised to 0.
    const Result result = d.run(kLease,
        Params()
            .add(d.options.vantage)
            .add(nowMs)
            .add(qint64(std::max(0, limit)))
            .add(nowMs + qint64(d.options.lease.count()))
            .add(d.leaseToken));
    std::optional<std::vector<PoolEntry>> due = d.entriesOf(result);
    if (!due)
        return {};
    // A short batch ends the round: the next one looks for proxies this vantage lacks.
    if (int(due->size()) < limit)
        d.fillNeeded = true;
    return std::move(*due);
}

// Stores a batch as one statement, so it is recorded whole or not at all, and clears the leases of
// its proxies for this vantage.
bool PgPool::recordChecks(const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.ensureConnected())
        return false;
    QJsonArray batch;
    for (const auto &[proxy, result] : results) {
        // Places are resolved before the batch is sent, one query for each not yet cached. If one
        // fails nothing of the batch is stored, though places added so far remain.
        const std::optional<qint64> place = d.placeId(result.location);
        const std::optional<qint64> exitPlace = d.placeId(result.exitLocation);
        if (!place || !exitPlace)
            return false;
        const auto placeValue = [](qint64 id) { return id ? QJsonValue(id) : QJsonValue(); };
        batch.append(QJsonObject { { u"proxy"_s, proxy }, { u"ok"_s, isWorking(result.status) },
            { u"status"_s, int(result.status) }, { u"delay_ms"_s, jsonOf(result.delayMs) },
            { u"response_ms"_s, jsonOf(result.responseMs) },
            { u"protocols"_s, int(result.protocols.bits()) },
            { u"http_ms"_s, jsonOf(result.protocolMs[0]) },
            { u"https_ms"_s, jsonOf(result.protocolMs[1]) },
            { u"socks4_ms"_s, jsonOf(result.protocolMs[2]) },
            { u"socks5_ms"_s, jsonOf(result.protocolMs[3]) },
            { u"http_status"_s, result.httpStatus }, { u"anonymity"_s, int(result.anonymity) },
            { u"exit_ip"_s, result.exitIp }, { u"place"_s, placeValue(*place) },
            { u"exit_place"_s, placeValue(*exitPlace) },
            { u"targets"_s, targetsJson(result.targets) } });
    }
    // Parameters in the order $1 to $7 of kRecord. A factor below 1 is raised to 1, as 0 would
    // make proxies due again at the moment they were checked.
    const Result result = d.runWrite(kRecord,
        Params()
            .add(QJsonDocument(batch).toJson(QJsonDocument::Compact))
            .add(nowMs)
            .add(qint64(d.options.backOff.base.count()))
            .add(qint64(std::max(1, d.options.backOff.maxFactor)))
            .add(d.options.vantage)
            .add(qint64(CheckStatus::Works))
            .add(QString::fromLatin1(kWorkingSetChannel)));
    if (!d.ok(result))
        return false;
    // The results are committed by now, so a failed prune does not turn the answer into false.
    // lastPruneMs moves only on success, and the next batch tries again.
    if (nowMs - d.lastPruneMs >= kHourMs)
        pruneChecks(nowMs);
    return true;
}

// The empty vantage selects the results of the proxy table itself, which hold the latest check
// from whichever vantage made it.
std::vector<PoolEntry> PgPool::entries(const PoolQuery &query, qint64 nowMs)
{
    return entriesFrom(QString(), query, nowMs);
}

std::vector<PoolEntry> PgPool::entriesFrom(
    const QString &vantage, const PoolQuery &query, qint64 nowMs)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.ensureConnected())
        return {};
    // Absent conditions are sent as the values that switch them off in the SQL. For anonymity that
    // is -1, since 0 is a level of its own.
    const Result listed = d.run(kEntries,
        Params()
            .add(query.protocol ? qint64(ProtocolSet { *query.protocol }.bits()) : 0)
            .add(query.anonymity ? qint64(*query.anonymity) : -1)
            .add(qint64(query.workingOnly))
            .add(qint64(CheckStatus::Works))
            .add(vantage)
            .add(query.reached));
    std::optional<std::vector<PoolEntry>> chosen = d.entriesOf(listed);
    if (!chosen)
        return {};
    const Result checks = d.run(kFigures, Params().add(nowMs - kWeekMs).add(vantage));
    if (!d.ok(checks))
        return {};
    // Built in one pass over rows sorted by proxy: ids 3, 3, 7 give two elements, the first with
    // two checks. The result is in id order, like the entries it is passed along with.
    std::vector<std::pair<qint64, Figures>> figures;
    const PGresult *r = checks.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        const qint64 proxy = integerAt(r, row, 0);
        if (figures.empty() || figures.back().first != proxy)
            figures.emplace_back(proxy, Figures {});
        // Checks are handed over by their age, not their timestamp, so a check made an hour ago
        // goes in as 3,600,000.
        figures.back().second.add(nowMs - integerAt(r, row, 1),
            isWorking(CheckStatus(integerAt(r, row, 2))), optionalAt(r, row, 3));
    }
    pool_figures::finishEntries(*chosen, figures, query);
    return std::move(*chosen);
}

// In the order the sources were first seen. An empty list can also mean a failure, which
// lastError() shows.
std::vector<PoolStore::Source> PgPool::sources()
{
    Impl &d = *m_impl;
    d.clearError();
    std::vector<Source> all;
    if (!d.ensureConnected())
        return all;
    const Result result = d.run(kSources);
    if (!d.ok(result))
        return all;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        all.push_back({ textAt(result.get(), row, 0), integerAt(result.get(), row, 1) });
    return all;
}

// An unknown source gives an empty list without an error; a failed query gives an empty list with
// one.
std::vector<qint64> PgPool::proxiesOf(const QString &source)
{
    Impl &d = *m_impl;
    d.clearError();
    std::vector<qint64> ids;
    if (!d.ensureConnected())
        return ids;
    const Result result = d.run(kProxiesOf, Params().add(source));
    if (!d.ok(result))
        return ids;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        ids.push_back(integerAt(result.get(), row, 0));
    return ids;
}

// Removes checks a week old or older and returns how many went. It leaves lastError() as it was on
// success, unlike the calls that begin with clearError().
std::optional<qint64> PgPool::pruneChecks(qint64 nowMs)
{
    Impl &d = *m_impl;
    if (!d.ensureConnected())
        return std::nullopt;
    const Result result = d.run(kPrune, Params().add(nowMs - kWeekMs));
    if (!d.ok(result))
        return std::nullopt;
    d.lastPruneMs = nowMs;
    // libpq reports the number of deleted rows as text.
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

std::optional<PoolDump> PgPool::dump()
{
    Impl &d = *m_impl;
    d.clearError();
    // Repeatable read gives the four queries one snapshot, so that no listing or check refers to a
    // proxy that was added after the proxies were read.
    if (!d.ensureConnected() || !d.simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
        return std::nullopt;
    PoolDump content;
    const Result proxies = d.runSql(d.hasTargets ? kDumpProxies : kDumpProxiesWithoutTargets);
    const Result listings = d.runSql(kDumpListings);
    const Result checks = d.runSql(d.hasTargets ? kDumpChecks : kDumpChecksWithoutTargets);
    const Result sources = d.run(kSources);
    // Checked in the order they were run. After a first failure the server rejects the rest of the
    // transaction, and the short circuit makes sure that the original error is noted and not one
    // of those follow-ups.
    if (!d.ok(proxies) || !d.ok(listings) || !d.ok(checks) || !d.ok(sources)) {
        d.abandon();
        return std::nullopt;
    }
    // The rows are already in the client's memory, so the transaction can end before they are
    // converted. Conversion may still query the place table through place().
    d.simple("COMMIT");
    // Column 27 is next_check, which the dump appends after the columns entryOf() reads.
    for (int row = 0; row < PQntuples(proxies.get()); ++row)
        content.proxies.push_back(
            { d.entryOf(proxies.get(), row), integerAt(proxies.get(), row, 27) });
    for (int row = 0; row < PQntuples(sources.get()); ++row)
        content.sources.emplace_back(
            textAt(sources.get(), row, 0), integerAt(sources.get(), row, 1));
    for (int row = 0; row < PQntuples(listings.get()); ++row)
        content.listings.emplace_back(
            textAt(listings.get(), row, 0), integerAt(listings.get(), row, 1));
    for (int row = 0; row < PQntuples(checks.get()); ++row)
        content.checks.push_back({ integerAt(checks.get(), row, 0), integerAt(checks.get(), row, 1),
            textAt(checks.get(), row, 2), d.resultAt(checks.get(), row, 3) });
    return content;
}

// Copies a dump into a pool that holds no proxies, keeping the proxies' ids. The JSON is built
// first, so that the transaction covers just the inserts, and a failure in it leaves the pool as
// it was.
bool PgPool::load(const PoolDump &content)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.ensureConnected())
        return false;
    // Places are made first, outside the transaction: one left over from a failed copy is
    // harmless, and the cache of their ids stays true.
    QJsonArray proxies, checks, listings;
    for (const PoolDump::Proxy &proxy : content.proxies) {
        const PoolEntry &entry = proxy.entry;
        const CheckResult &result = entry.record.result();
        const std::optional<qint64> place = d.placeId(result.location);
        const std::optional<qint64> exitPlace = d.placeId(result.exitLocation);
        if (!place || !exitPlace)
            return false;
        const ProxyDeclaration &declared = entry.record.declaration();
        const ProxyLogin login = declared.login.value_or(ProxyLogin {});
        // The keys are the column names in kLoadProxies; addResult() adds the fields of the result
        // to the same object.
        QJsonObject row { { u"id"_s, entry.id }, { u"address"_s, entry.record.address },
            { u"port"_s, entry.record.port }, { u"scheme"_s, declared.scheme },
            { u"usr"_s, login.user }, { u"password"_s, login.password },
            { u"form"_s, int(declared.form) }, { u"bracketed"_s, int(declared.bracketed) },
            { u"first_seen"_s, entry.firstSeenMs }, { u"last_seen"_s, entry.lastSeenMs },
            { u"last_checked"_s, entry.lastCheckedMs }, { u"checks"_s, entry.checks },
            { u"failures"_s, entry.consecutiveFailures }, { u"next_check"_s, proxy.nextCheckMs } };
        addResult(row, result, *place, *exitPlace);
        proxies.append(row);
    }
    for (const PoolCheck &check : content.checks) {
        const std::optional<qint64> place = d.placeId(check.result.location);
        const std::optional<qint64> exitPlace = d.placeId(check.result.exitLocation);
        if (!place || !exitPlace)
            return false;
        QJsonObject row { { u"proxy"_s, check.proxy }, { u"at"_s, check.atMs },
            { u"vantage"_s, check.vantage } };
        addResult(row, check.result, *place, *exitPlace);
        checks.append(row);
    }
    for (const auto &[location, proxy] : content.listings)
        listings.append(QJsonObject { { u"location"_s, location }, { u"proxy"_s, proxy } });
    if (!d.simple("BEGIN"))
        return false;
    // Proxies keep their ids, so rows already present could clash with the copied ones; the count
    // is taken inside the transaction that does the inserts.
    const std::optional<qint64> held = d.integerOf("SELECT count(*) FROM proxy");
    if (!held)
        return d.abandon();
    if (*held > 0) {
        d.error = poolError(PoolErrorCode::TargetNotEmpty);
        d.problem = PoolProblem::Other;
        return d.abandon();
    }
    // Sources go before the listings, which find their new ids by location.
    for (const auto &[location, fetched] : content.sources) {
        if (!d.ok(d.runSql("INSERT INTO source (location, last_fetched) VALUES ($1, $2)",
                Params().add(location).add(fetched))))
            return d.abandon();
    }
    // Proxies come first because listings and checks refer to them. The sequence is then set to
    // the highest copied id, so after 840 the next new proxy gets 841. GREATEST ignores NULL, so
    // an empty dump sets it to 1, the lowest value the sequence accepts.
    if (!d.loadRows(kLoadProxies, proxies) || !d.loadRows(kLoadListings, listings)
        || !d.loadRows(kLoadChecks, checks)
        || !d.ok(d.runSql("SELECT setval(pg_get_serial_sequence('proxy', 'id'), "
                          "GREATEST((SELECT max(id) FROM proxy), 1))")))
        return d.abandon();
    return d.simple("COMMIT") || d.abandon();
}

PoolError PgPool::lastError() const
{
    return m_impl->error;
}

PoolProblem PgPool::lastProblem() const
{
    return m_impl->problem;
}

bool PgPool::isReadOnly() const
{
    return m_impl->options.access == PoolAccess::ReadOnly;
}

int PgPool::leaseBatch() const
{
    return m_impl->options.leaseBatch;
}

// Extends the leases this pool still holds, and is meant to be called often: it returns at once
// until a third of the lease time has passed. A broken connection is left for the next call that
// goes through ensureConnected().
void PgPool::renewLeases(qint64 nowMs)
{
    Impl &d = *m_impl;
    const qint64 lease = qint64(d.options.lease.count());
    // Timed from the last renewal, not the last lease: a checker holds several batches' leases
    // at once, and the oldest must not run out while newer ones are taken.
    if (nowMs - d.lastRenewMs < lease / 3 || PQstatus(d.connection.get()) != CONNECTION_OK)
        return;
    // With a lease of 90 seconds a renewal goes out at most every 30, which leaves room for a late
    // one before the leases end. A failed renewal resets the time to 0, so the next call tries
    // again without waiting.
    d.lastRenewMs = nowMs;
    if (!d.ok(d.run(kRenew, Params().add(d.options.vantage).add(d.leaseToken).add(nowMs + lease))))
        d.lastRenewMs = 0;
}

// Waits until no other program holds the lock, and then keeps it across further calls on this
// connection until unlockSources().
bool PgPool::lockSources()
{
    Impl &d = *m_impl;
    d.clearError();
    return d.ensureConnected() && d.ok(d.run(kLockSources, Params().add(kSourcesLock)));
}

void PgPool::unlockSources()
{
    Impl &d = *m_impl;
    // With the connection gone there is nothing to unlock: the server drops a session's advisory
    // locks when the session ends.
    if (PQstatus(d.connection.get()) == CONNECTION_OK)
        d.run(kUnlockSources, Params().add(kSourcesLock));
}

QStringList PgPool::vantages()
{
    Impl &d = *m_impl;
    d.clearError();
    QStringList names;
    if (!d.ensureConnected())
        return names;
    const Result result = d.run(kVantages);
    if (!d.ok(result))
        return names;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        names.append(textAt(result.get(), row, 0));
    return names;
}

// Opens its own connection from a copy of the URI, so waiting does not block this pool's
// statements and the returned object may outlive the pool.
std::unique_ptr<PoolChanges> PgPool::changes()
{
    return std::make_unique<PgChanges>(m_impl->uri);
}

// The name in use, which is the host's name when the options gave none.
QString PgPool::vantage() const
{
    return m_impl->options.vantage;
}

} // namespace korvel
