// Judges' replies in their three styles, and what the headers that reached a judge say about a
// proxy's anonymity.

#include "engine/judge_reply.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

TEST(JudgeReply, ReadsEachStyleOfJudge)
{
    struct Case {
        const char *name;
        std::string body;
        QString remote;
        QString forwardedFor;
    };
    const Case cases[] = {
        { "korvel",
            R"({"remote":"127.0.0.2","headers":{"Host":"j","X-Forwarded-For":"10.0.0.9"},"token":"t"})",
            u"127.0.0.2"_s, u"10.0.0.9"_s },
        { "httpbin", R"({"origin":"10.0.0.9, 127.0.0.3","headers":{"X-Forwarded-For":"10.0.0.9"}})",
            u"127.0.0.3"_s, u"10.0.0.9"_s },
        { "azenv",
            "<html><pre>\nREMOTE_ADDR = 127.0.0.4\nREMOTE_PORT = 5555\nHTTP_HOST = j\n"
            "HTTP_X_FORWARDED_FOR = 10.0.0.9\nREQUEST_METHOD = GET\n</pre></html>",
            u"127.0.0.4"_s, u"10.0.0.9"_s },
        { "azenv_one_line",
            "<p>REMOTE_ADDR = 127.0.0.5<br/>HTTP_X_FORWARDED_FOR = 10.0.0.9<BR>"
            "HTTP_USER_AGENT = a &amp; b</p>",
            u"127.0.0.5"_s, u"10.0.0.9"_s },
        { "azenv_table",
            "<table><tr><th>REMOTE_ADDR</th><td>127.0.0.6</td></tr><tr><th>HTTP_X_FORWARDED_FOR"
            "</th><td>10.0.0.9</td></tr><tr><th>HTTP_X_EMPTY</th><td></td></tr></table>",
            u"127.0.0.6"_s, u"10.0.0.9"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JudgeEcho> echo = parseJudgeReply(c.body);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->remote, c.remote);
        EXPECT_EQ(echo->header(u"x-forwarded-for"), c.forwardedFor);
    }
}

TEST(JudgeReply, AReplyOfNoJudgeIsNone)
{
    for (const std::string &body : { std::string(), std::string("<html>Korvex</html>"),
             std::string("[1,2]"), std::string(R"({"headers":{}})"), std::string("\x01\xff") })
        EXPECT_FALSE(parseJudgeReply(body)) << body;
}

TEST(JudgeReply, FindsAnAddressInEveryFormProxiesWriteIt)
{
    const std::pair<QString, QStringList> cases[] = {
        { u"127.0.0.1"_s, { u"127.0.0.1"_s } },
        { u"10.0.0.1, 127.0.0.1:5123"_s, { u"10.0.0.1"_s, u"127.0.0.1"_s } },
        { u"for=127.0.0.1;proto=http;by=10.0.0.2"_s, { u"127.0.0.1"_s, u"10.0.0.2"_s } },
        { u"for=\"[::1]:4711\""_s, { u"::1"_s } },
        { u"[2001:db8::1]"_s, { u"2001:db8::1"_s } },
        { u"2001:DB8::1"_s, { u"2001:db8::1"_s } },
        { u"127.000.000.001"_s, { u"127.0.0.1"_s } },
        { u"unknown, 1.1 tinyproxy (tinyproxy/1.11.1)"_s, {} },
    };
    for (const auto &[value, expected] : cases) {
        const std::vector<QString> found = addressesIn(value);
        EXPECT_EQ(QStringList(found.begin(), found.end()), expected) << value.toStdString();
    }
}

JudgeEcho echo(std::vector<std::pair<QString, QString>> headers)
{
    return JudgeEcho { u"127.0.0.1"_s, std::move(headers) };
}

TEST(JudgeReply, AnonymityComesFromWhatTheProxyAddedToTheBaseline)
{
    const QString own = u"127.0.0.1"_s;
    // On loopback the judge's own Host names the client's address: the baseline has it too.
    const JudgeEcho baseline
        = echo({ { u"Host"_s, u"127.0.0.1:8000"_s }, { u"User-Agent"_s, u"Korvel"_s } });
    const std::pair<std::vector<std::pair<QString, QString>>, Anonymity> cases[] = {
        { { { u"Host"_s, u"127.0.0.1:8000"_s }, { u"X-Forwarded-For"_s, u"127.0.0.1"_s } },
            Anonymity::Transparent },
        { { { u"Forwarded"_s, u"for=\"[::ffff:127.0.0.1]:1\""_s } }, Anonymity::Transparent },
        { { { u"X-Real-IP"_s, u"127.0.0.1"_s } }, Anonymity::Transparent },
        { { { u"Via"_s, u"1.1 squid"_s }, { u"X-Forwarded-For"_s, u"unknown"_s } },
            Anonymity::Anonymous },
        { { { u"via"_s, u"1.1 tinyproxy (tinyproxy/1.11.1)"_s } }, Anonymity::Anonymous },
        { { { u"X-Forwarded-For"_s, u"10.9.9.9"_s } }, Anonymity::Anonymous },
        { { { u"Host"_s, u"127.0.0.1:8000"_s }, { u"User-Agent"_s, u"Korvel"_s } },
            Anonymity::Elite },
        { { { u"User-Agent"_s, u"Korvel"_s }, { u"Cache-Control"_s, u"max-age=0"_s } },
            Anonymity::Elite },
    };
    for (const auto &[headers, expected] : cases)
        EXPECT_EQ(classifyAnonymity(echo(headers), baseline, own), expected)
            << headers.front().first.toStdString();
    // An own address that is none says nothing about any proxy.
    EXPECT_EQ(classifyAnonymity(echo({ { u"X-Forwarded-For"_s, u"127.0.0.1"_s } }), baseline, {}),
        Anonymity::Unknown);
}

} // namespace
