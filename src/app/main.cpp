#include "korvel_app.h"
#include "main_frame.h"

#include "file_dialogs.h"
#include "message_boxes.h"
#include "settings_store.h"
#include "system_limits.h"

#include <curl/curl.h>

#include <cstdio>

namespace {

// libcurl's global state is set up once, before the toolkit or a test run starts a thread.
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

int main(int, char **argv)
{
    CurlLibrary curl;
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
