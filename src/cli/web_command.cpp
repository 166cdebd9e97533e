#include "cli/web_command.h"

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/interrupt_signal.h"
#include "cli/judge_command.h"
#include "cli/list_inputs.h"
#include "cli/pool_messages.h"
#include "settings/settings_store.h"
#include "web/pool_snapshots.h"
#include "web/web_server.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace korvel::cli {

using namespace Qt::StringLiterals;

namespace {

// A token shorter than this could be guessed by asking.
constexpr qsizetype kMinTokenBytes = 16;
// How often the pool is read again.
constexpr std::chrono::seconds kRefreshPeriod { 5 };

// The token without the line end an editor leaves after it; the problem, or empty.
QString readToken(const QString &path, QByteArray &token)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"cannot read %1: %2"_s.arg(displayName(path), file.errorString());
    token = file.read(4096);
    while (token.endsWith('\n') || token.endsWith('\r'))
        token.chop(1);
    if (token.size() < kMinTokenBytes || token.contains('\n') || token.trimmed() != token)
        return u"the token in %1 must be one line of at least %2 characters, without spaces "
               u"around it"_s.arg(displayName(path))
                   .arg(kMinTokenBytes);
    return {};
}

} // namespace

int runWeb(const WebOptions &options, std::FILE *out)
{
    ListenAddress where;
    if (const QString problem = readListenAddress(options.listen, where); !problem.isEmpty()) {
        printError(problem);
        return ExitUsage;
    }
    WebSettings settings;
    if (!options.tokenFile.isEmpty()) {
        if (const QString problem = readToken(options.tokenFile, settings.token);
            !problem.isEmpty()) {
            printError(problem);
            return ExitFileError;
        }
    }
    settings.showLogins = options.showLogins && !settings.token.isEmpty();
    settings.allowOrigin = options.allowOrigin.toUtf8();
    settings.english = SettingsStore().speaksEnglish(QLocale::system().language());
    const QString name = displayName(options.pool);
    // Serving reads only: a pool that is not there is a mistyped name, not one to create.
    if (!QFileInfo::exists(options.pool)) {
        printError(u"cannot read %1: no such file"_s.arg(name));
        return ExitFileError;
    }
    PoolError error;
    const std::unique_ptr<PoolSnapshots> pool
        = PoolSnapshots::open(options.pool, kRefreshPeriod, &error);
    if (!pool) {
        printError(u"cannot read %1: %2"_s.arg(name, poolErrorText(error)));
        return ExitFileError;
    }
    InterruptSignal interrupt(InterruptSignal::Stop::CtrlCOrTerminate);
    WebServer server(*pool, settings);
    if (!server.listen(where.address, where.port)) {
        printError(u"cannot listen on %1: %2"_s.arg(options.listen, server.errorString()));
        return ExitFileError;
    }
    printText(out,
        u"web listening on http://%1/; Ctrl+C stops it\n"_s.arg(
            authorityOf(server.serverAddress(), server.serverPort())));
    QEventLoop loop;
    QObject::connect(&interrupt, &InterruptSignal::interrupted, &loop, &QEventLoop::quit);
    interrupt.setPhase(InterruptSignal::Phase::Running);
    loop.exec();
    return ExitDone;
}

} // namespace korvel::cli
