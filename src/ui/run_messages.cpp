#include "ui/run_messages.h"

#include <QCoreApplication>
#include <QDir>

namespace korvel {

namespace {

// Each text under the name its translation is kept by.
QString runText(const char *text)
{
    return QCoreApplication::translate("korvel::CheckRun", text);
}

QString locationText(const char *text)
{
    return QCoreApplication::translate("LocationDatabase", text);
}

QString locationCause(const LocationError &error)
{
    switch (error.fault) {
    case LocationFault::None:
        return {};
    case LocationFault::NoPath:
        return locationText("未指定位置数据库文件");
    case LocationFault::FileMissing:
        return locationText("文件不存在");
    case LocationFault::NotRegularFile:
        return locationText("这不是普通文件");
    case LocationFault::CannotOpen:
        return locationText("无法打开文件（%1）").arg(error.detail);
    case LocationFault::TooShort:
        return locationText("文件太短，不是位置数据库");
    case LocationFault::CannotMap:
        return locationText("无法读取文件（%1）").arg(error.detail);
    case LocationFault::BadHeaderLength:
        return locationText("文件头长度不对，文件已损坏或不是位置数据库");
    case LocationFault::HeaderNotJson:
        return locationText("文件头不是有效的 JSON，文件已损坏或不是位置数据库");
    case LocationFault::SizeMismatch:
        return locationText("文件大小与文件头不符，文件已损坏或不完整");
    case LocationFault::NodeCountMismatch:
        return locationText("节点数与文件大小不符，文件已损坏");
    case LocationFault::NoIpVersion:
        return locationText("文件头没有说明 IP 版本，文件已损坏或不是位置数据库");
    case LocationFault::NoFieldList:
        return locationText("文件头没有字段表，文件已损坏或不是位置数据库");
    case LocationFault::NoChineseData:
        return locationText("数据库没有中文（CN）数据");
    case LocationFault::MissingField:
        return locationText("数据库缺少字段 %1").arg(error.detail);
    }
    return {};
}

QString judgeSilent(const QString &why)
{
    return runText("评判服务器没有回答（%1），本次测试的匿名度未知").arg(why);
}

} // namespace

QString locationErrorText(const LocationError &error)
{
    const QString cause = locationCause(error);
    if (error.path.isEmpty())
        return cause;
    return locationText("无法使用位置数据库 %1：%2")
        .arg(QDir::toNativeSeparators(error.path), cause);
}

QString runNoticeText(const RunNotice &notice)
{
    switch (notice.code) {
    case NoticeCode::JudgeOutOfMemory:
        return judgeSilent(runText("内存不足"));
    case NoticeCode::JudgeTransferFailed:
        return judgeSilent(notice.detail);
    case NoticeCode::JudgeNotEcho:
        return judgeSilent(runText("回复不是评判页面（HTTP %1）").arg(notice.number));
    case NoticeCode::BadTestServer:
        return runText("测试服务器“%1”不是“主机”或“主机:端口”，测试没有开始").arg(notice.detail);
    case NoticeCode::BadHttpsTestServer:
        return runText("HTTPS 测试服务器“%1”不是“主机”或“主机:端口”，测试没有开始")
            .arg(notice.detail);
    case NoticeCode::UnreadableCaFile:
        return runText("证书文件“%1”无法读取，测试没有开始").arg(notice.detail);
    case NoticeCode::BadLookupHost:
        return runText("查询服务器“%1”不是“主机”或“主机:端口”，测试没有开始").arg(notice.detail);
    case NoticeCode::BadTestUrl:
        return runText("测试网址“%1”不是 http 网址，测试没有开始").arg(notice.detail);
    case NoticeCode::BadJudgeUrl:
        return runText("评判网址“%1”不是 http 或 https 网址，测试没有开始").arg(notice.detail);
    case NoticeCode::LocationUnusable:
        return locationErrorText(notice.location);
    case NoticeCode::LocationDamaged:
        return locationText("位置数据库 %1 有损坏的记录，%2 次查询没有结果")
            .arg(QDir::toNativeSeparators(notice.detail))
            .arg(notice.number);
    }
    return {};
}

QString progressText(int percent)
{
    if (percent == 100)
        return runText("测试完成");
    return runText("测试进度:%1%").arg(percent);
}

} // namespace korvel
