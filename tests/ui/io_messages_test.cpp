/*
 * Checks the sentences that ioErrorText makes from an IoResult. A helper builds failed results in
 * memory, a table pairs them with the exact text expected, and one loop compares the two. The rows
 * also show which field feeds which sentence: the line, the number, the detail or the system
 * error. A change of wording in the window therefore has to be made in this table too.
 */
#include "ui/io_messages.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

// The defaults let a row name just the fields its sentence uses. Line comes before number, so a
// cause with a count and no line passes 0 first: (LengthOverflow, 0, 9) gives "9 个字符".
IoResult failed(IoError error, qint64 line = 0, qint64 number = 0, const QString &detail = {})
{
    return IoResult::failure(error, detail).atLine(line).withNumber(number);
}

// The window words each cause as it always has, with the values the result carries.
TEST(IoMessages, EachCauseReadsAsTheWindowHasAlwaysWordedIt)
{
    // Carries both a detail and a system error: the disk-full wording must win, and "device text"
    // must not show.
    IoResult full = failed(IoError::WriteFailed, 0, 0, u"device text"_s);
    full.systemError = ENOSPC;
    // The same detail with no system error set here, so the detail itself follows the colon.
    IoResult refused = failed(IoError::SaveFailed, 0, 0, u"device text"_s);
    // An error code with an empty detail: the system's own text fills the sentence, and the
    // expected value asks Qt for it so that the test holds in whatever language the system
    // answers.
    IoResult denied = failed(IoError::WriteFailed);
    denied.systemError = EACCES;
    const std::pair<IoResult, QString> cases[] = {
        { failed(IoError::UnsupportedType), u"不支持的文件类型"_s },
        { failed(IoError::IsFolder), u"这是一个文件夹，不是文件"_s },
        { failed(IoError::NotRegularFile), u"这不是普通文件"_s },
        { failed(IoError::FileMissing), u"文件不存在"_s },
        { failed(IoError::FolderMissing), u"文件夹不存在"_s },
        { failed(IoError::NoPermission), u"没有访问权限"_s },
        { failed(IoError::CannotOpen, 0, 0, u"why"_s), u"无法打开文件（why）"_s },
        { failed(IoError::ReadFailed, 0, 0, u"why"_s), u"读取文件时出错：why"_s },
        { failed(IoError::LineTooLong, 7, 64), u"第 7 行超过 64 KiB，不是代理列表的一行"_s },
        { failed(IoError::QuoteNotClosed, 3), u"第 3 行：引号没有闭合"_s },
        { failed(IoError::TextAfterQuote, 4), u"第 4 行：引号后面应是逗号或行尾"_s },
        { failed(IoError::QuoteInCell, 2), u"第 2 行：没有加引号的单元格里有引号"_s },
        { failed(IoError::NoHeader, 1), u"第 1 行不是 CSV 列表的标题行：没有认得出的列名"_s },
        { failed(IoError::NotAnObject, 5), u"第 5 行不是一个 JSON 对象"_s },
        { failed(IoError::BadNumber, 3, 0, u"delay_ms"_s), u"第 3 行：delay_ms 不是有效的数字"_s },
        { failed(IoError::BadValue, 2, 0, u"status"_s), u"第 2 行：status 的值无法识别"_s },
        { failed(IoError::LengthOverflow, 0, 9), u"字符串长度溢出（9 个字符）"_s },
        { failed(IoError::LengthBeyondEnd, 0, 12), u"字符串长度（12 字节）超出文件剩余的大小"_s },
        { failed(IoError::UnexpectedEnd), u"文件意外结束"_s },
        { failed(IoError::TooManyRows, 0, 99), u"文件已损坏：声明了 99 行，文件容纳不下"_s },
        { full, u"写入文件时出错：磁盘空间不足"_s },
        { refused, u"无法保存文件：device text"_s },
        { denied, u"写入文件时出错：%1"_s.arg(qt_error_string(EACCES)) },
        { failed(IoError::RowUnwritable, 0, 2),
            u"表中第 2 行的方案或登录写不成文本列表的一行；CSV 文件或 JSON 行能保存它"_s },
        { failed(IoError::Other, 0, 0, u"下载已取消"_s), u"下载已取消"_s },
    };
    for (const auto &[result, text] : cases) {
        SCOPED_TRACE(int(result.error));
        // Compared as std::string so that a mismatch prints as readable UTF-8.
        EXPECT_EQ(ioErrorText(result).toStdString(), text.toStdString());
    }
}

} // namespace
