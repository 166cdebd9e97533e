#include "check_command.h"
#include "command_line.h"
#include "console.h"
#include "convert_command.h"
#include "exit_status.h"
#include "settings_store.h"
#include "system_limits.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <clocale>

using namespace Qt::StringLiterals;

namespace {

// libcurl's global state is set up once, before a test run starts a thread.
class CurlLibrary {
public:
    CurlLibrary() : m_ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) { }
    ~CurlLibrary()
    {
        if (m_ok)
            curl_global_cleanup();
    }
    CurlLibrary(const CurlLibrary &) = delete;
    CurlLibrary &operator=(const CurlLibrary &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

} // namespace

int main(int argc, char **argv)
{
    using namespace korvel::cli;
    CurlLibrary curl;
    korvel::raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"korvel-cli"_s);
    // cJSON reads numbers with the locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");

    const Invocation invocation = parseCommandLine(QCoreApplication::arguments());
    switch (invocation.command) {
    case Invocation::Command::Check: {
        if (!curl.ok()) {
            printError(u"the transfer library (libcurl) could not be initialised"_s);
            return ExitFileError;
        }
        const korvel::SettingsStore settings;
        return runCheck(invocation.check, settings);
    }
    case Invocation::Command::Convert:
        return runConvert(invocation.convert);
    case Invocation::Command::None:
        break;
    }
    printText(stdout, invocation.standardOutput);
    printText(stderr, invocation.standardError);
    return invocation.exitStatus;
}
