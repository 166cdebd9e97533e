/*
 * Chooses the text for a failed write in order: full disk or quota, then errno's text, then the
 * device's.
 */
#include "table/io_result.h"

#include <QCoreApplication>
#include <QIODevice>

#include <cerrno>

namespace korvel {

QString writeFailureCause(const QIODevice &device, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QCoreApplication::translate("IoResult", "磁盘空间不足");
    if (error != 0)
        return qt_error_string(error);
    return device.errorString();
}

} // namespace korvel
