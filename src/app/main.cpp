#include "app/korvel_app.h"
#include "ui/main_frame.h"

#include "engine/curl_library.h"
#include "engine/settings_store.h"
#include "engine/system_limits.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"

#include <cstdio>

int main(int, char **argv)
{
    const korvel::CurlLibrary curl;
    if (!curl.ok()) {
        std::fputs("korvel: the transfer library (libcurl) could not be initialised\n", stderr);
        return 1;
    }
    korvel::raiseOpenFileLimit();

    // The program takes no arguments: the toolkit sees only the program's name.
    int appArgc = 1;
    korvel::CKorvelApp app(appArgc, argv);

    korvel::SettingsStore settings;
    korvel::QtFileDialogs fileDialogs;
    korvel::QtMessageBoxes messages;
    korvel::CKorvelMainFrame frame(settings, fileDialogs, messages);
    frame.show();
    return app.exec();
}
