#include "app/korvel_app.h"
#include "engine/curl_library.h"
#include "engine/system_limits.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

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
    // The window tests run without a display and never see the user's desktop settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Whatever Qt itself keeps (the file dialog's last folder) goes to a folder of the run's own.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const korvel::CurlLibrary curl;
    // Each check in flight holds two transfers, and the servers in this process their far ends.
    korvel::raiseOpenFileLimit();
    standardHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvane"));
    QApplication::setApplicationName(QStringLiteral("Korvel"));
    QApplication::setWindowIcon(korvel::programIcon());
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
