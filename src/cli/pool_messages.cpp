/*
 * Puts a pool error's code into one English clause, adding the detail, system error or version
 * numbers that the error carries for that code. The detail is passed on as it came, control
 * characters included, so a caller that prints the text escapes it first, as runPool does with
 * printableText.
 */
#include "cli/pool_messages.h"

namespace korvel::cli {

using namespace Qt::StringLiterals;

QString poolErrorText(const PoolError &error)
{
    switch (error.code) {
    case PoolErrorCode::None:
        // Empty, so a caller has to know that something failed before it prints the text;
        // otherwise its message ends after the colon.
        return {};
    case PoolErrorCode::FileFull:
        return u"The pool file is full (no disk space left, or over its size limit)"_s;
    case PoolErrorCode::FileBusy:
        return u"The pool file is in use by another program"_s;
    case PoolErrorCode::FileReadOnly:
        return u"The pool file can only be read (the file or its folder cannot be written)"_s;
    case PoolErrorCode::FileDamaged:
        // The detail goes in with a single arg call, so a "%1" inside it stays as it is; a second
        // chained arg would replace it.
        return u"The pool file is damaged: %1"_s.arg(error.detail);
    case PoolErrorCode::FileError:
        return u"Error in the pool file: %1"_s.arg(error.detail);
    case PoolErrorCode::CannotCreate:
        // This case holds a system error number instead of a detail, and qt_error_string words it.
        return u"Cannot create it: %1"_s.arg(qt_error_string(error.systemError));
    case PoolErrorCode::DanglingLink:
        return u"A symbolic link to a file that does not exist; no pool is made where it points"_s;
    case PoolErrorCode::NotAFile:
        return u"Not a file"_s;
    case PoolErrorCode::FileMissing:
        return u"The file does not exist"_s;
    case PoolErrorCode::NotSqlite:
        return u"Not a SQLite database, so not a pool"_s;
    case PoolErrorCode::NotAPool:
        return u"A SQLite database, but not a Korvel pool"_s;
    case PoolErrorCode::EmptyFile:
        return u"Not a pool yet (the file is empty)"_s;
    case PoolErrorCode::NewerFormat:
        // With version 5 and supported 4 this reads "format version 5; this version reads up to
        // 4".
        return u"Made by a newer Korvel (format version %1; this version reads up to %2); left "
               u"untouched"_s.arg(error.version)
                   .arg(error.supported);
    case PoolErrorCode::TargetNotEmpty:
        return u"The target pool is not empty; left untouched"_s;
    case PoolErrorCode::ServerUnreachable:
        return u"Cannot connect to the pool server: %1"_s.arg(error.detail);
    case PoolErrorCode::ConnectionLost:
        return u"The connection to the pool server was lost: %1"_s.arg(error.detail);
    case PoolErrorCode::ServerDiskFull:
        return u"The pool server's disk is full: %1"_s.arg(error.detail);
    case PoolErrorCode::ServerBusy:
        return u"The pool is in use by another program: %1"_s.arg(error.detail);
    case PoolErrorCode::ServerReadOnly:
        return u"The pool can only be read: %1"_s.arg(error.detail);
    case PoolErrorCode::StatementTimeout:
        return u"A statement timed out on the pool server: %1"_s.arg(error.detail);
    case PoolErrorCode::ServerError:
        return u"Error on the pool server: %1"_s.arg(error.detail);
    case PoolErrorCode::ServerDamaged:
        return u"The pool database is damaged: %1"_s.arg(error.detail);
    case PoolErrorCode::ForeignTables:
        // The words "left untouched" are a promise about the database, made only when the error
        // says so.
        return error.untouched
            ? u"The database holds other tables, so it is not a Korvel pool; left untouched"_s
            : u"The database holds other tables, so it is not a Korvel pool"_s;
    case PoolErrorCode::EmptyDatabase:
        return u"Not a pool yet (the database is empty)"_s;
    }
    // The switch has no default, so that compilers can warn of an unhandled code; a value outside
    // the cases ends here with an empty text.
    return {};
}

} // namespace korvel::cli
