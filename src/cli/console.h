#pragma once

#include <QString>

#include <cstdio>

namespace korvel::cli {

// "korvel-cli: " and the text on standard error, in UTF-8, ending the progress line first.
void printError(const QString &text);
// The text as it stands on the stream, in UTF-8.
void printText(std::FILE *stream, const QString &text);

bool isTerminal(std::FILE *stream);
// True when the stream is a pipe or socket whose reading end has gone (after `| head -1`):
// the next write would fail, so a run need not wait for its next result to find out.
bool readerGone(std::FILE *stream);

} // namespace korvel::cli
