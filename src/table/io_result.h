#pragma once

#include <QString>

namespace korvel {

// Outcome of reading or writing a list: how many rows went through, and on failure a cause
// in the user's language that the front ends put beside the file's name.
struct IoResult {
    bool ok = true;
    QString error;
    qint64 rows = 0;

    static IoResult failure(const QString &cause, qint64 rows = 0)
    {
        return { false, cause, rows };
    }
};

} // namespace korvel
