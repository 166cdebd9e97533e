#pragma once

#include <QString>

#include <cstdio>

namespace korvel::cli {

// "korvel-cli: " and the text on standard error, in UTF-8, ending the progress line first.
void printError(const QString &text);
// The text as it stands on the stream, in UTF-8.
void printText(std::FILE *stream, const QString &text);

bool isTerminal(std::FILE *stream);

} // namespace korvel::cli
