// The scripted SOCKS server, proved with plain libcurl transfers through it to the test page.

#include "local_servers.h"
#include "socks_proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

using namespace korvel::test;

namespace {

// A null user means that no credentials are set at all. When user is set, password must be too,
// since both are handed to libcurl together.
struct Login {
    const char *user = nullptr;
    const char *password = nullptr;
};

// One row: the server's script, the client's settings, and what each side should report. A reply
// of -1 goes with rows where the server completes no SOCKS reply, and an empty seenHost with rows
// where it never learns the destination.
struct SocksCase {
    const char *name;
    SocksScript script;
    curl_proxytype type;
    const char *host; // the URL's host; names only with a type that leaves them to the proxy
    Login sent;
    CURLcode code;
    // What the server saw and did.
    int version;
    std::string seenHost;
    int reply;
    bool connected;
};

void PrintTo(const SocksCase &c, std::ostream *out)
{
    *out << c.name;
}

size_t keep(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// The stalling modes are ended by the transfer's own time-out.
bool stalls(const SocksCase &c)
{
    // Both modes leave the client waiting for bytes that do not come, so these rows get a short
    // time-out to keep the suite quick.
    return c.script.mode == SocksMode::Silent || c.script.mode == SocksMode::HalfReply;
}

class SocksProxyTest : public ::testing::TestWithParam<SocksCase> { };

TEST_P(SocksProxyTest, FetchesThroughTheScript)
{
    const SocksCase &c = GetParam();
    TestPageServer page;
    ScriptedSocksProxy proxy(c.script);
    ASSERT_TRUE(proxy.ok());

    // The real page's port is used even for hosts outside loopback, so the port the server records
    // can be compared in every row that has a destination.
    const std::string url
        = std::string("http://") + c.host + ':' + std::to_string(page.port()) + "/Korvex.html";
    std::string body;
    long status = 0;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "127.0.0.1");
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(proxy.port()));
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(c.type));
    // Overrides a no_proxy variable in the environment; bypassing the proxy would leave its record
    // empty.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (c.sent.user) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, c.sent.user);
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, c.sent.password);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The stalling rows expect the time-out itself, so 500 ms is enough. For the others 15 s is
    // only a limit that a working transfer should not come near.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, stalls(c) ? 500L : 15000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const auto started = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    const auto took = std::chrono::steady_clock::now() - started;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Stopped before its record is read, so that the checks below look at a finished exchange.
    proxy.stop();

    EXPECT_EQ(code, c.code) << curl_easy_strerror(code);
    // Leaves 5 s above the longest transfer time-out, so it fails only if libcurl did not return
    // when its own limit ran out.
    EXPECT_LT(took, std::chrono::seconds(20));
    const bool fetched = c.code == CURLE_OK;
    EXPECT_EQ(status, fetched ? 200 : 0);
    // A failed row must not reach the page. This includes the half-reply rows, where the server
    // did connect to the page but the client never got far enough to send its request.
    EXPECT_EQ(page.requests().size(), fetched ? 1 : 0);
    const std::vector<SocksRequest> seen = proxy.requests();
    // Exactly one exchange is expected, also after a refusal, so a client that retried would fail
    // here. It also guards the indexing below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].version, c.version);
    EXPECT_EQ(seen[0].host, c.seenHost);
    EXPECT_EQ(seen[0].reply, c.reply);
    EXPECT_EQ(seen[0].connected, c.connected);
    // Without a destination there is no port to compare either.
    if (!c.seenHost.empty()) {
        EXPECT_EQ(seen[0].port, page.port());
    }
    const std::vector<uint8_t> &offered = seen[0].offeredMethods;
    // The server's chosen method must really be absent from the client's offer, or the row would
    // be testing an ordinary handshake.
    if (c.script.mode == SocksMode::UnofferedMethod) {
        EXPECT_EQ(std::count(offered.begin(), offered.end(), seen[0].method), 0);
    }
    // Limited to SOCKS5 because a SOCKS4 request carries a user ID but no password. Without
    // credentials to send there is nothing to compare.
    if (c.script.mode == SocksMode::RequireLogin && c.version == 5 && c.sent.user) {
        EXPECT_EQ(seen[0].user, c.sent.user);
        EXPECT_EQ(seen[0].password, c.sent.password);
    }
}

// Changes the mode alone and leaves the rest of the script at its defaults, as a row with an empty
// script does.
SocksScript mode(SocksMode m)
{
    SocksScript script;
    script.mode = m;
    return script;
}

// The login mode with the credentials it accepts. They must match kRight, and the colon in the
// password checks that it arrives whole.
SocksScript loginScript()
{
    SocksScript script = mode(SocksMode::RequireLogin);
    script.user = "alice";
    script.password = "se:cret";
    return script;
}

// Sets which SOCKS4 variants the server speaks. There is no switch for SOCKS5 here: kOnly5 turns
// off both variants, and kNo4a keeps plain SOCKS4 but refuses its extension for names.
SocksScript versions(bool socks4, bool socks4a)
{
    SocksScript script;
    script.socks4 = socks4;
    script.socks4a = socks4a;
    return script;
}

const SocksScript kLogin = loginScript();
const SocksScript kOnly5 = versions(false, false);
const SocksScript kNo4a = versions(true, false);
const Login kRight { "alice", "se:cret" };
// Only the password is wrong. SOCKS4 would not notice that, so its refusal row sends no user ID
// instead.
const Login kWrong { "alice", "secret" };

// The type decides who resolves a name: with k4 and k5 libcurl does it and sends an address, with
// k4a and k5Name the proxy receives the name. Rows that expect a name in seenHost need one of the
// latter two.
constexpr auto k4 = CURLPROXY_SOCKS4;
constexpr auto k4a = CURLPROXY_SOCKS4A;
constexpr auto k5 = CURLPROXY_SOCKS5;
constexpr auto k5Name = CURLPROXY_SOCKS5_HOSTNAME;
constexpr auto kOk = CURLE_OK;
constexpr auto kProxy = CURLE_PROXY;
constexpr auto kTimeOut = CURLE_OPERATION_TIMEDOUT;
constexpr auto kLocal = "127.0.0.1";

// The refused logins differ by protocol. SOCKS4 sends the destination and user ID in one message,
// so the server has seen the host and answers 0x5D; SOCKS5 settles the login first, so the host
// stays empty and the reply -1. Success is 0x5A in SOCKS4 and 0x00 in SOCKS5. The silent and
// http_error rows expect version 0, since the server there records no version.
INSTANTIATE_TEST_SUITE_P(Socks, SocksProxyTest,
    ::testing::Values(SocksCase { "socks4", {}, k4, kLocal, {}, kOk, 4, kLocal, 0x5A, true },
        SocksCase { "socks4a_name", {}, k4a, "localhost", {}, kOk, 4, "localhost", 0x5A, true },
        SocksCase { "socks5_address", {}, k5, kLocal, {}, kOk, 5, kLocal, 0x00, true },
        SocksCase { "socks5_name", {}, k5Name, "localhost", {}, kOk, 5, "localhost", 0x00, true },
        SocksCase { "socks5_no_login", kLogin, k5Name, kLocal, {}, kProxy, 5, "", -1, false },
        SocksCase { "socks5_login", kLogin, k5Name, kLocal, kRight, kOk, 5, kLocal, 0x00, true },
        SocksCase {
            "socks5_wrong_login", kLogin, k5Name, kLocal, kWrong, kProxy, 5, "", -1, false },
        SocksCase { "socks4_user_id", kLogin, k4, kLocal, kRight, kOk, 4, kLocal, 0x5A, true },
        SocksCase {
            "socks4_wrong_user_id", kLogin, k4, kLocal, {}, kProxy, 4, kLocal, 0x5D, false },
        SocksCase { "no_acceptable_method", mode(SocksMode::NoAcceptableMethod), k5Name, kLocal, {},
            kProxy, 5, "", -1, false },
        SocksCase { "unoffered_method", mode(SocksMode::UnofferedMethod), k5Name, kLocal, {},
            kProxy, 5, "", -1, false },
        SocksCase { "socks4_reject", mode(SocksMode::Reject), k4, kLocal, {}, kProxy, 4, kLocal,
            0x5B, false },
        SocksCase { "socks5_reject", mode(SocksMode::Reject), k5Name, kLocal, {}, kProxy, 5, kLocal,
            0x05, false },
        SocksCase { "socks4_half_reply", mode(SocksMode::HalfReply), k4, kLocal, {}, kTimeOut, 4,
            kLocal, -1, true },
        SocksCase { "socks5_half_reply", mode(SocksMode::HalfReply), k5Name, kLocal, {}, kTimeOut,
            5, kLocal, -1, true },
        SocksCase {
            "silent", mode(SocksMode::Silent), k5Name, kLocal, {}, kTimeOut, 0, "", -1, false },
        SocksCase { "http_error", mode(SocksMode::HttpError), k5Name, kLocal, {}, kProxy, 0, "", -1,
            false },
        SocksCase { "socks4_to_socks5_only", kOnly5, k4, kLocal, {}, kProxy, 4, "", -1, false },
        SocksCase { "socks4a_to_socks4_only", kNo4a, k4a, "localhost", {}, kProxy, 4, "localhost",
            0x5B, false },
        SocksCase { "socks5_outside_name", {}, k5Name, "proxy.example", {}, kProxy, 5,
            "proxy.example", 0x02, false },
        SocksCase { "socks5_outside_address", {}, k5Name, "192.0.2.1", {}, kProxy, 5, "192.0.2.1",
            0x02, false },
        SocksCase { "socks4a_outside_name", {}, k4a, "proxy.example", {}, kProxy, 4,
            "proxy.example", 0x5B, false },
        SocksCase { "socks4_outside_address", {}, k4, "192.0.2.1", {}, kProxy, 4, "192.0.2.1", 0x5B,
            false }),
    [](const ::testing::TestParamInfo<SocksCase> &info) { return std::string(info.param.name); });

} // namespace
