#include "app/korvel_app.h"
#include "ui/main_frame.h"

#include "engine/curl_library.h"
#include "settings/settings_store.h"
#include "engine/system_limits.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"
#include "ui/translations.h"

#include <QDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // Answered before any window or display is needed, as a terminal user expects.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<QString> answer = korvel::commandLineAnswer(arguments)) {
        std::fputs(answer->toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const korvel::CurlLibrary curl;
    if (!curl.ok()) {
        std::fputs("korvel: the transfer library (libcurl) could not be initialised\n", stderr);
        return 1;
    }
    korvel::raiseOpenFileLimit();

    // The arguments name lists to open; the toolkit sees only the program's name.
    int appArgc = 1;
    korvel::KorvelApp app(appArgc, argv);

    korvel::SettingsStore settings;
    const korvel::Translations translations(korvel::interfaceLocale(settings));
    korvel::QtFileDialogs fileDialogs;
    korvel::QtMessageBoxes messages;
    korvel::MainFrame frame(settings, fileDialogs, messages);
    frame.show();
    const QStringList files = korvel::listsToOpen(arguments, QDir::current());
    // From the event loop, so that the window is up before any warning about a file.
    QTimer::singleShot(0, &frame, [&frame, files] {
        for (const QString &file : files)
            frame.openFile(file);
    });
    return app.exec();
}
