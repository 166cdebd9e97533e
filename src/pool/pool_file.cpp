#include "pool/pool_file.h"

#include "pool/pool_history.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <unordered_map>

namespace korvel {

using namespace Qt::StringLiterals;

namespace {

// "KRVL": tells a pool from any other SQLite database.
constexpr int kApplicationId = 0x4b52564c;
constexpr int kBusyTimeoutMs = 10000;
using pool_figures::Figures;
using pool_figures::kHourMs;
using pool_figures::kWeekMs;

// The file keeps statuses, anonymities and line forms as these numbers: a new value goes at
// the end of its enum, never between.
static_assert(int(CheckStatus::Works) == 2 && int(CheckStatus::Invalid) == 11);
static_assert(int(Anonymity::Elite) == 3 && int(LineForm::LoginLast) == 3);

// The first schema, as a build of version 1 wrote it; newer versions migrate from it, so that
// a new file and a migrated one are the same.
constexpr const char *kSchemaVersion1 = R"sql(
CREATE TABLE place (
  id INTEGER PRIMARY KEY,
  country TEXT NOT NULL, province TEXT NOT NULL, city TEXT NOT NULL, isp TEXT NOT NULL,
  UNIQUE (country, province, city, isp));
CREATE TABLE proxy (
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL, port TEXT NOT NULL, scheme TEXT NOT NULL DEFAULT '',
  user TEXT NOT NULL DEFAULT '', password TEXT NOT NULL DEFAULT '',
  form INTEGER NOT NULL DEFAULT 0, bracketed INTEGER NOT NULL DEFAULT 0,
  first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,
  last_checked INTEGER NOT NULL DEFAULT 0, checks INTEGER NOT NULL DEFAULT 0,
  failures INTEGER NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0, delay_ms INTEGER, response_ms INTEGER,
  protocols INTEGER NOT NULL DEFAULT 0,
  http_ms INTEGER, https_ms INTEGER, socks4_ms INTEGER, socks5_ms INTEGER,
  http_status INTEGER NOT NULL DEFAULT 0, anonymity INTEGER NOT NULL DEFAULT 0,
  exit_ip TEXT NOT NULL DEFAULT '',
  place INTEGER REFERENCES place (id), exit_place INTEGER REFERENCES place (id),
  UNIQUE (address, port, scheme, user, password));
CREATE INDEX proxy_by_last_checked ON proxy (last_checked);
CREATE TABLE check_log (
  id INTEGER PRIMARY KEY,
  proxy INTEGER NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  status INTEGER NOT NULL, delay_ms INTEGER, response_ms INTEGER,
  protocols INTEGER NOT NULL,
  http_ms INTEGER, https_ms INTEGER, socks4_ms INTEGER, socks5_ms INTEGER,
  http_status INTEGER NOT NULL, anonymity INTEGER NOT NULL, exit_ip TEXT NOT NULL,
  place INTEGER REFERENCES place (id), exit_place INTEGER REFERENCES place (id));
CREATE INDEX check_figures ON check_log (proxy, at, status, delay_ms);
CREATE INDEX check_by_time ON check_log (at);
CREATE TABLE source (
  id INTEGER PRIMARY KEY,
  location TEXT NOT NULL UNIQUE,
  last_fetched INTEGER NOT NULL DEFAULT 0);
CREATE TABLE listing (
  source INTEGER NOT NULL REFERENCES source (id) ON DELETE CASCADE,
  proxy INTEGER NOT NULL REFERENCES proxy (id) ON DELETE CASCADE,
  PRIMARY KEY (source, proxy)) WITHOUT ROWID;
PRAGMA application_id = 1263687244;
PRAGMA user_version = 1;
)sql";
// The schema text has to spell the id in decimal, so this ties that number to the constant open()
// compares with.
static_assert(kApplicationId == 1263687244);

// Version 2 keeps when each proxy is due again, so that choosing a round is an index range
// rather than a computation over every proxy.
constexpr const char *kMigration2 = R"sql(
ALTER TABLE proxy ADD COLUMN next_check INTEGER NOT NULL DEFAULT 0;
DROP INDEX proxy_by_last_checked;
CREATE INDEX proxy_due ON proxy (last_checked, next_check);
PRAGMA user_version = 2;
)sql";
// Version 3 keeps each check's target sites, as the compact JSON the list files write (NULL for a
// check without targets), and the proxy's last ones beside its last result.
constexpr const char *kMigration3 = R"sql(
ALTER TABLE proxy ADD COLUMN targets TEXT;
ALTER TABLE check_log ADD COLUMN targets TEXT;
PRAGMA user_version = 3;
)sql";
constexpr const char *kFillNextCheck = "UPDATE proxy SET next_check = last_checked + ?1 * "
                                       "MIN(1 << MIN(failures, 30), ?2) WHERE last_checked > 0";

// The statements the pool runs, each prepared once per connection. Every one is prepared when
// the file is opened, so that a schema that lost a table, a column or an index is refused there
// rather than failing, or worse, half-way through a round.
constexpr const char *kFindPlace
    = "SELECT id FROM place WHERE country = ?1 AND province = ?2 AND city = ?3 AND isp = ?4";
constexpr const char *kInsertPlace
    = "INSERT INTO place (country, province, city, isp) VALUES (?1, ?2, ?3, ?4)";
constexpr const char *kAllPlaces = "SELECT id, country, province, city, isp FROM place";
constexpr const char *kFigures = "SELECT proxy, at, status, delay_ms FROM check_log "
                                 "INDEXED BY check_figures WHERE at > ?1 ORDER BY proxy";
constexpr const char *kWalMode = "PRAGMA journal_mode = WAL";
constexpr const char *kNoteSource = "INSERT INTO source (location, last_fetched) VALUES (?1, ?2) "
                                    "ON CONFLICT (location) DO UPDATE SET "
                                    "last_fetched = excluded.last_fetched RETURNING id";
constexpr const char *kSeenAgain = "UPDATE proxy SET last_seen = MAX(last_seen, ?2) WHERE id = ?1";
constexpr const char *kInsertProxy = "INSERT INTO proxy (address, port, scheme, user, "
                                     "password, form, bracketed, first_seen, last_seen) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)";
constexpr const char *kInsertListing
    = "INSERT OR IGNORE INTO listing (source, proxy) VALUES (?1, ?2)";
constexpr const char *kFindProxy = "SELECT id FROM proxy WHERE address = ?1 AND port = ?2 AND "
                                   "scheme = ?3 AND user = ?4 AND password = ?5";
constexpr const char *kUpdateChecked
    = "UPDATE proxy SET last_checked = ?2, checks = checks + 1, "
      "failures = CASE WHEN ?3 THEN 0 ELSE failures + 1 END, "
      "next_check = ?2 + ?4 * MIN(CASE WHEN ?3 THEN 1 ELSE 1 << MIN(failures + 1, 30) END, ?5), "
      "status = ?6, delay_ms = ?7, response_ms = ?8, protocols = ?9, http_ms = ?10, "
      "https_ms = ?11, socks4_ms = ?12, socks5_ms = ?13, http_status = ?14, anonymity = ?15, "
      "exit_ip = ?16, place = ?17, exit_place = ?18, targets = ?19 WHERE id = ?1";
constexpr const char *kLogCheck
    = "INSERT INTO check_log (proxy, at, status, delay_ms, response_ms, protocols, http_ms, "
      "https_ms, socks4_ms, socks5_ms, http_status, anonymity, exit_ip, place, exit_place, "
      "targets) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
#define KORVEL_PROXY_COLUMNS                                                                       \
    "p.id, p.address, p.port, p.scheme, p.user, p.password, p.form, p.bracketed, p.first_seen, "   \
    "p.last_seen, p.last_checked, p.checks, p.failures, p.status, p.delay_ms, p.response_ms, "     \
    "p.protocols, p.http_ms, p.https_ms, p.socks4_ms, p.socks5_ms, p.http_status, p.anonymity, "   \
    "p.exit_ip, p.place, p.exit_place, "
#define KORVEL_CHECK_COLUMNS                                                                       \
    "proxy, at, status, delay_ms, response_ms, protocols, http_ms, https_ms, socks4_ms, "          \
    "socks5_ms, http_status, anonymity, exit_ip, place, exit_place, "
// A reader of a file older than the target sites reads none from it: NULL in their column.
#define KORVEL_ENTRIES(targets)                                                                    \
    "SELECT " KORVEL_PROXY_COLUMNS targets                                                         \
    " FROM proxy p WHERE (?1 = 0 OR p.protocols & ?1 != 0) "                                       \
    "AND (?2 < 0 OR p.anonymity = ?2) AND (?3 = 0 OR p.status = ?4) ORDER BY p.id"
#define KORVEL_DUMP_PROXIES(targets)                                                               \
    "SELECT " KORVEL_PROXY_COLUMNS targets ", p.next_check FROM proxy p ORDER BY p.id"
#define KORVEL_DUMP_CHECKS(targets)                                                                \
    "SELECT " KORVEL_CHECK_COLUMNS targets " FROM check_log ORDER BY id"
constexpr const char *kDue = "SELECT " KORVEL_PROXY_COLUMNS "p.targets FROM proxy p INDEXED BY "
                             "proxy_due WHERE p.next_check <= ?1 "
                             "ORDER BY p.last_checked, p.next_check, p.id LIMIT ?2";
constexpr const char *kEntries = KORVEL_ENTRIES("p.targets");
constexpr const char *kEntriesWithoutTargets = KORVEL_ENTRIES("NULL");
constexpr const char *kSources = "SELECT location, last_fetched FROM source ORDER BY id";
constexpr const char *kProxiesOf = "SELECT l.proxy FROM listing l JOIN source s ON "
                                   "s.id = l.source WHERE s.location = ?1 ORDER BY l.proxy";
constexpr const char *kPrune = "DELETE FROM check_log WHERE at <= ?1";
// A copy between pools: everything, ids kept.
constexpr const char *kDumpProxies = KORVEL_DUMP_PROXIES("p.targets");
constexpr const char *kDumpProxiesWithoutTargets = KORVEL_DUMP_PROXIES("NULL");
constexpr const char *kDumpListings = "SELECT s.location, l.proxy FROM listing l JOIN source s "
                                      "ON s.id = l.source ORDER BY s.id, l.proxy";
constexpr const char *kDumpChecks = KORVEL_DUMP_CHECKS("targets");
constexpr const char *kDumpChecksWithoutTargets = KORVEL_DUMP_CHECKS("NULL");
constexpr const char *kLoadProxy
    = "INSERT INTO proxy (id, address, port, scheme, user, password, form, bracketed, "
      "first_seen, last_seen, last_checked, checks, failures, next_check, status, delay_ms, "
      "response_ms, protocols, http_ms, https_ms, socks4_ms, socks5_ms, http_status, anonymity, "
      "exit_ip, place, exit_place, targets) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)";
constexpr const char *kCountProxies = "SELECT count(*) FROM proxy";

// What a reader runs, besides the listing of its schema's version; a writer runs every statement.
constexpr const char *kReadStatements[] = { kAllPlaces, kFigures, kSources, kProxiesOf };
constexpr const char *kWriteStatements[] = { kFindPlace, kInsertPlace, kNoteSource, kSeenAgain,
    kInsertProxy, kInsertListing, kFindProxy, kUpdateChecked, kLogCheck, kDue, kPrune };

struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// sqlite3_close_v2 accepts a connection that still has statements: it is then freed when the last
// of them is finalized.
struct DatabaseCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// One use of a prepared statement: its parameters bound by number, its rows read, and the
// statement reset and cleared when the use ends, ready for the next.
class Statement {
public:
    // A statement that failed to prepare is null: every step of it fails, and nothing else of
    // SQLite is called with it (sqlite3_clear_bindings would dereference it).
    explicit Statement(sqlite3_stmt *statement) : m_statement(statement) { }
    ~Statement() { reset(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // For a statement used again within one scope.
    void reset()
    {
        if (!m_statement)
            return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_statement, index, value); }
    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, std::optional<int> value)
    {
        if (value)
            sqlite3_bind_int64(m_statement, index, *value);
        else
            sqlite3_bind_null(m_statement, index);
    }
    // NULL for none.
    void bindTargets(int index, const TargetResults &targets)
    {
        if (targets.empty()) {
            sqlite3_bind_null(m_statement, index);
            return;
        }
        const QByteArray json = targetsToJson(targets);
        sqlite3_bind_text(m_statement, index, json.constData(), int(json.size()), SQLITE_TRANSIENT);
    }
    bool prepared() const { return m_statement != nullptr; }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }

    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::optional<int> optionalInteger(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int(m_statement, column);
    }
    // A column that holds none, or text that is not the targets' JSON, gives none.
    TargetResults targets(int column) const
    {
        if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
            return {};
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        const QByteArray json
            = QByteArray::fromRawData(bytes, sqlite3_column_bytes(m_statement, column));
        return targetsFromJson(json).value_or(TargetResults {});
    }
    QString text(int column) const
    {
        const auto *bytes
            = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt *m_statement;
};

// No place is NULL, which the foreign key lets through.
void bindPlace(Statement &s, int index, qint64 place)
{
    // SQLite numbers new rows from 1, which leaves 0 free to mean no place. Reading the NULL back
    // with integer() gives 0 again, which place() turns into an empty Location.
    if (place == 0)
        s.bind(index, std::optional<int>());
    else
        s.bind(index, place);
}

// A check's result from first on, as kUpdateChecked, kLogCheck and kLoadProxy take it.
void bindResult(Statement &s, int first, const CheckResult &result, qint64 place, qint64 exitPlace)
{
    s.bind(first, qint64(result.status));
    s.bind(first + 1, result.delayMs);
    s.bind(first + 2, result.responseMs);
    s.bind(first + 3, qint64(result.protocols.bits()));
    for (int p = 0; p < kProtocolCount; ++p)
        s.bind(first + 4 + p, result.protocolMs[size_t(p)]);
    s.bind(first + 8, qint64(result.httpStatus));
    s.bind(first + 9, qint64(result.anonymity));
    s.bind(first + 10, result.exitIp);
    bindPlace(s, first + 11, place);
    bindPlace(s, first + 12, exitPlace);
    s.bindTargets(first + 13, result.targets);
}

} // namespace

class PoolFile::Impl {
public:
    Database db;
    QString path;
    BackOff backOff;
    PoolError error;
    PoolProblem problem = PoolProblem::None;
    qint64 lastPruneMs = 0;
    // The file keeps target sites (a reader may read an older schema as it is).
    bool hasTargets = true;

    const char *entriesSql() const { return hasTargets ? kEntries : kEntriesWithoutTargets; }
    const char *dumpProxiesSql() const
    {
        return hasTargets ? kDumpProxies : kDumpProxiesWithoutTargets;
    }
    const char *dumpChecksSql() const
    {
        return hasTargets ? kDumpChecks : kDumpChecksWithoutTargets;
    }

    // Each SQL text is prepared once per connection and reused. One that cannot be prepared (a
    // schema that lost what it names) gives a null statement, and its reason waits for fail().
    Statement statement(const char *sql)
    {
        auto found = m_statements.find(sql);
        if (found == m_statements.end()) {
            sqlite3_stmt *prepared = nullptr;
            if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr)
                != SQLITE_OK) {
                sqlite3_finalize(prepared);
                m_unprepared = sqlite3_errcode(db.get());
                m_unpreparedWhy = QString::fromUtf8(sqlite3_errmsg(db.get()));
                return Statement(nullptr);
            }
            found = m_statements.emplace(sql, PreparedStatement(prepared)).first;
        }
        return Statement(found->second.get());
    }

    // The file is refused at its opening when any of these cannot be prepared.
    bool prepareAll(std::span<const char *const> sqls)
    {
        for (const char *sql : sqls) {
            if (!statement(sql).prepared())
                return fail();
        }
        return true;
    }

    // Statements without parameters: the schema and its migrations.
    bool execute(const char *sql)
    {
        // Runs the statements in the text one after another and stops at the first that fails.
        // Those before it stay done unless a surrounding transaction is rolled back.
        return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Opens the file as the connection, replacing any connection before.
    bool connect(const QByteArray &name, int flags)
    {
        m_statements.clear();
        sqlite3 *opened = nullptr;
        const int code = sqlite3_open_v2(name.constData(), &opened, flags, nullptr);
        db.reset(opened);
        if (code != SQLITE_OK)
            return fail();
        sqlite3_busy_timeout(opened, kBusyTimeoutMs);
        return true;
    }

    // A write past a file-size limit (EFBIG) or a quota reads as SQLITE_IOERR, and SQLite keeps
    // no reliable errno for it: the file system and the limit are looked at instead.
    bool outOfRoom() const
    {
        constexpr qint64 kMargin = 64 * 1024;
        const int osError = sqlite3_system_errno(db.get());
        if (osError == ENOSPC || osError == EFBIG || osError == EDQUOT)
            return true;
        struct statvfs disk { };
        if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &disk) == 0
            && qint64(disk.f_bavail) * qint64(disk.f_frsize) < kMargin)
            return true;
        rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return false;
        return QFileInfo(path).size() + kMargin > qint64(limit.rlim_cur)
            || QFileInfo(path + u"-wal"_s).size() + kMargin > qint64(limit.rlim_cur);
    }

    void clearError()
    {
        error = PoolError {};
        problem = PoolProblem::None;
    }

    // Notes why the last call failed and returns false.
    bool fail()
    {
        if (m_unprepared != SQLITE_OK) {
            // Whatever the schema lost, the file is not the pool it claims to be.
            problem = m_unprepared == SQLITE_BUSY || m_unprepared == SQLITE_LOCKED
                ? PoolProblem::Busy
                : PoolProblem::Damaged;
            error = problem == PoolProblem::Busy
                ? poolError(PoolErrorCode::FileBusy)
                : poolError(PoolErrorCode::FileDamaged, m_unpreparedWhy);
            m_unprepared = SQLITE_OK;
            return false;
        }
        const int code = sqlite3_errcode(db.get());
        if (code == SQLITE_FULL || (code == SQLITE_IOERR && outOfRoom())) {
            problem = PoolProblem::Full;
            error = poolError(PoolErrorCode::FileFull);
        } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            problem = PoolProblem::Busy;
            error = poolError(PoolErrorCode::FileBusy);
        } else if (code == SQLITE_READONLY) {
            problem = PoolProblem::ReadOnly;
            error = poolError(PoolErrorCode::FileReadOnly);
        } else {
            problem = code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? PoolProblem::Damaged
                                                                      : PoolProblem::Other;
            error
                = poolError(PoolErrorCode::FileError, QString::fromUtf8(sqlite3_errmsg(db.get())));
        }
        return false;
    }
    bool stepDone(Statement &s) { return s.step() == SQLITE_DONE || fail(); }

    bool begin() { return execute("BEGIN IMMEDIATE") || fail(); }
    bool commit()
    {
        if (execute("COMMIT"))
            return true;
        fail();
        rollback();
        return false;
    }
    // SQLite ends some failed transactions itself (a full disk among them).
    void rollback()
    {
        if (!sqlite3_get_autocommit(db.get()))
            execute("ROLLBACK");
        m_placeIds.clear();
    }
    // fail() for the callers that return an optional.
    std::nullopt_t failed()
    {
        fail();
        return std::nullopt;
    }
    bool abandon()
    {
        const PoolError why = error;
        rollback();
        error = why;
        return false;
    }

    std::optional<qint64> integerOf(const char *sql)
    {
        Statement s = statement(sql);
        if (s.step() != SQLITE_ROW)
            return failed();
        return s.integer(0);
    }

    // The place's row, added when new; 0 for no place (stored as NULL).
    std::optional<qint64> placeId(const Location &location)
    {
        if (location.isEmpty())
            return 0;
        const QString key = location.country + u'\x1f' + location.province + u'\x1f' + location.city
            + u'\x1f' + location.isp;
        if (const auto found = m_placeIds.constFind(key); found != m_placeIds.cend())
            return *found;
        Statement find = statement(kFindPlace);
        Statement insert = statement(kInsertPlace);
        for (Statement *s : { &find, &insert }) {
            s->bind(1, location.country);
            s->bind(2, location.province);
            s->bind(3, location.city);
            s->bind(4, location.isp);
        }
        qint64 id = 0;
        const int found = find.step();
        if (found == SQLITE_ROW)
            id = find.integer(0);
        else if (found == SQLITE_DONE && stepDone(insert))
            id = sqlite3_last_insert_rowid(db.get());
        else
            return failed();
        m_placeIds.insert(key, id);
        m_places.insert(id, location);
        return id;
    }

    Location place(qint64 id)
    {
        if (id == 0)
            return {};
        // One miss loads the whole table, so a long list of proxies costs one query for its places
        // and not one each. This runs while the caller is still stepping through its own SELECT,
        // which is a different statement and is not disturbed. An id not found gives an empty
        // Location.
        if (!m_places.contains(id))
            loadPlaces();
        return m_places.value(id);
    }

    void loadPlaces()
    {
        Statement s = statement(kAllPlaces);
        while (s.step() == SQLITE_ROW)
            m_places.insert(s.integer(0), { s.text(1), s.text(2), s.text(3), s.text(4) });
    }

    // A row of kProxyColumns.
    PoolEntry entryOf(const Statement &s)
    {
        PoolEntry entry;
        entry.id = s.integer(0);
        entry.record = ProxyRecord(s.text(1), s.text(2));
        ProxyDeclaration declaration;
        declaration.scheme = s.text(3);
        const QString user = s.text(4);
        const QString password = s.text(5);
        if (!user.isEmpty() || !password.isEmpty())
            declaration.login = ProxyLogin { user, password };
        declaration.form = LineForm(std::clamp(int(s.integer(6)), 0, int(LineForm::LoginLast)));
        declaration.bracketed = s.integer(7) != 0;
        entry.record.setDeclaration(std::move(declaration));
        entry.firstSeenMs = s.integer(8);
        entry.lastSeenMs = s.integer(9);
        entry.lastCheckedMs = s.integer(10);
        entry.checks = int(s.integer(11));
        entry.consecutiveFailures = int(s.integer(12));
        CheckResult result;
        result.status = CheckStatus(std::clamp(int(s.integer(13)), 0, int(kLastCheckStatus)));
        result.delayMs = s.optionalInteger(14);
        result.responseMs = s.optionalInteger(15);
        result.protocols = ProtocolSet::fromBits(quint8(s.integer(16)));
        for (int p = 0; p < kProtocolCount; ++p)
            result.protocolMs[size_t(p)] = s.optionalInteger(17 + p);
        result.httpStatus = int(s.integer(21));
        result.anonymity = Anonymity(std::clamp(int(s.integer(22)), 0, int(Anonymity::Elite)));
        result.exitIp = s.text(23);
        result.location = place(s.integer(24));
        result.exitLocation = place(s.integer(25));
        result.targets = s.targets(26);
        if (result.status != CheckStatus::NotChecked)
            entry.record.setResult(std::move(result));
        return entry;
    }

    // A result from column first on, in the order of kDumpChecks.
    CheckResult resultOf(const Statement &s, int first)
    {
        CheckResult result;
        result.status = CheckStatus(std::clamp(int(s.integer(first)), 0, int(kLastCheckStatus)));
        result.delayMs = s.optionalInteger(first + 1);
        result.responseMs = s.optionalInteger(first + 2);
        result.protocols = ProtocolSet::fromBits(quint8(s.integer(first + 3)));
        for (int p = 0; p < kProtocolCount; ++p)
            result.protocolMs[size_t(p)] = s.optionalInteger(first + 4 + p);
        result.httpStatus = int(s.integer(first + 8));
        result.anonymity
            = Anonymity(std::clamp(int(s.integer(first + 9)), 0, int(Anonymity::Elite)));
        result.exitIp = s.text(first + 10);
        result.location = place(s.integer(first + 11));
        result.exitLocation = place(s.integer(first + 12));
        result.targets = s.targets(first + 13);
        return result;
    }

    bool loadProxy(const PoolDump::Proxy &proxy);

    // Every proxy's figures over the week before nowMs, in the order of their ids: one pass
    // over the index that holds them.
    std::optional<std::vector<std::pair<qint64, Figures>>> figures(qint64 nowMs)
    {
        std::vector<std::pair<qint64, Figures>> all;
        Statement s = statement(kFigures);
        s.bind(1, nowMs - kWeekMs);
        int stepped = SQLITE_ROW;
        while ((stepped = s.step()) == SQLITE_ROW) {
            const qint64 proxy = s.integer(0);
            if (all.empty() || all.back().first != proxy)
                all.emplace_back(proxy, Figures {});
            all.back().second.add(
                nowMs - s.integer(1), isWorking(CheckStatus(s.integer(2))), s.optionalInteger(3));
        }
        if (stepped != SQLITE_DONE)
            return failed();
        return all;
    }

    bool createOrMigrate()
    {
        if (!begin())
            return false;
        // Read again inside the transaction: another process may have created or migrated the
        // file since it was first looked at.
        const std::optional<qint64> version = integerOf("PRAGMA user_version");
        if (!version)
            return abandon();
        if (*version == 0 && !execute(kSchemaVersion1)) {
            fail();
            return abandon();
        }
        if (*version < 2 && !migrateTo2())
            return abandon();
        if (*version < 3 && !execute(kMigration3)) {
            fail();
            return abandon();
        }
        return commit();
    }

    // Runs inside createOrMigrate's transaction and leaves the rollback to it. In a new file the
    // fill finds no rows to change.
    bool migrateTo2()
    {
        if (!execute(kMigration2))
            return fail();
        // A prepared statement of its own: the column it names is new.
        Statement fill = statement(kFillNextCheck);
        fill.bind(1, qint64(backOff.base.count()));
        fill.bind(2, qint64(backOff.maxFactor));
        return stepDone(fill);
    }

    // Calls row() for each row; false, with the reason noted, when a step fails.
    template<typename Row> bool readAll(Statement &s, Row &&row)
    {
        int stepped = SQLITE_ROW;
        while ((stepped = s.step()) == SQLITE_ROW)
            row();
        return stepped == SQLITE_DONE || fail();
    }

    bool enterWalMode()
    {
        Statement wal = statement(kWalMode);
        return wal.step() == SQLITE_ROW && wal.text(0).compare(u"wal"_s, Qt::CaseInsensitive) == 0;
    }

    // The source's row with its last fetch at nowMs.
    std::optional<qint64> noteSource(const QString &location, qint64 nowMs)
    {
        Statement s = statement(kNoteSource);
        s.bind(1, location);
        s.bind(2, nowMs);
        if (s.step() != SQLITE_ROW)
            return failed();
        const qint64 id = s.integer(0);
        if (s.step() != SQLITE_DONE)
            return failed();
        return id;
    }

    // True for a proxy new to the pool, false for one it knew; nothing on failure.
    std::optional<bool> addProxy(const ProxyRecord &row, qint64 source, qint64 nowMs)
    {
        const ProxyDeclaration &declared = row.declaration();
        const ProxyLogin login = declared.login.value_or(ProxyLogin {});
        const std::optional<qint64> known = proxyId(row.address, row.port, declared.scheme, login);
        if (!known && error.failed())
            return std::nullopt;
        qint64 id = known.value_or(0);
        if (known) {
            Statement seen = statement(kSeenAgain);
            seen.bind(1, id);
            seen.bind(2, nowMs);
            if (!stepDone(seen))
                return std::nullopt;
        } else {
            Statement insert = statement(kInsertProxy);
            insert.bind(1, row.address);
            insert.bind(2, row.port);
            insert.bind(3, declared.scheme);
            insert.bind(4, login.user);
            insert.bind(5, login.password);
            insert.bind(6, qint64(declared.form));
            insert.bind(7, qint64(declared.bracketed));
            insert.bind(8, nowMs);
            if (!stepDone(insert))
                return std::nullopt;
            id = sqlite3_last_insert_rowid(db.get());
        }
        Statement list = statement(kInsertListing);
        list.bind(1, source);
        list.bind(2, id);
        if (!stepDone(list))
            return std::nullopt;
        return !known;
    }

    // A proxy is the same proxy when its address, port, scheme and login are.
    std::optional<qint64> proxyId(
        const QString &address, const QString &port, const QString &scheme, const ProxyLogin &login)
    {
        Statement find = statement(kFindProxy);
        find.bind(1, address);
        find.bind(2, port);
        find.bind(3, scheme);
        find.bind(4, login.user);
        find.bind(5, login.password);
        clearError();
        const int found = find.step();
        if (found == SQLITE_ROW)
            return find.integer(0);
        if (found != SQLITE_DONE)
            fail();
        return std::nullopt;
    }

    bool writeCheck(qint64 proxy, const CheckResult &result, qint64 nowMs);

private:
    std::unordered_map<std::string_view, PreparedStatement> m_statements;
    int m_unprepared = SQLITE_OK;
    QString m_unpreparedWhy;
    QHash<QString, qint64> m_placeIds;
    QHash<qint64, Location> m_places;
};

// Updates the proxy's last result and running figures, then logs the check; a proxy no longer
// in the pool is passed over.
bool PoolFile::Impl::writeCheck(qint64 proxy, const CheckResult &result, qint64 nowMs)
{
    const std::optional<qint64> place = placeId(result.location);
    const std::optional<qint64> exitPlace = placeId(result.exitLocation);
    if (!place || !exitPlace)
        return false;
    Statement update = statement(kUpdateChecked);
    update.bind(1, proxy);
    update.bind(2, nowMs);
    update.bind(3, qint64(isWorking(result.status)));
    update.bind(4, qint64(backOff.base.count()));
    update.bind(5, qint64(std::max(1, backOff.maxFactor)));
    bindResult(update, 6, result, *place, *exitPlace);
    if (!stepDone(update))
        return false;
    if (sqlite3_changes(db.get()) == 0)
        return true;
    Statement log = statement(kLogCheck);
    log.bind(1, proxy);
    log.bind(2, nowMs);
    bindResult(log, 3, result, *place, *exitPlace);
    return stepDone(log);
}

PoolFile::PoolFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PoolFile::~PoolFile() = default;

namespace {

// A pool holds the upstreams' logins: it is made readable by its owner only, and -wal and -shm
// take the file's mode. O_NOFOLLOW and O_EXCL keep a link, dangling or planted, from choosing
// where it is made.
bool createPrivately(const QString &path, PoolError &why)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return true;
        why = poolError(PoolErrorCode::CannotCreate);
        why.systemError = errno;
        return false;
    }
    ::close(fd);
    return true;
}

// What is at the path, without following a link there.
enum class PathKind { Missing, File, DanglingLink, Other };

PathKind pathKind(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link { };
    if (::lstat(name.constData(), &link) != 0)
        return PathKind::Missing;
    struct stat target { };
    if (::stat(name.constData(), &target) != 0)
        return S_ISLNK(link.st_mode) ? PathKind::DanglingLink : PathKind::Other;
    return S_ISREG(target.st_mode) ? PathKind::File : PathKind::Other;
}

// A reader that cannot make -shm next to a WAL file (a read-only folder) reads the file as it
// is; only when there is no -wal, so that no committed change can be passed over.
QByteArray immutableUri(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
}

} // namespace

std::unique_ptr<PoolFile> PoolFile::open(
    const QString &path, PoolError *error, BackOff backOff, PoolAccess access)
{
    const auto refuse = [error](const PoolError &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const bool reading = access == PoolAccess::ReadOnly;
    bool created = false;
    switch (pathKind(path)) {
    case PathKind::File:
        break;
    case PathKind::DanglingLink:
        return refuse(poolError(PoolErrorCode::DanglingLink));
    case PathKind::Other:
        return refuse(poolError(PoolErrorCode::NotAFile));
    case PathKind::Missing: {
        if (reading)
            return refuse(poolError(PoolErrorCode::FileMissing));
        PoolError why;
        if (!createPrivately(path, why))
            return refuse(why);
        created = true;
        break;
    }
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->backOff = backOff;
    const int flags = (reading ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
        | (created ? SQLITE_OPEN_NOFOLLOW : 0);
    if (!impl->connect(QFile::encodeName(path), flags))
        return refuse(impl->error);

    // Only reads until the file is known to be a pool this build may change.
    std::optional<qint64> applicationId = impl->integerOf("PRAGMA application_id");
    if (!applicationId && reading && sqlite3_errcode(impl->db.get()) == SQLITE_CANTOPEN
        && !QFileInfo::exists(path + u"-wal"_s)) {
        impl->clearError();
        if (!impl->connect(immutableUri(path), flags | SQLITE_OPEN_URI))
            return refuse(impl->error);
        applicationId = impl->integerOf("PRAGMA application_id");
    }
    if (!applicationId) {
        if (sqlite3_errcode(impl->db.get()) == SQLITE_NOTADB)
            return refuse(poolError(PoolErrorCode::NotSqlite));
        return refuse(impl->error);
    }
    // The marks are read again in one transaction: another process may be making the pool, and
    // it must be seen before or after that, never half-way (its tables without its marks).
    if (!impl->execute("BEGIN")) {
        impl->fail();
        return refuse(impl->error);
    }
    applicationId = impl->integerOf("PRAGMA application_id");
    const std::optional<qint64> version = impl->integerOf("PRAGMA user_version");
    const std::optional<qint64> objects = impl->integerOf("SELECT count(*) FROM sqlite_schema");
    if (!applicationId || !version || !objects)
        return refuse(impl->error);
    if (!impl->execute("COMMIT")) {
        impl->fail();
        return refuse(impl->error);
    }
    const bool empty = *applicationId == 0 && *version == 0 && *objects == 0;
    if (!empty && (*applicationId != kApplicationId || *version < 1))
        return refuse(poolError(PoolErrorCode::NotAPool));
    if (*version > kSchemaVersion)
        return refuse(newerFormat(*version, kSchemaVersion));
    if (reading) {
        // A reader changes nothing: an older schema is read as it is, and an empty file holds
        // no pool yet.
        if (empty)
            return refuse(poolError(PoolErrorCode::EmptyFile));
        // Every statement of the schema it has is prepared, as a writer's are: a file that lost
        // part of its schema is refused by every program alike.
        impl->hasTargets = *version >= 3;
        const char *const listing[] = { impl->entriesSql() };
        if (!impl->prepareAll(kReadStatements) || !impl->prepareAll(listing)
            || (*version == kSchemaVersion && !impl->prepareAll(kWriteStatements)))
            return refuse(impl->error);
        return std::unique_ptr<PoolFile>(new PoolFile(std::move(impl)));
    }
    if (sqlite3_db_readonly(impl->db.get(), "main") == 1)
        return refuse(poolError(PoolErrorCode::FileReadOnly));
    if (!impl->enterWalMode() || !impl->execute("PRAGMA synchronous = NORMAL")
        || !impl->execute("PRAGMA foreign_keys = ON")) {
        impl->fail();
        return refuse(impl->error);
    }
    if (*version < kSchemaVersion && !impl->createOrMigrate())
        return refuse(impl->error);
    const char *const listing[] = { kEntries };
    if (!impl->prepareAll(kReadStatements) || !impl->prepareAll(listing)
        || !impl->prepareAll(kWriteStatements))
        return refuse(impl->error);
    return std::unique_ptr<PoolFile>(new PoolFile(std::move(impl)));
}

std::optional<PoolFile::AddCounts> PoolFile::addProxies(
    const std::vector<ProxyRecord> &rows, const QString &source, qint64 nowMs)
{
    Impl &d = *m_impl;
    if (!d.begin())
        return std::nullopt;
    const std::optional<qint64> sourceId = d.noteSource(source, nowMs);
    if (!sourceId) {
        d.abandon();
        return std::nullopt;
    }
    AddCounts counts;
    for (const ProxyRecord &row : rows) {
        const std::optional<bool> added = d.addProxy(row, *sourceId, nowMs);
        if (!added) {
            d.abandon();
            return std::nullopt;
        }
        // A proxy that appears twice in rows counts once as added and once as known, since the
        // second look finds the row just inserted.
        ++(*added ? counts.added : counts.known);
    }
    if (!d.commit())
        return std::nullopt;
    return counts;
}

std::vector<PoolEntry> PoolFile::dueForCheck(qint64 nowMs, int limit)
{
    Impl &d = *m_impl;
    // Never-checked proxies have both times 0 and so come first, in the order they were added.
    Statement s = d.statement(kDue);
    s.bind(1, nowMs);
    s.bind(2, qint64(std::max(0, limit)));
    std::vector<PoolEntry> due;
    d.clearError();
    if (!d.readAll(s, [&] { due.push_back(d.entryOf(s)); }))
        due.clear();
    return due;
}

bool PoolFile::recordChecks(
    const std::vector<std::pair<qint64, CheckResult>> &results, qint64 nowMs)
{
    Impl &d = *m_impl;
    if (!d.begin())
        return false;
    // One failure undoes the whole batch. A proxy deleted meanwhile is no failure; writeCheck
    // passes over it.
    for (const auto &[proxy, result] : results) {
        if (!d.writeCheck(proxy, result, nowMs))
            return d.abandon();
    }
    if (!d.commit())
        return false;
    // The history keeps the week the figures look at; older checks go at most once an hour.
    if (nowMs - d.lastPruneMs >= kHourMs)
        pruneChecks(nowMs);
    return true;
}

std::vector<PoolEntry> PoolFile::entries(const PoolQuery &query, qint64 nowMs)
{
    Impl &d = *m_impl;
    std::vector<PoolEntry> chosen;
    {
        // The conditions on the last result are SQL's; each is off when its parameter is.
        Statement s = d.statement(d.entriesSql());
        s.bind(1, query.protocol ? qint64(ProtocolSet { *query.protocol }.bits()) : 0);
        s.bind(2, query.anonymity ? qint64(*query.anonymity) : -1);
        s.bind(3, qint64(query.workingOnly));
        s.bind(4, qint64(CheckStatus::Works));
        d.clearError();
        if (!d.readAll(s, [&] { chosen.push_back(d.entryOf(s)); }))
            return {};
    }
    if (!query.reached.isEmpty()) {
        std::erase_if(chosen, [&query](const PoolEntry &entry) {
            return !reachedTarget(entry.record.result().targets, query.reached);
        });
    }
    std::optional<std::vector<std::pair<qint64, Figures>>> figures = d.figures(nowMs);
    if (!figures)
        return {};
    // Both are in the order of the ids.
    pool_figures::finishEntries(chosen, *figures, query);
    return chosen;
}

std::vector<PoolFile::Source> PoolFile::sources()
{
    Statement s = m_impl->statement(kSources);
    std::vector<Source> all;
    m_impl->clearError();
    m_impl->readAll(s, [&] { all.push_back({ s.text(0), s.integer(1) }); });
    return all;
}

std::vector<qint64> PoolFile::proxiesOf(const QString &source)
{
    Statement s = m_impl->statement(kProxiesOf);
    s.bind(1, source);
    std::vector<qint64> ids;
    m_impl->clearError();
    m_impl->readAll(s, [&] { ids.push_back(s.integer(0)); });
    return ids;
}

std::optional<qint64> PoolFile::pruneChecks(qint64 nowMs)
{
    Impl &d = *m_impl;
    Statement s = d.statement(kPrune);
    s.bind(1, nowMs - kWeekMs);
    if (!d.stepDone(s))
        return std::nullopt;
    d.lastPruneMs = nowMs;
    return sqlite3_changes64(d.db.get());
}

bool PoolFile::Impl::loadProxy(const PoolDump::Proxy &proxy)
{
    const PoolEntry &entry = proxy.entry;
    const CheckResult &result = entry.record.result();
    const std::optional<qint64> place = placeId(result.location);
    const std::optional<qint64> exitPlace = placeId(result.exitLocation);
    if (!place || !exitPlace)
        return false;
    const ProxyDeclaration &declared = entry.record.declaration();
    const ProxyLogin login = declared.login.value_or(ProxyLogin {});
    Statement s = statement(kLoadProxy);
    s.bind(1, entry.id);
    s.bind(2, entry.record.address);
    s.bind(3, entry.record.port);
    s.bind(4, declared.scheme);
    s.bind(5, login.user);
    s.bind(6, login.password);
    s.bind(7, qint64(declared.form));
    s.bind(8, qint64(declared.bracketed));
    s.bind(9, entry.firstSeenMs);
    s.bind(10, entry.lastSeenMs);
    s.bind(11, entry.lastCheckedMs);
    s.bind(12, qint64(entry.checks));
    s.bind(13, qint64(entry.consecutiveFailures));
    s.bind(14, proxy.nextCheckMs);
    bindResult(s, 15, result, *place, *exitPlace);
    return stepDone(s);
}

std::optional<PoolDump> PoolFile::dump()
{
    Impl &d = *m_impl;
    d.clearError();
    PoolDump content;
    Statement proxies = d.statement(d.dumpProxiesSql());
    if (!d.readAll(proxies, [&] {
            content.proxies.push_back({ d.entryOf(proxies), proxies.integer(27) });
        }))
        return std::nullopt;
    for (const Source &source : sources())
        content.sources.emplace_back(source.location, source.lastFetchedMs);
    Statement listings = d.statement(kDumpListings);
    if (!d.readAll(listings,
            [&] { content.listings.emplace_back(listings.text(0), listings.integer(1)); }))
        return std::nullopt;
    Statement checks = d.statement(d.dumpChecksSql());
    if (!d.readAll(checks, [&] {
            content.checks.push_back(
                { checks.integer(0), checks.integer(1), QString(), d.resultOf(checks, 2) });
        }))
        return std::nullopt;
    return content;
}

bool PoolFile::load(const PoolDump &content)
{
    Impl &d = *m_impl;
    d.clearError();
    if (!d.begin())
        return false;
    const std::optional<qint64> held = d.integerOf(kCountProxies);
    if (!held)
        return d.abandon();
    if (*held > 0) {
        d.error = poolError(PoolErrorCode::TargetNotEmpty);
        d.problem = PoolProblem::Other;
        return d.abandon();
    }
    for (const PoolDump::Proxy &proxy : content.proxies) {
        if (!d.loadProxy(proxy))
            return d.abandon();
    }
    QHash<QString, qint64> sourceIds;
    for (const auto &[location, fetched] : content.sources) {
        const std::optional<qint64> id = d.noteSource(location, fetched);
        if (!id)
            return d.abandon();
        sourceIds.insert(location, *id);
    }
    for (const auto &[location, proxy] : content.listings) {
        Statement list = d.statement(kInsertListing);
        list.bind(1, sourceIds.value(location));
        list.bind(2, proxy);
        if (!d.stepDone(list))
            return d.abandon();
    }
    for (const PoolCheck &check : content.checks) {
        const std::optional<qint64> place = d.placeId(check.result.location);
        const std::optional<qint64> exitPlace = d.placeId(check.result.exitLocation);
        if (!place || !exitPlace)
            return d.abandon();
        Statement log = d.statement(kLogCheck);
        log.bind(1, check.proxy);
        log.bind(2, check.atMs);
        bindResult(log, 3, check.result, *place, *exitPlace);
        if (!d.stepDone(log))
            return d.abandon();
    }
    return d.commit();
}

PoolError PoolFile::lastError() const
{
    return m_impl->error;
}

PoolProblem PoolFile::lastProblem() const
{
    return m_impl->problem;
}

bool PoolFile::isReadOnly() const
{
    return sqlite3_db_readonly(m_impl->db.get(), "main") == 1;
}

void PoolFile::limitPages(qint64 pages)
{
    // A pragma takes no parameters; the number is written by this code, not taken from text.
    const QByteArray sql = "PRAGMA max_page_count = " + QByteArray::number(pages);
    // Growing past the limit fails with SQLITE_FULL, which fail() reports as a full file. The
    // limit holds for this connection only, and SQLite does not set it below the file's present
    // size.
    sqlite3_exec(m_impl->db.get(), sql.constData(), nullptr, nullptr, nullptr);
}

} // namespace korvel
