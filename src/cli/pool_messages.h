#pragma once

#include "pool/pool_error.h"

#include <QString>

namespace korvel::cli {

// Why a pool could not be opened, read or written, in English, to follow "cannot read POOL: ".
QString poolErrorText(const PoolError &error);

} // namespace korvel::cli
