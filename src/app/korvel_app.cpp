/*
 * Gives the program its identity, answers the options that need no window and draws the icon. main
 * calls commandLineAnswer before it creates the application object, so that function works on
 * strings alone. The constructor calls programIcon, which paints pixmaps and so needs the
 * QApplication base to be complete. It sets the numeric locale last, because Qt's own start-up on
 * Unix applies the user's locale and would undo an earlier call.
 */
#include "app/korvel_app.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <clocale>

using namespace Qt::StringLiterals;

namespace korvel {

KorvelApp::KorvelApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Halvane"));
    setApplicationName(QStringLiteral("Korvel"));
    setApplicationVersion(QStringLiteral(KORVEL_VERSION));
    // Groups the window's task-bar entry with korvel.desktop.
    setDesktopFileName(QStringLiteral("korvel"));
    setWindowIcon(programIcon());
    // The JSON reader of the location lookup reads numbers with the locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

std::optional<QString> commandLineAnswer(const QStringList &arguments)
{
    // Skips the program's name. The version is tested first, so it wins when both options are
    // given.
    const QStringList given = arguments.mid(1);
    if (given.contains(u"--version"_s) || given.contains(u"-v"_s))
        return u"korvel %1\n"_s.arg(QStringLiteral(KORVEL_VERSION));
    if (!given.contains(u"--help"_s) && !given.contains(u"-h"_s))
        return std::nullopt;
    return u"Usage: korvel [FILE...]\n"
           u"\n"
           u"Checks lists of HTTP and SOCKS proxy servers in a window. Each FILE is opened as a\n"
           u"list once the window is up, in the format its extension names: a text list (.txt),\n"
           u"a table archive (.kv), CSV (.csv) or JSON lines (.json, .jsonl).\n"
           u"\n"
           u"  -h, --help     print this help and exit\n"
           u"  -v, --version  print the version and exit\n"
           u"\n"
           u"korvel-cli checks, converts and serves the same lists without a window.\n"_s;
}

QStringList listsToOpen(const QStringList &arguments, const QDir &current)
{
    QStringList files;
    for (const QString &argument : arguments.mid(1))
        files << QDir::cleanPath(current.absoluteFilePath(argument));
    return files;
}

QIcon programIcon()
{
    QSvgRenderer renderer(QStringLiteral(":/korvel/korvel.svg"));
    QIcon icon;
    // Each size is drawn from the SVG itself, so small icons are not scaled down from a large
    // bitmap.
    for (const int side : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace korvel
