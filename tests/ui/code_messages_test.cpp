#include "ui/fetch_messages.h"
#include "ui/pool_messages.h"
#include "ui/run_messages.h"
#include "ui/translations.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvel;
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

// The window words each notice of a run as it always has, with the values the notice carries.
TEST(CodeMessages, RunNoticesAndProgressReadAsTheWindowHasAlwaysWordedThem)
{
    RunNotice unusable = notice(NoticeCode::LocationUnusable);
    unusable.location = location(LocationFault::FileMissing);
    const std::pair<RunNotice, QString> cases[] = {
        { notice(NoticeCode::JudgeOutOfMemory),
            u"评判服务器没有回答（内存不足），本次测试的匿名度未知"_s },
        { notice(NoticeCode::JudgeTransferFailed, u"Couldn't connect to server"_s),
            u"评判服务器没有回答（Couldn't connect to server），本次测试的匿名度未知"_s },
        { notice(NoticeCode::JudgeNotEcho, {}, 404),
            u"评判服务器没有回答（回复不是评判页面（HTTP 404）），本次测试的匿名度未知"_s },
        { notice(NoticeCode::BadTestServer, u"a/b"_s),
            u"测试服务器“a/b”不是“主机”或“主机:端口”，测试没有开始"_s },
        { notice(NoticeCode::BadHttpsTestServer, u"a/b"_s),
            u"HTTPS 测试服务器“a/b”不是“主机”或“主机:端口”，测试没有开始"_s },
        { notice(NoticeCode::UnreadableCaFile, u"/ca.pem"_s),
            u"证书文件“/ca.pem”无法读取，测试没有开始"_s },
        { notice(NoticeCode::BadLookupHost, u"a/b"_s),
            u"查询服务器“a/b”不是“主机”或“主机:端口”，测试没有开始"_s },
        { notice(NoticeCode::BadTestUrl, u"ftp://x/"_s),
            u"测试网址“ftp://x/”不是 http 网址，测试没有开始"_s },
        { notice(NoticeCode::BadJudgeUrl, u"ftp://x/"_s),
            u"评判网址“ftp://x/”不是 http 或 https 网址，测试没有开始"_s },
        { unusable, u"无法使用位置数据库 /data/qqwry.ipdb：文件不存在"_s },
        { notice(NoticeCode::LocationDamaged, u"/data/qqwry.ipdb"_s, 3),
            u"位置数据库 /data/qqwry.ipdb 有损坏的记录，3 次查询没有结果"_s },
    };
    for (const auto &[given, text] : cases) {
        SCOPED_TRACE(int(given.code));
        EXPECT_EQ(runNoticeText(given).toStdString(), text.toStdString());
    }
    EXPECT_EQ(progressText(0), u"测试进度:0%"_s);
    EXPECT_EQ(progressText(42), u"测试进度:42%"_s);
    EXPECT_EQ(progressText(100), u"测试完成"_s);
}

TEST(CodeMessages, LocationDatabaseRefusalsNameTheFileAndTheCause)
{
    const std::pair<LocationError, QString> cases[] = {
        { location(LocationFault::NoPath), u"未指定位置数据库文件"_s },
        { location(LocationFault::FileMissing), u"文件不存在"_s },
        { location(LocationFault::NotRegularFile), u"这不是普通文件"_s },
        { location(LocationFault::CannotOpen, u"Permission denied"_s),
            u"无法打开文件（Permission denied）"_s },
        { location(LocationFault::TooShort), u"文件太短，不是位置数据库"_s },
        { location(LocationFault::CannotMap, u"why"_s), u"无法读取文件（why）"_s },
        { location(LocationFault::BadHeaderLength),
            u"文件头长度不对，文件已损坏或不是位置数据库"_s },
        { location(LocationFault::HeaderNotJson),
            u"文件头不是有效的 JSON，文件已损坏或不是位置数据库"_s },
        { location(LocationFault::SizeMismatch), u"文件大小与文件头不符，文件已损坏或不完整"_s },
        { location(LocationFault::NodeCountMismatch), u"节点数与文件大小不符，文件已损坏"_s },
        { location(LocationFault::NoIpVersion),
            u"文件头没有说明 IP 版本，文件已损坏或不是位置数据库"_s },
        { location(LocationFault::NoFieldList), u"文件头没有字段表，文件已损坏或不是位置数据库"_s },
        { location(LocationFault::NoChineseData), u"数据库没有中文（CN）数据"_s },
        { location(LocationFault::MissingField, u"isp_domain"_s), u"数据库缺少字段 isp_domain"_s },
    };
    for (const auto &[error, cause] : cases) {
        SCOPED_TRACE(int(error.fault));
        EXPECT_EQ(locationErrorText(error).toStdString(),
            (u"无法使用位置数据库 /data/qqwry.ipdb："_s + cause).toStdString());
    }
    // Without a path there is no file to name.
    EXPECT_EQ(locationErrorText(LocationError { LocationFault::NoPath, {}, {} }),
        u"未指定位置数据库文件"_s);
}

TEST(CodeMessages, DownloadFailuresReadAsTheWindowHasAlwaysWordedThem)
{
    FetchError large = fetch(FetchFailure::TooLarge);
    large.maxBytes = 1024;
    FetchError odd = fetch(FetchFailure::TooLarge);
    odd.maxBytes = 1000;
    FetchError status = fetch(FetchFailure::HttpStatus);
    status.httpStatus = 404;
    FetchError slow = fetch(FetchFailure::TimedOut);
    slow.timeout = 300ms;
    FetchError other = fetch(FetchFailure::Other);
    other.detail = u"Weird server reply"_s;
    const std::pair<FetchError, QString> cases[] = {
        { fetch(FetchFailure::NotHttpUrl), u"只支持 http 和 https 网址"_s },
        { fetch(FetchFailure::CannotStart), u"无法开始下载"_s },
        { large, u"列表超过大小上限（1 KiB）"_s },
        { odd, u"列表超过大小上限（1000 字节）"_s },
        { status, u"服务器回复 HTTP 404"_s },
        { fetch(FetchFailure::ConnectionRefused), u"无法连接到服务器：连接被拒绝"_s },
        { fetch(FetchFailure::CannotConnect), u"无法连接到服务器"_s },
        { fetch(FetchFailure::CannotResolveHost), u"无法解析服务器的主机名"_s },
        { fetch(FetchFailure::CannotResolveProxy), u"无法解析代理服务器的主机名"_s },
        { slow, u"下载超时（0.3 秒内未完成）"_s },
        { fetch(FetchFailure::CertificateRejected), u"服务器证书验证失败"_s },
        { fetch(FetchFailure::CaFileUnreadable), u"无法读取 CA 证书文件"_s },
        { fetch(FetchFailure::TlsHandshakeFailed), u"TLS 握手失败"_s },
        { fetch(FetchFailure::RedirectRefused),
            u"服务器重定向到 http 和 https 以外的协议，已拒绝"_s },
        { fetch(FetchFailure::TooManyRedirects), u"重定向次数过多"_s },
        { fetch(FetchFailure::Cancelled), u"下载已取消"_s },
        { fetch(FetchFailure::NoReply), u"服务器没有回复"_s },
        { fetch(FetchFailure::CannotDecompress), u"无法解压服务器发来的数据"_s },
        { fetch(FetchFailure::MalformedUrl), u"网址格式不正确"_s },
        { other, u"下载失败（Weird server reply）"_s },
    };
    for (const auto &[error, text] : cases) {
        SCOPED_TRACE(int(error.failure));
        EXPECT_EQ(fetchErrorText(error).toStdString(), text.toStdString());
    }
}

TEST(CodeMessages, PoolErrorsReadAsTheWindowHasAlwaysWordedThem)
{
    PoolError create = poolError(PoolErrorCode::CannotCreate);
    create.systemError = EACCES;
    PoolError untouched = poolError(PoolErrorCode::ForeignTables);
    untouched.untouched = true;
    const std::pair<PoolError, QString> cases[] = {
        { poolError(PoolErrorCode::FileFull), u"代理池文件已满（磁盘空间不足或超出大小上限）"_s },
        { poolError(PoolErrorCode::FileBusy), u"代理池文件正被其他程序占用"_s },
        { poolError(PoolErrorCode::FileReadOnly),
            u"代理池文件只能读取（文件或所在的文件夹不可写）"_s },
        { poolError(PoolErrorCode::FileDamaged, u"no such table: proxy"_s),
            u"代理池文件已损坏：no such table: proxy"_s },
        { poolError(PoolErrorCode::FileError, u"disk I/O error"_s),
            u"代理池文件出错：disk I/O error"_s },
        { create, u"无法创建：%1"_s.arg(qt_error_string(EACCES)) },
        { poolError(PoolErrorCode::DanglingLink),
            u"是指向不存在的文件的符号链接，不会在链接所指之处创建代理池"_s },
        { poolError(PoolErrorCode::NotAFile), u"不是文件"_s },
        { poolError(PoolErrorCode::FileMissing), u"文件不存在"_s },
        { poolError(PoolErrorCode::NotSqlite), u"不是 SQLite 数据库，也就不是代理池"_s },
        { poolError(PoolErrorCode::NotAPool), u"是 SQLite 数据库，但不是 Korvel 的代理池"_s },
        { poolError(PoolErrorCode::EmptyFile), u"还不是代理池（文件是空的）"_s },
        { poolError(PoolErrorCode::ServerUnreachable, u"refused"_s),
            u"无法连接代理池服务器：refused"_s },
        { poolError(PoolErrorCode::ConnectionLost, u"gone"_s),
            u"与代理池服务器的连接中断：gone"_s },
        { poolError(PoolErrorCode::ServerDiskFull, u"full"_s), u"代理池服务器的磁盘已满：full"_s },
        { poolError(PoolErrorCode::ServerBusy, u"deadlock"_s),
            u"代理池正被其他程序占用：deadlock"_s },
        { poolError(PoolErrorCode::ServerReadOnly, u"read only"_s),
            u"代理池只能读取：read only"_s },
        { poolError(PoolErrorCode::StatementTimeout, u"cancelled"_s),
            u"代理池服务器的语句超时：cancelled"_s },
        { poolError(PoolErrorCode::ServerError, u"oops"_s), u"代理池服务器出错：oops"_s },
        { poolError(PoolErrorCode::ServerDamaged, u"no column"_s),
            u"代理池数据库已损坏：no column"_s },
        { poolError(PoolErrorCode::ForeignTables), u"数据库中已有其他表，不是 Korvel 的代理池"_s },
        { untouched, u"数据库中已有其他表，不是 Korvel 的代理池，未作改动"_s },
        { poolError(PoolErrorCode::EmptyDatabase), u"还不是代理池（数据库是空的）"_s },
        { newerFormat(7, 2),
            u"由较新版本的 Korvel 创建（格式版本 7，本版本最高只能读取 2），未作改动"_s },
        { poolError(PoolErrorCode::TargetNotEmpty), u"目标代理池不是空的，未作改动"_s },
    };
    for (const auto &[error, text] : cases) {
        SCOPED_TRACE(int(error.code));
        EXPECT_EQ(poolErrorText(error).toStdString(), text.toStdString());
    }
}

// Each text is kept under the name its English translation has, so the English window words it.
TEST(CodeMessages, TheEnglishWindowFindsTheTranslationOfEachKind)
{
    const Translations english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(progressText(100), u"Test finished"_s);
    EXPECT_EQ(runNoticeText(notice(NoticeCode::BadTestUrl, u"ftp://x/"_s)),
        u"The test URL \"ftp://x/\" is not an http URL; the test did not start"_s);
    EXPECT_EQ(locationErrorText(location(LocationFault::FileMissing)),
        u"Cannot use the location database /data/qqwry.ipdb: The file does not exist"_s);
    EXPECT_EQ(fetchErrorText(fetch(FetchFailure::TooManyRedirects)), u"Too many redirects"_s);
    EXPECT_EQ(poolErrorText(poolError(PoolErrorCode::NotSqlite)),
        u"Not a SQLite database, so not a pool"_s);
    EXPECT_EQ(runNoticeText(notice(NoticeCode::JudgeNotEcho, {}, 404)),
        u"The judge did not answer (the reply is not the judge's page (HTTP 404)); anonymity is "
        u"unknown for this run"_s);
    PoolError lost = poolError(PoolErrorCode::ConnectionLost);
    lost.detail = u"server closed the connection"_s;
    EXPECT_EQ(poolErrorText(lost),
        u"The connection to the pool server was lost: server closed the connection"_s);
}

} // namespace
