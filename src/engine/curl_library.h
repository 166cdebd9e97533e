#pragma once

#include <curl/curl.h>

namespace korvel {

// libcurl's global state, set up once in main before any thread starts and released at exit.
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

} // namespace korvel
