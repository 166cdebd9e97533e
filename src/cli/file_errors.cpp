#include "cli/file_errors.h"

#include <cerrno>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

QString writeCause(const IoResult &result)
{
    if (result.systemError == ENOSPC || result.systemError == EDQUOT)
        return u"not enough disk space"_s;
    if (result.systemError != 0)
        return qt_error_string(result.systemError);
    return result.detail;
}

QString atLine(const IoResult &result, const QString &problem)
{
    return u"line %1: %2"_s.arg(result.line).arg(problem);
}

} // namespace

QString fileErrorText(const IoResult &result)
{
    switch (result.error) {
    case IoError::None:
        return {};
    case IoError::UnsupportedType:
        return u"unsupported file type"_s;
    case IoError::IsFolder:
        return u"this is a folder, not a file"_s;
    case IoError::NotRegularFile:
        return u"this is not a regular file"_s;
    case IoError::FileMissing:
        return u"the file does not exist"_s;
    case IoError::FolderMissing:
        return u"the folder does not exist"_s;
    case IoError::NoPermission:
        return u"permission denied"_s;
    case IoError::CannotOpen:
        return u"cannot open the file (%1)"_s.arg(result.detail);
    case IoError::ReadFailed:
        return u"error reading the file: %1"_s.arg(result.detail);
    case IoError::LineTooLong:
        return u"line %1 is longer than %2 KiB and is not a line of a proxy list"_s.arg(result.line)
            .arg(result.number);
    case IoError::QuoteNotClosed:
        return atLine(result, u"a quote is not closed"_s);
    case IoError::TextAfterQuote:
        return atLine(result, u"a quote must be followed by a comma or the end of the line"_s);
    case IoError::QuoteInCell:
        return atLine(result, u"a quote inside a cell that is not quoted"_s);
    case IoError::NoHeader:
        return u"line %1 is not the header line of a CSV list: no known column name"_s.arg(
            result.line);
    case IoError::NotAnObject:
        return u"line %1 is not a JSON object"_s.arg(result.line);
    case IoError::BadNumber:
        return atLine(result, u"%1 is not a valid number"_s.arg(result.detail));
    case IoError::BadValue:
        return atLine(result, u"the value of %1 is not recognised"_s.arg(result.detail));
    case IoError::LengthOverflow:
        return u"a string length overflows (%1 characters)"_s.arg(result.number);
    case IoError::LengthBeyondEnd:
        return u"a string length (%1 bytes) exceeds what is left of the file"_s.arg(result.number);
    case IoError::UnexpectedEnd:
        return u"unexpected end of file"_s;
    case IoError::TooManyRows:
        return u"the file is damaged: it declares %1 rows, more than it can hold"_s.arg(
            result.number);
    case IoError::WriteFailed:
        return u"error writing the file: %1"_s.arg(writeCause(result));
    case IoError::SaveFailed:
        return u"cannot save the file: %1"_s.arg(writeCause(result));
    case IoError::RowUnwritable:
        return u"row %1 has a scheme or login that a line of a text list cannot hold; a CSV file "
               u"or JSON lines can save it"_s.arg(result.number);
    case IoError::Other:
        return result.detail;
    }
    return result.detail;
}

} // namespace korvel::cli
