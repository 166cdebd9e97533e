#pragma once

#include "lists/io_result.h"

#include <QString>

namespace korvel::cli {

// Why a list could not be read or written, in English, to follow "cannot read 'x.txt': ".
QString fileErrorText(const IoResult &result);

} // namespace korvel::cli
