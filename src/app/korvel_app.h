#pragma once

#include <QApplication>

namespace korvel {

// The application object: names the program for the settings store and the desktop, and
// carries its icon. The command line is left to main: it names lists to open.
class CKorvelApp : public QApplication {
    Q_OBJECT

public:
    CKorvelApp(int &argc, char **argv);
};

// The program's icon at the sizes a desktop asks for.
QIcon programIcon();

} // namespace korvel
