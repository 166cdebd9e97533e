#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace korvel {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool isValidUtf8(const char *text, qsizetype length);

// A text from outside (a client's destination, a stored list line) as it may be printed on a
// terminal or in a log: control characters (C0, DEL, C1) and the line and paragraph separators
// become \xNN or \uNNNN and a backslash becomes two, so no escape sequence or forged line
// reaches the reader.
QString printableText(QStringView text);

} // namespace korvel
