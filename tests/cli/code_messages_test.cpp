#include "cli/fetch_messages.h"
#include "cli/pool_messages.h"
#include "cli/run_messages.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvel;
using namespace korvel::cli;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

RunNotice notice(NoticeCode code, const QString &detail = {}, qint64 number = 0)
{
    return RunNotice { code, detail, number, {} };
}

LocationError location(LocationFault fault, const QString &detail = {})
{
    return LocationError { fault, u"/data/qqwry.ipdb"_s, detail };
}

FetchError fetch(FetchFailure failure)
{
    FetchError error;
    error.failure = failure;
    return error;
}

// korvel-cli words every notice of a run in English, whatever the locale, with its values.
TEST(CodeMessages, RunNoticesAreWordedInEnglish)
{
    RunNotice unusable = notice(NoticeCode::LocationUnusable);
    unusable.location = location(LocationFault::FileMissing);
    const std::pair<RunNotice, QString> cases[] = {
        { notice(NoticeCode::JudgeOutOfMemory),
            u"The judge did not answer (out of memory); anonymity is unknown for this run"_s },
        { notice(NoticeCode::JudgeTransferFailed, u"Couldn't connect to server"_s),
            u"The judge did not answer (Couldn't connect to server); anonymity is unknown for "
            u"this run"_s },
        { notice(NoticeCode::JudgeNotEcho, {}, 404),
            u"The judge did not answer (the reply is not the judge's page (HTTP 404)); anonymity "
            u"is unknown for this run"_s },
        { notice(NoticeCode::BadTestServer, u"a/b"_s),
            u"The test server \"a/b\" is not \"host\" or \"host:port\"; the test did not start"_s },
        { notice(NoticeCode::BadHttpsTestServer, u"a/b"_s),
            u"The HTTPS test server \"a/b\" is not \"host\" or \"host:port\"; the test did not "
            u"start"_s },
        { notice(NoticeCode::UnreadableCaFile, u"/ca.pem"_s),
            u"The certificate file \"/ca.pem\" cannot be read; the test did not start"_s },
        { notice(NoticeCode::BadLookupHost, u"a/b"_s),
            u"The lookup server \"a/b\" is not \"host\" or \"host:port\"; the test did not "
            u"start"_s },
        { notice(NoticeCode::BadTestUrl, u"ftp://x/%1"_s),
            u"The test URL \"ftp://x/%1\" is not an http URL; the test did not start"_s },
        { notice(NoticeCode::BadJudgeUrl, u"ftp://x/"_s),
            u"The judge URL \"ftp://x/\" is not an http or https URL; the test did not start"_s },
        { unusable,
            u"Cannot use the location database /data/qqwry.ipdb: The file does not exist"_s },
        { notice(NoticeCode::LocationDamaged, u"/data/qqwry.ipdb"_s, 3),
            u"The location database /data/qqwry.ipdb has damaged records; 3 lookups found "
            u"nothing"_s },
    };
    for (const auto &[given, text] : cases) {
        SCOPED_TRACE(int(given.code));
        EXPECT_EQ(runNoticeText(given).toStdString(), text.toStdString());
    }
}

TEST(CodeMessages, LocationDatabaseRefusalsAreWordedInEnglish)
{
    const std::pair<LocationError, QString> cases[] = {
        { location(LocationFault::NoPath), u"No location database file is set"_s },
        { location(LocationFault::FileMissing), u"The file does not exist"_s },
        { location(LocationFault::NotRegularFile), u"This is not a regular file"_s },
        { location(LocationFault::CannotOpen, u"Permission denied"_s),
            u"Cannot open the file (Permission denied)"_s },
        { location(LocationFault::TooShort), u"The file is too short to be a location database"_s },
        { location(LocationFault::CannotMap, u"why"_s), u"Cannot read the file (why)"_s },
        { location(LocationFault::BadHeaderLength),
            u"The header length is wrong: the file is damaged or not a location database"_s },
        { location(LocationFault::HeaderNotJson),
            u"The header is not valid JSON: the file is damaged or not a location database"_s },
        { location(LocationFault::SizeMismatch),
            u"The file size does not match its header: the file is damaged or incomplete"_s },
        { location(LocationFault::NodeCountMismatch),
            u"The node count does not match the file size: the file is damaged"_s },
        { location(LocationFault::NoIpVersion),
            u"The header names no IP version: the file is damaged or not a location database"_s },
        { location(LocationFault::NoFieldList),
            u"The header has no field list: the file is damaged or not a location database"_s },
        { location(LocationFault::NoChineseData), u"The database has no Chinese (CN) data"_s },
        { location(LocationFault::MissingField, u"isp_domain"_s),
            u"The database lacks the field isp_domain"_s },
    };
    for (const auto &[error, cause] : cases) {
        SCOPED_TRACE(int(error.fault));
        EXPECT_EQ(locationErrorText(error).toStdString(),
            (u"Cannot use the location database /data/qqwry.ipdb: "_s + cause).toStdString());
    }
    EXPECT_EQ(locationErrorText(LocationError { LocationFault::NoPath, {}, {} }),
        u"No location database file is set"_s);
}

TEST(CodeMessages, DownloadFailuresAreWordedInEnglish)
{
    FetchError large = fetch(FetchFailure::TooLarge);
    large.maxBytes = 64 * 1024 * 1024;
    FetchError odd = fetch(FetchFailure::TooLarge);
    odd.maxBytes = 1000;
    FetchError status = fetch(FetchFailure::HttpStatus);
    status.httpStatus = 404;
    FetchError slow = fetch(FetchFailure::TimedOut);
    slow.timeout = 30s;
    FetchError other = fetch(FetchFailure::Other);
    other.detail = u"Weird server reply"_s;
    const std::pair<FetchError, QString> cases[] = {
        { fetch(FetchFailure::NotHttpUrl), u"Only http and https URLs are supported"_s },
        { fetch(FetchFailure::CannotStart), u"Cannot start the download"_s },
        { large, u"The list is larger than the limit (64 MiB)"_s },
        { odd, u"The list is larger than the limit (1000 bytes)"_s },
        { status, u"The server answered HTTP 404"_s },
        { fetch(FetchFailure::ConnectionRefused),
            u"Cannot connect to the server: connection refused"_s },
        { fetch(FetchFailure::CannotConnect), u"Cannot connect to the server"_s },
        { fetch(FetchFailure::CannotResolveHost), u"Cannot resolve the server's host name"_s },
        { fetch(FetchFailure::CannotResolveProxy),
            u"Cannot resolve the proxy server's host name"_s },
        { slow, u"The download timed out (not finished within 30 s)"_s },
        { fetch(FetchFailure::CertificateRejected),
            u"The server's certificate could not be verified"_s },
        { fetch(FetchFailure::CaFileUnreadable), u"Cannot read the CA certificate file"_s },
        { fetch(FetchFailure::TlsHandshakeFailed), u"The TLS handshake failed"_s },
        { fetch(FetchFailure::RedirectRefused),
            u"The server redirected to a scheme other than http and https; refused"_s },
        { fetch(FetchFailure::TooManyRedirects), u"Too many redirects"_s },
        { fetch(FetchFailure::Cancelled), u"The download was cancelled"_s },
        { fetch(FetchFailure::NoReply), u"The server sent no reply"_s },
        { fetch(FetchFailure::CannotDecompress), u"Cannot decompress what the server sent"_s },
        { fetch(FetchFailure::MalformedUrl), u"The URL is not well formed"_s },
        { other, u"The download failed (Weird server reply)"_s },
    };
    for (const auto &[error, text] : cases) {
        SCOPED_TRACE(int(error.failure));
        EXPECT_EQ(fetchErrorText(error).toStdString(), text.toStdString());
    }
}

TEST(CodeMessages, PoolErrorsAreWordedInEnglish)
{
    PoolError create = poolError(PoolErrorCode::CannotCreate);
    create.systemError = EACCES;
    PoolError untouched = poolError(PoolErrorCode::ForeignTables);
    untouched.untouched = true;
    const std::pair<PoolError, QString> cases[] = {
        { poolError(PoolErrorCode::FileFull),
            u"The pool file is full (no disk space left, or over its size limit)"_s },
        { poolError(PoolErrorCode::FileBusy), u"The pool file is in use by another program"_s },
        { poolError(PoolErrorCode::FileReadOnly),
            u"The pool file can only be read (the file or its folder cannot be written)"_s },
        { poolError(PoolErrorCode::FileDamaged, u"no such table: proxy"_s),
            u"The pool file is damaged: no such table: proxy"_s },
        { poolError(PoolErrorCode::FileError, u"disk I/O error"_s),
            u"Error in the pool file: disk I/O error"_s },
        { create, u"Cannot create it: %1"_s.arg(qt_error_string(EACCES)) },
        { poolError(PoolErrorCode::DanglingLink),
            u"A symbolic link to a file that does not exist; no pool is made where it points"_s },
        { poolError(PoolErrorCode::NotAFile), u"Not a file"_s },
        { poolError(PoolErrorCode::FileMissing), u"The file does not exist"_s },
        { poolError(PoolErrorCode::NotSqlite), u"Not a SQLite database, so not a pool"_s },
        { poolError(PoolErrorCode::NotAPool), u"A SQLite database, but not a Korvel pool"_s },
        { poolError(PoolErrorCode::EmptyFile), u"Not a pool yet (the file is empty)"_s },
        { poolError(PoolErrorCode::ServerUnreachable, u"refused"_s),
            u"Cannot connect to the pool server: refused"_s },
        { poolError(PoolErrorCode::ConnectionLost, u"gone"_s),
            u"The connection to the pool server was lost: gone"_s },
        { poolError(PoolErrorCode::ServerDiskFull, u"full"_s),
            u"The pool server's disk is full: full"_s },
        { poolError(PoolErrorCode::ServerBusy, u"deadlock"_s),
            u"The pool is in use by another program: deadlock"_s },
        { poolError(PoolErrorCode::ServerReadOnly, u"read only"_s),
            u"The pool can only be read: read only"_s },
        { poolError(PoolErrorCode::StatementTimeout, u"cancelled"_s),
            u"A statement timed out on the pool server: cancelled"_s },
        { poolError(PoolErrorCode::ServerError, u"oops"_s), u"Error on the pool server: oops"_s },
        { poolError(PoolErrorCode::ServerDamaged, u"no column"_s),
            u"The pool database is damaged: no column"_s },
        { poolError(PoolErrorCode::ForeignTables),
            u"The database holds other tables, so it is not a Korvel pool"_s },
        { untouched,
            u"The database holds other tables, so it is not a Korvel pool; left untouched"_s },
        { poolError(PoolErrorCode::EmptyDatabase), u"Not a pool yet (the database is empty)"_s },
        { newerFormat(7, 2),
            u"Made by a newer Korvel (format version 7; this version reads up to 2); left "
            u"untouched"_s },
        { poolError(PoolErrorCode::TargetNotEmpty),
            u"The target pool is not empty; left untouched"_s },
    };
    for (const auto &[error, text] : cases) {
        SCOPED_TRACE(int(error.code));
        EXPECT_EQ(poolErrorText(error).toStdString(), text.toStdString());
    }
}

} // namespace
