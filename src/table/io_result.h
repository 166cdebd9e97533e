#pragma once

#include <QString>

class QIODevice;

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

// Why a write to the device failed, given errno as it stood right after the write (cleared just
// before it): "磁盘空间不足" for a full disk, the system's text for other errors, else the device's
// own. Qt 6.4's QSaveFile calls a full disk "Unknown error".
QString writeFailureCause(const QIODevice &device, int error);

} // namespace korvel
