/*
 * Writes UTF-8 text to C streams and asks the descriptor under a stream whether it is a terminal
 * or has lost its reader.
 */
#include "cli/console.h"

#include <poll.h>
#include <unistd.h>

namespace korvel::cli {

using namespace Qt::StringLiterals;

void printText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printError(const QString &text)
{
    printText(stderr, u"korvel-cli: "_s + text + u'\n');
}

bool isTerminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

bool readerGone(std::FILE *stream)
{
    // Errors and hang-ups are reported whatever the events asked for.
    pollfd watched { fileno(stream), 0, 0 };
    // The timeout of 0 makes poll() return at once, so asking never holds up a run.
    return poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace korvel::cli
