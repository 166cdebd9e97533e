/*
 * Sets the application's identity and icon, and turns command-line arguments into file paths. The
 * constructor gets its window icon from programIcon(), while listsToOpen() works only from its
 * parameters.
 */
#include "app/korvel_app.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <clocale>

namespace korvel {

CKorvelApp::CKorvelApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Halvane"));
    setApplicationName(QStringLiteral("Korvel"));
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    // Groups the window's task-bar entry with korvel.desktop.
    setDesktopFileName(QStringLiteral("korvel"));
    setWindowIcon(programIcon());
    // The JSON reader of the location lookup reads numbers with the locale's decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

QStringList listsToOpen(const QStringList &arguments, const QDir &current)
{
    QStringList files;
    // mid(1) skips the program's name and gives an empty list when nothing follows it. Started in
    // /home/a, "../b/x.txt" becomes "/home/b/x.txt"; an absolute argument keeps its own root.
    for (const QString &argument : arguments.mid(1))
        files << QDir::cleanPath(current.absoluteFilePath(argument));
    return files;
}

QIcon programIcon()
{
    QSvgRenderer renderer(QStringLiteral(":/korvel/korvel.svg"));
    QIcon icon;
    for (const int side : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(side, side);
        // A new pixmap holds undefined contents, so it is cleared before the drawing is blended
        // onto it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace korvel
