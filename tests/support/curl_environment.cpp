// libcurl's global set-up, done once before any test starts a thread, as a program's main does.

#include "engine/curl_library.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_curl = std::make_unique<korvel::CurlLibrary>();
        ASSERT_TRUE(m_curl->ok());
    }
    void TearDown() override { m_curl.reset(); }

private:
    std::unique_ptr<korvel::CurlLibrary> m_curl;
};

[[maybe_unused]] ::testing::Environment *const g_curl
    = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
