#pragma once

#include <QtGlobal>

namespace korvel {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool isValidUtf8(const char *text, qsizetype length);

} // namespace korvel
