#pragma once

#include <QString>

namespace korvel {

// Why a pool could not be opened, read or written.
enum class PoolErrorCode {
    None,
    // A pool file.
    FileFull, // no disk space left, or over its size limit
    FileBusy, // in use by another program
    FileReadOnly, // the file or its folder cannot be written
    FileDamaged, // detail: what SQLite said
    FileError, // detail: what SQLite said
    CannotCreate, // systemError
    DanglingLink, // a link to a file that does not exist: no pool is made where it points
    NotAFile,
    FileMissing,
    NotSqlite,
    NotAPool, // a SQLite database, but not a pool
    EmptyFile, // not a pool yet
    // A pool on a server.
    ServerUnreachable, // detail: what libpq said, as for the codes that follow
    ConnectionLost,
    ServerDiskFull,
    ServerBusy,
    ServerReadOnly,
    StatementTimeout,
    ServerError,
    ServerDamaged,
    ForeignTables, // the database holds other tables; left untouched when untouched is set
    EmptyDatabase, // not a pool yet
    // Either store.
    NewerFormat, // version, and the newest this build reads in supported; left untouched
    TargetNotEmpty, // a copy goes into an empty pool only; left untouched
};

struct PoolError {
    PoolErrorCode code = PoolErrorCode::None;
    QString detail;
    qint64 version = 0;
    qint64 supported = 0;
    int systemError = 0;
    bool untouched = false;

    bool failed() const { return code != PoolErrorCode::None; }
};

inline PoolError poolError(PoolErrorCode code, const QString &detail = {})
{
    return PoolError { code, detail, 0, 0, 0, false };
}

inline PoolError newerFormat(qint64 version, qint64 supported)
{
    return PoolError { PoolErrorCode::NewerFormat, {}, version, supported, 0, false };
}

} // namespace korvel
