#include "ui/io_messages.h"

#include <QCoreApplication>

#include <cerrno>

namespace korvel {

namespace {

// Each text under the name its translation is kept by.
QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

QString writeCause(const IoResult &result)
{
    // Qt 6.4's QSaveFile calls a full disk "Unknown error".
    if (result.systemError == ENOSPC || result.systemError == EDQUOT)
        return tr("IoResult", "磁盘空间不足");
    if (result.systemError != 0)
        return qt_error_string(result.systemError);
    return result.detail;
}

QString csvLine(const IoResult &result, const char *problem)
{
    return tr("CsvList", "第 %1 行：%2").arg(result.line).arg(tr("CsvList", problem));
}

} // namespace

QString ioErrorText(const IoResult &result)
{
    switch (result.error) {
    case IoError::None:
        return {};
    case IoError::UnsupportedType:
        return tr("ListFile", "不支持的文件类型");
    case IoError::IsFolder:
        return tr("ListFile", "这是一个文件夹，不是文件");
    case IoError::NotRegularFile:
        return tr("ListFile", "这不是普通文件");
    case IoError::FileMissing:
        return tr("ListFile", "文件不存在");
    case IoError::FolderMissing:
        return tr("ListFile", "文件夹不存在");
    case IoError::NoPermission:
        return tr("ListFile", "没有访问权限");
    case IoError::CannotOpen:
        return tr("ListFile", "无法打开文件（%1）").arg(result.detail);
    case IoError::ReadFailed:
        return tr("ListIo", "读取文件时出错：%1").arg(result.detail);
    case IoError::LineTooLong:
        return tr("ListIo", "第 %1 行超过 %2 KiB，不是代理列表的一行")
            .arg(result.line)
            .arg(result.number);
    case IoError::QuoteNotClosed:
        return tr("CsvList", "第 %1 行：引号没有闭合").arg(result.line);
    case IoError::TextAfterQuote:
        return csvLine(result, QT_TRANSLATE_NOOP("CsvList", "引号后面应是逗号或行尾"));
    case IoError::QuoteInCell:
        return csvLine(result, QT_TRANSLATE_NOOP("CsvList", "没有加引号的单元格里有引号"));
    case IoError::NoHeader:
        return tr("CsvList", "第 %1 行不是 CSV 列表的标题行：没有认得出的列名").arg(result.line);
    case IoError::NotAnObject:
        return tr("JsonList", "第 %1 行不是一个 JSON 对象").arg(result.line);
    case IoError::BadNumber:
        return tr("ListRow", "第 %1 行：%2 不是有效的数字").arg(result.line).arg(result.detail);
    case IoError::BadValue:
        return tr("ListRow", "第 %1 行：%2 的值无法识别").arg(result.line).arg(result.detail);
    case IoError::LengthOverflow:
        return tr("TableArchive", "字符串长度溢出（%1 个字符）").arg(result.number);
    case IoError::LengthBeyondEnd:
        return tr("TableArchive", "字符串长度（%1 字节）超出文件剩余的大小").arg(result.number);
    case IoError::UnexpectedEnd:
        return tr("TableArchive", "文件意外结束");
    case IoError::TooManyRows:
        return tr("TableArchive", "文件已损坏：声明了 %1 行，文件容纳不下").arg(result.number);
    case IoError::WriteFailed:
        return tr("ListFile", "写入文件时出错：%1").arg(writeCause(result));
    case IoError::SaveFailed:
        return tr("ListFile", "无法保存文件：%1").arg(writeCause(result));
    case IoError::RowUnwritable:
        return tr(
            "TextList", "表中第 %1 行的方案或登录写不成文本列表的一行；CSV 文件或 JSON 行能保存它")
            .arg(result.number);
    case IoError::Other:
        return result.detail;
    }
    return result.detail;
}

} // namespace korvel
