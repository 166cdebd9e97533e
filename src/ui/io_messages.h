#pragma once

#include "lists/io_result.h"

#include <QString>

namespace korvel {

// Why a list could not be read or written, in the window's words: the cause that its messages
// put beside the file's name.
QString ioErrorText(const IoResult &result);

} // namespace korvel
