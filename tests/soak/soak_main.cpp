#include "system_limits.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

// The offscreen platform warns about every window feature it lacks; those lines are noise here.
QtMessageHandler standardHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    standardHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A thousand workers hold two transfers each, and the farm in this process their far ends.
    std::printf("[ measure  ] open-file limit: %ld\n", korvel::raiseOpenFileLimit());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    standardHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvane"));
    QApplication::setApplicationName(QStringLiteral("Korvel"));
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    curl_global_cleanup();
    return result;
}
