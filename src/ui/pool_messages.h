#pragma once

#include "pool/pool_error.h"

#include <QString>

namespace korvel {

// Why a pool could not be opened, read or written, in the window's words.
QString poolErrorText(const PoolError &error);

} // namespace korvel
