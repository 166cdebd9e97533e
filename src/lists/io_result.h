#pragma once

#include <QString>

namespace korvel {

// Why reading or writing a list failed. The front ends put it into words, with the values the
// result carries beside it.
enum class IoError : quint8 {
    None,
    // Opening a file.
    UnsupportedType,
    IsFolder,
    NotRegularFile,
    FileMissing,
    FolderMissing,
    NoPermission,
    // detail: the system's text, or the path when nothing could be opened.
    CannotOpen,
    // Reading. detail: the device's text.
    ReadFailed,
    // line; number: the longest a line may be, in KiB.
    LineTooLong,
    // CSV, at line: a quote that is not closed; text after a closing quote; a quote inside a
    // cell that is not quoted; a header line with no known column name.
    QuoteNotClosed,
    TextAfterQuote,
    QuoteInCell,
    NoHeader,
    // JSON lines, at line: the line is no object.
    NotAnObject,
    // At line, the field named in detail holds no number, or no value of its kind.
    BadNumber,
    BadValue,
    // A table archive: a string length beyond what a string can hold (number: characters) or
    // beyond the end of the file (number: bytes); the file ends inside a row; the file declares
    // more rows (number) than it can hold.
    LengthOverflow,
    LengthBeyondEnd,
    UnexpectedEnd,
    TooManyRows,
    // Writing; systemError and detail tell why. A save whose every write went through, and which
    // could not replace the file.
    WriteFailed,
    SaveFailed,
    // number: a row, from 1, whose scheme or login no line of a text list can hold.
    RowUnwritable,
    // detail: a cause already put into words where it arose (a download's).
    Other,
};

// Outcome of reading or writing a list: how many rows went through, and on failure why.
struct IoResult {
    bool ok = true;
    IoError error = IoError::None;
    // The line of the file the error is on, from 1; 0 for none.
    qint64 line = 0;
    // The figure the error names (see IoError).
    qint64 number = 0;
    QString detail;
    // errno as it stood right after a refused write; 0 when the device's own text says why.
    int systemError = 0;
    qint64 rows = 0;

    static IoResult failure(IoError error, qint64 rows = 0)
    {
        IoResult result;
        result.ok = false;
        result.error = error;
        result.rows = rows;
        return result;
    }
    static IoResult failure(IoError error, const QString &detail, qint64 rows = 0)
    {
        IoResult result = failure(error, rows);
        result.detail = detail;
        return result;
    }
    IoResult atLine(qint64 number) const
    {
        IoResult result = *this;
        result.line = number;
        return result;
    }
    IoResult withNumber(qint64 figure) const
    {
        IoResult result = *this;
        result.number = figure;
        return result;
    }
};

} // namespace korvel
