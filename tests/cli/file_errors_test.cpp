#include "cli/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvel;
using namespace korvel::cli;
using namespace Qt::StringLiterals;

namespace {

IoResult failed(IoError error, qint64 line = 0, qint64 number = 0, const QString &detail = {})
{
    return IoResult::failure(error, detail).atLine(line).withNumber(number);
}

// korvel-cli words every cause in English, whatever the locale, with its values.
TEST(FileErrors, EveryCauseIsWordedInEnglishWithItsValues)
{
    IoResult full = failed(IoError::SaveFailed);
    full.systemError = EDQUOT;
    const std::pair<IoResult, QString> cases[] = {
        { failed(IoError::UnsupportedType), u"unsupported file type"_s },
        { failed(IoError::IsFolder), u"this is a folder, not a file"_s },
        { failed(IoError::NotRegularFile), u"this is not a regular file"_s },
        { failed(IoError::FileMissing), u"the file does not exist"_s },
        { failed(IoError::FolderMissing), u"the folder does not exist"_s },
        { failed(IoError::NoPermission), u"permission denied"_s },
        { failed(IoError::CannotOpen, 0, 0, u"why"_s), u"cannot open the file (why)"_s },
        { failed(IoError::ReadFailed, 0, 0, u"why"_s), u"error reading the file: why"_s },
        { failed(IoError::LineTooLong, 7, 64),
            u"line 7 is longer than 64 KiB and is not a line of a proxy list"_s },
        { failed(IoError::QuoteNotClosed, 3), u"line 3: a quote is not closed"_s },
        { failed(IoError::TextAfterQuote, 4),
            u"line 4: a quote must be followed by a comma or the end of the line"_s },
        { failed(IoError::QuoteInCell, 2), u"line 2: a quote inside a cell that is not quoted"_s },
        { failed(IoError::NoHeader, 1),
            u"line 1 is not the header line of a CSV list: no known column name"_s },
        { failed(IoError::NotAnObject, 5), u"line 5 is not a JSON object"_s },
        { failed(IoError::BadNumber, 3, 0, u"delay_ms"_s),
            u"line 3: delay_ms is not a valid number"_s },
        { failed(IoError::BadValue, 2, 0, u"status"_s),
            u"line 2: the value of status is not recognised"_s },
        { failed(IoError::LengthOverflow, 0, 9), u"a string length overflows (9 characters)"_s },
        { failed(IoError::LengthBeyondEnd, 0, 12),
            u"a string length (12 bytes) exceeds what is left of the file"_s },
        { failed(IoError::UnexpectedEnd), u"unexpected end of file"_s },
        { failed(IoError::TooManyRows, 0, 99),
            u"the file is damaged: it declares 99 rows, more than it can hold"_s },
        { full, u"cannot save the file: not enough disk space"_s },
        { failed(IoError::WriteFailed, 0, 0, u"device text"_s),
            u"error writing the file: device text"_s },
        { failed(IoError::RowUnwritable, 0, 2),
            u"row 2 has a scheme or login that a line of a text list cannot hold; a CSV file or "
            u"JSON lines can save it"_s },
    };
    for (const auto &[result, text] : cases) {
        SCOPED_TRACE(int(result.error));
        EXPECT_EQ(fileErrorText(result).toStdString(), text.toStdString());
    }
}

} // namespace
