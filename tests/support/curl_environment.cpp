// libcurl's global set-up, done once before any test starts a thread, as a program's main does.

#include <curl/curl.h>

#include <gtest/gtest.h>

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment *const g_curl
    = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
