#pragma once

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <optional>

namespace korvel {

// The application object: names the program for the settings store and the desktop, and
// carries its icon. The command line is left to main: it names lists to open.
class KorvelApp : public QApplication {
    Q_OBJECT

public:
    KorvelApp(int &argc, char **argv);
};

// What `korvel --help` or `korvel --version` prints on standard output, without a window; nothing
// when the arguments name only lists.
std::optional<QString> commandLineAnswer(const QStringList &arguments);

// The lists the command line names (every argument after the program's name), as absolute paths
// resolved against the folder the program was started in.
QStringList listsToOpen(const QStringList &arguments, const QDir &current);

// The program's icon at the sizes a desktop asks for.
QIcon programIcon();

} // namespace korvel
