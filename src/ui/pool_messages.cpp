#include "ui/pool_messages.h"

#include <QCoreApplication>

namespace korvel {

namespace {

// Each text under the name its translation is kept by: a pool file's, or a server's.
QString fileText(const char *text)
{
    return QCoreApplication::translate("PoolFile", text);
}

QString serverText(const char *text)
{
    return QCoreApplication::translate("PgPool", text);
}

} // namespace

QString poolErrorText(const PoolError &error)
{
    switch (error.code) {
    case PoolErrorCode::None:
        return {};
    case PoolErrorCode::FileFull:
        return fileText("代理池文件已满（磁盘空间不足或超出大小上限）");
    case PoolErrorCode::FileBusy:
        return fileText("代理池文件正被其他程序占用");
    case PoolErrorCode::FileReadOnly:
        return fileText("代理池文件只能读取（文件或所在的文件夹不可写）");
    case PoolErrorCode::FileDamaged:
        return fileText("代理池文件已损坏：%1").arg(error.detail);
    case PoolErrorCode::FileError:
        return fileText("代理池文件出错：%1").arg(error.detail);
    case PoolErrorCode::CannotCreate:
        return fileText("无法创建：%1").arg(qt_error_string(error.systemError));
    case PoolErrorCode::DanglingLink:
        return fileText("是指向不存在的文件的符号链接，不会在链接所指之处创建代理池");
    case PoolErrorCode::NotAFile:
        return fileText("不是文件");
    case PoolErrorCode::FileMissing:
        return fileText("文件不存在");
    case PoolErrorCode::NotSqlite:
        return fileText("不是 SQLite 数据库，也就不是代理池");
    case PoolErrorCode::NotAPool:
        return fileText("是 SQLite 数据库，但不是 Korvel 的代理池");
    case PoolErrorCode::EmptyFile:
        return fileText("还不是代理池（文件是空的）");
    case PoolErrorCode::NewerFormat:
        return fileText("由较新版本的 Korvel 创建（格式版本 %1，本版本最高只能读取 %2），未作改动")
            .arg(error.version)
            .arg(error.supported);
    case PoolErrorCode::TargetNotEmpty:
        return fileText("目标代理池不是空的，未作改动");
    case PoolErrorCode::ServerUnreachable:
        return serverText("无法连接代理池服务器：%1").arg(error.detail);
    case PoolErrorCode::ConnectionLost:
        return serverText("与代理池服务器的连接中断：%1").arg(error.detail);
    case PoolErrorCode::ServerDiskFull:
        return serverText("代理池服务器的磁盘已满：%1").arg(error.detail);
    case PoolErrorCode::ServerBusy:
        return serverText("代理池正被其他程序占用：%1").arg(error.detail);
    case PoolErrorCode::ServerReadOnly:
        return serverText("代理池只能读取：%1").arg(error.detail);
    case PoolErrorCode::StatementTimeout:
        return serverText("代理池服务器的语句超时：%1").arg(error.detail);
    case PoolErrorCode::ServerError:
        return serverText("代理池服务器出错：%1").arg(error.detail);
    case PoolErrorCode::ServerDamaged:
        return serverText("代理池数据库已损坏：%1").arg(error.detail);
    case PoolErrorCode::ForeignTables:
        return error.untouched ? serverText("数据库中已有其他表，不是 Korvel 的代理池，未作改动")
                               : serverText("数据库中已有其他表，不是 Korvel 的代理池");
    case PoolErrorCode::EmptyDatabase:
        return serverText("还不是代理池（数据库是空的）");
    }
    return {};
}

} // namespace korvel
