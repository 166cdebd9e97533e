/*
 * Opens a pool file through a read-only SQLite connection and turns its tables into a snapshot in
 * memory, or lists one proxy's recent checks. Opening checks the application id and the schema
 * version before a reader is handed out. A snapshot is read inside one transaction: places first,
 * then proxies, which refer to them, then the check log, whose figures are merged into the proxies
 * by id, then sources and totals. Rows come through prepared statements that finalize themselves,
 * and a failing step leaves its reason in the shared error field, which the caller reads through
 * lastError().
 */
#include "pool/pool_queries.h"

#include "pool/pool_history.h"

#include <QFile>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>

namespace korvel {

namespace {

constexpr int kApplicationId = 0x4b52564c;
// How long SQLite keeps retrying on a locked file before a call gives up with SQLITE_BUSY: ten
// seconds.
constexpr int kBusyTimeoutMs = 10000;
using pool_figures::Figures;
using pool_figures::kWeekMs;

struct Finalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};

// The text is fetched before its length, because the first call may convert the value to UTF-8 and
// the byte count must be that of the converted text. A NULL column gives an empty string.
QString textOf(sqlite3_stmt *s, int column)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(s, column));
}

// SQLite reads NULL as 0 through sqlite3_column_int, so the type is asked first; otherwise a
// missing delay would look like one of 0 ms.
std::optional<int> optionalOf(sqlite3_stmt *s, int column)
{
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int(s, column);
}

// Keeps a stored number within the enum's range: with a last value of 4, a stored 9 becomes 4 and
// a stored -1 becomes 0.
template<typename Enum> Enum clamped(qint64 value, Enum last)
{
    return Enum(std::clamp(int(value), 0, int(last)));
}

} // namespace

class PoolReader::Impl {
public:
    std::unique_ptr<sqlite3, Closer> db;
    // The schema version found by open(); readTotals() picks its query by it.
    int version = 0;
    PoolError error;

    // Gives null on failure, with the reason already in error, so callers only test the pointer.
    Statement prepare(const char *sql)
    {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &prepared, nullptr) != SQLITE_OK) {
            sqlite3_finalize(prepared);
            fail();
            return nullptr;
        }
        return Statement(prepared);
    }
    // Reads the connection's latest error, so it has to run before another SQLite call replaces
    // that. It returns false so that a caller can write "succeeded || fail()".
    bool fail()
    {
        const int code = sqlite3_errcode(db.get());
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            error = poolError(PoolErrorCode::FileBusy);
        else
            error
                = poolError(PoolErrorCode::FileError, QString::fromUtf8(sqlite3_errmsg(db.get())));
        return false;
    }
    // For queries that yield one row; getting no row counts as a failure too.
    std::optional<qint64> integerOf(const char *sql)
    {
        const Statement s = prepare(sql);
        if (!s || sqlite3_step(s.get()) != SQLITE_ROW) {
            fail();
            return std::nullopt;
        }
        return sqlite3_column_int64(s.get(), 0);
    }
    bool execute(const char *sql)
    {
        return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail();
    }
    // Steps through every row; false, with the reason noted, when a step fails.
    template<typename Row> bool readAll(sqlite3_stmt *s, Row &&row)
    {
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(s)) == SQLITE_ROW)
            row();
        return stepped == SQLITE_DONE || fail();
    }

    std::optional<QHash<qint64, Location>> places();
    bool readEntries(PoolState &state, const QHash<qint64, Location> &places);
    bool readFigures(PoolState &state);
    bool readSources(PoolState &state);
    bool readTotals(PoolState &state);
};

namespace {

// Columns are read by position and must match the SELECT in readEntries(). The per-protocol delays
// start at column 17 and http_status sits at 21, so there is room for exactly four protocols; a
// column added in the middle shifts the numbers after it.
PoolEntry entryOf(sqlite3_stmt *s, const QHash<qint64, Location> &places)
{
    PoolEntry entry;
    entry.id = sqlite3_column_int64(s, 0);
    entry.record = ProxyRecord(textOf(s, 1), textOf(s, 2));
    ProxyDeclaration declaration;
    declaration.scheme = textOf(s, 3);
    const QString user = textOf(s, 4);
    const QString password = textOf(s, 5);
    // Either half is enough to make a login, so a user without a password is kept.
    if (!user.isEmpty() || !password.isEmpty())
        declaration.login = ProxyLogin { user, password };
    declaration.form = clamped(sqlite3_column_int64(s, 6), LineForm::LoginLast);
    declaration.bracketed = sqlite3_column_int64(s, 7) != 0;
    entry.record.setDeclaration(std::move(declaration));
    entry.firstSeenMs = sqlite3_column_int64(s, 8);
    entry.lastSeenMs = sqlite3_column_int64(s, 9);
    entry.lastCheckedMs = sqlite3_column_int64(s, 10);
    entry.checks = sqlite3_column_int(s, 11);
    entry.consecutiveFailures = sqlite3_column_int(s, 12);
    CheckResult result;
    result.status = clamped(sqlite3_column_int64(s, 13), kLastCheckStatus);
    result.delayMs = optionalOf(s, 14);
    result.responseMs = optionalOf(s, 15);
    result.protocols = ProtocolSet::fromBits(quint8(sqlite3_column_int64(s, 16)));
    for (int p = 0; p < kProtocolCount; ++p)
        result.protocolMs[size_t(p)] = optionalOf(s, 17 + p);
    result.httpStatus = sqlite3_column_int(s, 21);
    result.anonymity = clamped(sqlite3_column_int64(s, 22), Anonymity::Elite);
    result.exitIp = textOf(s, 23);
    // An id with no row in the map gives a default Location, and a NULL place is looked up as id
    // 0.
    result.location = places.value(sqlite3_column_int64(s, 24));
    result.exitLocation = places.value(sqlite3_column_int64(s, 25));
    if (result.status != CheckStatus::NotChecked)
        entry.record.setResult(std::move(result));
    return entry;
}

} // namespace

std::optional<QHash<qint64, Location>> PoolReader::Impl::places()
{
    const Statement s = prepare("SELECT id, country, province, city, isp FROM place");
    if (!s)
        return std::nullopt;
    QHash<qint64, Location> all;
    const bool read = readAll(s.get(), [&] {
        all.insert(sqlite3_column_int64(s.get(), 0),
            { textOf(s.get(), 1), textOf(s.get(), 2), textOf(s.get(), 3), textOf(s.get(), 4) });
    });
    if (!read)
        return std::nullopt;
    return all;
}

bool PoolReader::Impl::readEntries(PoolState &state, const QHash<qint64, Location> &places)
{
    // The order by id is needed by readFigures(), which walks the entries forward only.
    const Statement s = prepare("SELECT id, address, port, scheme, user, password, form, "
                                "bracketed, first_seen, last_seen, last_checked, checks, failures, "
                                "status, delay_ms, response_ms, protocols, http_ms, https_ms, "
                                "socks4_ms, socks5_ms, http_status, anonymity, exit_ip, place, "
                                "exit_place FROM proxy ORDER BY id");
    return s && readAll(s.get(), [&] { state.entries.push_back(entryOf(s.get(), places)); });
}

// Each proxy's figures over the week, in one pass over the index that holds them, as the
// pool's own reading makes them; with the totals of the checks that pass gives.
bool PoolReader::Impl::readFigures(PoolState &state)
{
    // INDEXED BY makes the prepare fail, rather than fall back to a slower plan, when that index
    // cannot be used. The order by proxy keeps each proxy's checks together, so one Figures at a
    // time is enough.
    const Statement s = prepare("SELECT proxy, at, status, delay_ms FROM check_log "
                                "INDEXED BY check_figures WHERE at > ?1 ORDER BY proxy");
    if (!s)
        return false;
    const qint64 now = state.readAtMs;
    sqlite3_bind_int64(s.get(), 1, now - kWeekMs);
    auto entry = state.entries.begin();
    Figures figures;
    qint64 current = -1;
    // Hands the finished group to its entry, moving forward through both id-ordered lists. With
    // entries 1, 3, 4 and checks of 1, 2, 4, group 2 stops at entry 3 and is dropped, then group 4
    // moves on to entry 4; entry 3 gets no figures.
    const auto flush = [&] {
        while (entry != state.entries.end() && entry->id < current)
            ++entry;
        if (entry == state.entries.end() || entry->id != current)
            return;
        pool_figures::applyFigures(*entry, figures);
    };
    const bool read = readAll(s.get(), [&] {
        const qint64 proxy = sqlite3_column_int64(s.get(), 0);
        if (proxy != current) {
            flush();
            current = proxy;
            figures = {};
        }
        const qint64 age = now - sqlite3_column_int64(s.get(), 1);
        const bool ok = isWorking(CheckStatus(sqlite3_column_int(s.get(), 2)));
        // Counts each row read, even one whose proxy has no entry.
        ++state.checksRetained;
        const std::optional<int> delay = optionalOf(s.get(), 3);
        figures.add(age, ok, delay);
        if (!ok)
            return;
        if (delay) {
            ++state.workingDelays[size_t(delayBucketOf(*delay))];
            state.workingDelaySumMs += *delay;
        }
    });
    // The loop flushes a group only when the next one begins, so the last is flushed here; -1
    // means there were no rows.
    if (current >= 0)
        flush();
    return read;
}

bool PoolReader::Impl::readSources(PoolState &state)
{
    const Statement s = prepare("SELECT location, last_fetched FROM source ORDER BY id");
    return s && readAll(s.get(), [&] {
        state.sources.push_back({ textOf(s.get(), 0), sqlite3_column_int64(s.get(), 1) });
    });
}

bool PoolReader::Impl::readTotals(PoolState &state)
{
    // Adds up the counters kept in the proxy rows, not the rows of check_log. The sum over an
    // empty table is NULL, which coalesce turns into 0.
    const std::optional<qint64> checks = integerOf("SELECT coalesce(sum(checks), 0) FROM proxy");
    if (!checks)
        return false;
    state.checksDone = *checks;
    // A proxy never checked is due from when it was first seen; the first version of the file
    // does not keep when the others are due.
    const char *due = version >= 2
        ? "SELECT min(CASE WHEN last_checked = 0 THEN first_seen ELSE next_check END) FROM proxy "
          "WHERE next_check <= ?1"
        : "SELECT min(first_seen) FROM proxy WHERE last_checked = 0 AND ?1 >= 0";
    // At a time of 1000, a never-checked proxy first seen at 400 with next_check 0 and a checked
    // one due at 700 give 400; one due at 1200 is left out. The version 1 query names ?1 so that
    // the same bind serves both.
    const Statement s = prepare(due);
    if (!s)
        return false;
    sqlite3_bind_int64(s.get(), 1, state.readAtMs);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return fail();
    // min() over no rows still returns one row, holding NULL: nothing is due and the field keeps
    // its initial value.
    if (sqlite3_column_type(s.get(), 0) != SQLITE_NULL)
        state.oldestDueSinceMs = sqlite3_column_int64(s.get(), 0);
    return true;
}

PoolReader::PoolReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }

PoolReader::~PoolReader() = default;

std::unique_ptr<PoolReader> PoolReader::open(const QString &path, PoolError *error)
{
    const auto refuse = [error](const PoolError &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    sqlite3 *db = nullptr;
    // Read-only mode does not create a missing file. NOMUTEX leaves out the connection's own lock,
    // so a reader must not be used by two threads at once.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually returns a handle even when opening fails; it is owned before the check so
    // that it gets closed and fail() can read its message.
    impl->db.reset(db);
    if (opened != SQLITE_OK) {
        impl->fail();
        return refuse(impl->error);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Opening does not yet read the file's content; this first query does, so a file that is not a
    // database shows up here as SQLITE_NOTADB.
    const std::optional<qint64> applicationId = impl->integerOf("PRAGMA application_id");
    if (!applicationId) {
        if (sqlite3_errcode(db) == SQLITE_NOTADB)
            return refuse(poolError(PoolErrorCode::NotSqlite));
        return refuse(impl->error);
    }
    const std::optional<qint64> version = impl->integerOf("PRAGMA user_version");
    if (!version)
        return refuse(impl->error);
    // A new SQLite file has user_version 0, so a pool starts at 1.
    if (*applicationId != kApplicationId || *version < 1)
        return refuse(poolError(PoolErrorCode::NotAPool));
    if (*version > PoolFile::kSchemaVersion)
        return refuse(newerFormat(*version, PoolFile::kSchemaVersion));
    impl->version = int(*version);
    return std::unique_ptr<PoolReader>(new PoolReader(std::move(impl)));
}

std::optional<PoolState> PoolReader::state(qint64 nowMs)
{
    Impl &d = *m_impl;
    d.error = PoolError {};
    // One read transaction: the figures, the totals and the proxies agree with each other.
    if (!d.execute("BEGIN"))
        return std::nullopt;
    PoolState state;
    state.readAtMs = nowMs;
    const std::optional<QHash<qint64, Location>> places = d.places();
    // The order matters: readFigures() fills entries that readEntries() has already put in place
    // by id. The first failure skips the rest.
    const bool read = places && d.readEntries(state, *places) && d.readFigures(state)
        && d.readSources(state) && d.readTotals(state);
    // Runs after a failed read as well, or the transaction would stay open and the next BEGIN
    // would fail.
    d.execute("COMMIT");
    if (!read)
        return std::nullopt;
    // Sorted only now, since the order depends on the figures and merging them needed the order by
    // id.
    std::sort(state.entries.begin(), state.entries.end(), poolOrder);
    return state;
}

// Newest first, with sinceMs itself excluded. An empty list means no checks matched; nullopt means
// the read failed.
std::optional<std::vector<PoolRecentCheck>> PoolReader::checksOf(
    qint64 proxyId, qint64 sinceMs, int limit)
{
    Impl &d = *m_impl;
    d.error = PoolError {};
    const Statement s = d.prepare("SELECT at, status, delay_ms, protocols, anonymity FROM "
                                  "check_log WHERE proxy = ?1 AND at > ?2 ORDER BY at DESC, id "
                                  "DESC LIMIT ?3");
    if (!s)
        return std::nullopt;
    sqlite3_bind_int64(s.get(), 1, proxyId);
    sqlite3_bind_int64(s.get(), 2, sinceMs);
    // SQLite takes a negative LIMIT as no limit, so a negative value is turned into 0 and yields
    // no rows.
    sqlite3_bind_int64(s.get(), 3, std::max(0, limit));
    std::vector<PoolRecentCheck> checks;
    const bool read = d.readAll(s.get(), [&] {
        checks.push_back({ sqlite3_column_int64(s.get(), 0),
            clamped(sqlite3_column_int64(s.get(), 1), kLastCheckStatus), optionalOf(s.get(), 2),
            ProtocolSet::fromBits(quint8(sqlite3_column_int64(s.get(), 3))),
            clamped(sqlite3_column_int64(s.get(), 4), Anonymity::Elite) });
    });
    if (!read)
        return std::nullopt;
    return checks;
}

// Tells about the latest state() or checksOf() call, as both clear the error when they start.
PoolError PoolReader::lastError() const
{
    return m_impl->error;
}

// Ties in uptime and delay fall back to the id, so entries with different ids have a fixed order.
bool poolOrder(const PoolEntry &a, const PoolEntry &b)
{
    return pool_figures::betterThan(a, b);
}

} // namespace korvel
