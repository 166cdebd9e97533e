#include "cli/check_command.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/convert_command.h"
#include "cli/exit_status.h"
#include "cli/judge_command.h"
#include "cli/pool_command.h"
#include "cli/serve_command.h"
#include "cli/summary_command.h"
#include "cli/watch_command.h"
#include "cli/web_command.h"
#include "engine/curl_library.h"
#include "engine/system_limits.h"
#include "pool/pool_store.h"
#include "settings/settings_store.h"
#include "sources/list_fetch.h"

#include <QCoreApplication>
#include <QUrl>

#include <clocale>
#include <csignal>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    using namespace korvel::cli;
    const korvel::CurlLibrary curl;
    const long openFileLimit = korvel::raiseOpenFileLimit();
    // A reader that goes away (`| head -1`) makes the next write fail with EPIPE, which is
    // reported and ends the run, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"korvel-cli"_s);
    // cJSON reads numbers with the locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");

    const Invocation invocation = parseCommandLine(QCoreApplication::arguments());
    // A source URL's login and key are taken; any user of the machine can read the command
    // line, so they leave it (the safe place for them is --sources-file).
    if (invocation.command == Invocation::Command::Watch) {
        for (int i = 1; i < argc; ++i) {
            const QString argument = QString::fromLocal8Bit(argv[i]);
            if (korvel::isListUrl(argument) && korvel::urlWithoutSecrets(argument) != argument)
                hideArgument(argv[i]);
        }
    }
    // So does a pool server's password written into its URI (PGPASSWORD or .pgpass keep it off).
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (korvel::isServerPool(argument)
            && (!QUrl(argument).password().isEmpty() || argument.contains(u"password="_s)))
            hideArgument(argv[i]);
    }
    switch (invocation.command) {
    case Invocation::Command::Check: {
        if (!curl.ok()) {
            printError(u"the transfer library (libcurl) could not be initialised"_s);
            return ExitFileError;
        }
        const korvel::SettingsStore settings;
        return runCheck(invocation.check, settings, openFileLimit);
    }
    case Invocation::Command::Convert:
        return runConvert(invocation.convert);
    case Invocation::Command::Judge:
        return runJudgeCommand(invocation.judgeListen);
    case Invocation::Command::Summary:
        return runSummary(invocation.summary);
    case Invocation::Command::Pool:
        return runPool(invocation.pool);
    case Invocation::Command::PoolCopy:
        return runPoolCopy(invocation.poolCopy);
    case Invocation::Command::Watch: {
        if (!curl.ok()) {
            printError(u"the transfer library (libcurl) could not be initialised"_s);
            return ExitFileError;
        }
        const korvel::SettingsStore settings;
        return runWatch(invocation.watch, settings, openFileLimit);
    }
    case Invocation::Command::Serve:
        hideLoginArguments(argc, argv);
        if (!curl.ok()) {
            printError(u"the transfer library (libcurl) could not be initialised"_s);
            return ExitFileError;
        }
        return runServe(invocation.serve);
    case Invocation::Command::Web:
        return runWeb(invocation.web);
    case Invocation::Command::None:
        break;
    }
    printText(stdout, invocation.standardOutput);
    printText(stderr, invocation.standardError);
    return invocation.exitStatus;
}
