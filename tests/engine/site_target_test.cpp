#include "engine/site_target.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel {
namespace {

struct LineCase {
    const char *label;
    QString text;
    TargetError error;
    SiteTarget expected;
};

SiteTarget target(QString name, QString url)
{
    SiteTarget t;
    t.name = std::move(name);
    t.url = std::move(url);
    return t;
}

SiteTarget with(SiteTarget t, auto change)
{
    change(t);
    return t;
}

class TargetLineTest : public ::testing::TestWithParam<LineCase> { };

TEST_P(TargetLineTest, ParsesOrSaysWhyNot)
{
    const LineCase &c = GetParam();
    const TargetParse parse = parseTargetLine(c.text);
    EXPECT_EQ(parse.error, c.error);
    ASSERT_EQ(parse.target.has_value(), c.error == TargetError::None);
    if (!parse.target)
        return;
    EXPECT_EQ(*parse.target, c.expected);
    // What the settings keep reads back as the same target.
    const TargetParse again = parseTargetLine(c.expected.name + u'=' + targetLineBody(c.expected));
    ASSERT_TRUE(again.target);
    EXPECT_EQ(*again.target, c.expected);
}

const SiteTarget kShop = target(u"shop"_s, u"https://shop.example/cart"_s);

INSTANTIATE_TEST_SUITE_P(Lines, TargetLineTest,
    ::testing::Values(
        LineCase { "plain", u"shop=https://shop.example/cart"_s, TargetError::None, kShop },
        LineCase { "match", u"shop=https://shop.example/cart,match=Welcome, friend"_s,
            TargetError::None, with(kShop, [](SiteTarget &t) { t.text = u"Welcome, friend"_s; }) },
        LineCase { "regex_with_commas",
            u"shop=https://shop.example/cart,regex=#\\d{3,5},status=200"_s, TargetError::None,
            with(kShop,
                [](SiteTarget &t) {
                    t.pattern = u"#\\d{3,5}"_s;
                    t.status = { 200, 200 };
                }) },
        LineCase { "post_with_headers",
            u"form=http://127.0.0.1:8080/form,method=post,body=a=1&b=2,header=X-A: 1,header=Cookie: c=d,status=200-399"_s,
            TargetError::None,
            with(target(u"form"_s, u"http://127.0.0.1:8080/form"_s),
                [](SiteTarget &t) {
                    t.method = TargetMethod::Post;
                    t.body = "a=1&b=2";
                    t.headers = { "X-A: 1", "Cookie: c=d" };
                    t.status = { 200, 399 };
                }) },
        LineCase { "no_name", u"=http://a.example/"_s, TargetError::BadName, {} },
        LineCase { "no_equals", u"http://a.example/"_s, TargetError::BadName, {} },
        LineCase { "name_with_slash", u"a/b=http://a.example/"_s, TargetError::BadName, {} },
        LineCase { "ftp", u"a=ftp://a.example/"_s, TargetError::BadUrl, {} },
        LineCase { "no_host", u"a=http:///x"_s, TargetError::BadUrl, {} },
        LineCase { "login_in_url", u"a=http://u:p@a.example/"_s, TargetError::BadUrl, {} },
        LineCase { "misspelt_key", u"a=http://a.example/,mtch=x"_s, TargetError::UnknownKey, {} },
        LineCase { "status_reversed", u"a=http://a.example/,status=299-200"_s,
            TargetError::BadStatus, {} },
        LineCase { "status_word", u"a=http://a.example/,status=ok"_s, TargetError::BadStatus, {} },
        LineCase {
            "bad_regex", u"a=http://a.example/,regex=(unclosed"_s, TargetError::BadPattern, {} },
        LineCase { "long_regex", u"a=http://a.example/,regex="_s + QString(2000, u'a'),
            TargetError::PatternTooLong, {} },
        LineCase { "put", u"a=http://a.example/,method=PUT"_s, TargetError::BadMethod, {} },
        LineCase {
            "body_on_get", u"a=http://a.example/,body=x"_s, TargetError::BodyWithoutPost, {} },
        LineCase { "header_without_colon", u"a=http://a.example/,header=Nothing"_s,
            TargetError::BadHeader, {} },
        LineCase { "speed_page", u"big=http://127.0.0.1:8080/file,speed"_s, TargetError::None,
            with(target(u"big"_s, u"http://127.0.0.1:8080/file"_s),
                [](SiteTarget &t) { t.speed = true; }) },
        LineCase { "speed_among_keys", u"shop=https://shop.example/cart,speed,match=Welcome"_s,
            TargetError::None,
            with(kShop,
                [](SiteTarget &t) {
                    t.speed = true;
                    t.text = u"Welcome"_s;
                }) },
        LineCase { "speed_inside_a_text", u"shop=https://shop.example/cart,match=a,speedy"_s,
            TargetError::None, with(kShop, [](SiteTarget &t) { t.text = u"a,speedy"_s; }) },
        LineCase {
            "speed_with_a_value", u"a=http://a.example/,speed=yes"_s, TargetError::UnknownKey, {} },
        LineCase { "speed_then_no_key", u"a=http://a.example/,speed,fast"_s,
            TargetError::UnknownKey, {} }),
    [](const auto &info) { return std::string(info.param.label); });

TEST(TargetsFileTest, ReadsListsAndSaysWhichEntryIsBad)
{
    const TargetsParse list = parseTargetsFile(R"([
        {"name": "shop", "url": "https://shop.example/cart", "match": "Welcome"},
        {"name": "form", "url": "http://127.0.0.1:8/form", "method": "POST", "body": "a=1",
         "status": 200, "headers": {"Referer": "http://x.example/"}},
        {"name": "any", "url": "http://a.example/", "status": "200-404", "regex": "^<html",
         "speed": true}])");
    ASSERT_EQ(list.error, TargetError::None);
    ASSERT_EQ(list.targets.size(), 3u);
    EXPECT_FALSE(list.targets[0].speed);
    EXPECT_TRUE(list.targets[2].speed);
    EXPECT_EQ(speedPageUrl(list.targets), u"http://a.example/"_s);
    EXPECT_EQ(speedPageUrl({ kShop }), QString());
    EXPECT_EQ(list.targets[0], with(kShop, [](SiteTarget &t) { t.text = u"Welcome"_s; }));
    EXPECT_EQ(list.targets[1].method, TargetMethod::Post);
    EXPECT_EQ(list.targets[1].status, (StatusRange { 200, 200 }));
    EXPECT_EQ(list.targets[1].headers, QList<QByteArray> { "Referer: http://x.example/" });
    EXPECT_EQ(list.targets[2].status, (StatusRange { 200, 404 }));

    const TargetsParse wrapped
        = parseTargetsFile(R"({"targets": [{"name": "a", "url": "http://a.example/"}]})");
    EXPECT_EQ(wrapped.error, TargetError::None);
    EXPECT_EQ(wrapped.targets.size(), 1u);

    struct Bad {
        QByteArray json;
        TargetError error;
        QString where;
    };
    for (const Bad &bad : { Bad { "not json", TargetError::BadFile, {} },
             Bad { R"({"name": "a"})", TargetError::BadFile, {} },
             Bad { R"([{"name": "a", "url": 5}])", TargetError::BadFile, u"a"_s },
             Bad { R"([{"url": "http://a.example/"}])", TargetError::BadName, u"1"_s },
             Bad { R"([{"name": "a", "url": "http://a.example/"},
                       {"name": "a", "url": "http://b.example/"}])",
                 TargetError::DuplicateName, u"a"_s },
             Bad { R"([{"name": "a", "url": "http://a.example/", "headers": ["x"]}])",
                 TargetError::BadHeader, u"a"_s },
             Bad { R"([{"name": "a", "url": "http://a.example/", "speed": "yes"}])",
                 TargetError::BadFile, u"a"_s },
             Bad { R"([{"name": "a", "url": "http://a.example/", "speed": true},
                       {"name": "b", "url": "http://b.example/"},
                       {"name": "c", "url": "http://c.example/", "speed": true}])",
                 TargetError::SecondSpeedPage, u"c"_s } }) {
        const TargetsParse parse = parseTargetsFile(bad.json);
        EXPECT_EQ(parse.error, bad.error) << bad.json.constData();
        EXPECT_EQ(parse.where, bad.where) << bad.json.constData();
        EXPECT_TRUE(parse.targets.empty());
    }
}

TEST(TargetsFileTest, HoldsAtMostSixteen)
{
    QByteArray json = "[";
    for (int i = 0; i <= kMaxTargets; ++i)
        json += (i ? "," : "") + QByteArray(R"({"name": "t)") + QByteArray::number(i)
            + R"(", "url": "http://a.example/"})";
    const TargetsParse parse = parseTargetsFile(json + "]");
    EXPECT_EQ(parse.error, TargetError::TooMany);
    EXPECT_EQ(parse.where, u"t16"_s);
}

struct MatchCase {
    const char *label;
    QString text;
    int status;
    QByteArray body;
    bool statusFits;
    bool bodyFits;
};

class TargetMatchTest : public ::testing::TestWithParam<MatchCase> { };

TEST_P(TargetMatchTest, JudgesStatusAndBody)
{
    const MatchCase &c = GetParam();
    const TargetParse parse = parseTargetLine(c.text);
    ASSERT_TRUE(parse.target);
    const TargetMatcher matcher(*parse.target);
    EXPECT_EQ(matcher.statusFits(c.status), c.statusFits);
    EXPECT_EQ(matcher.bodyFits(c.body), c.bodyFits);
}

INSTANTIATE_TEST_SUITE_P(Matches, TargetMatchTest,
    ::testing::Values(MatchCase { "any_2xx", u"a=http://a.example/"_s, 204, "", true, true },
        MatchCase { "403_outside_default", u"a=http://a.example/"_s, 403, "", false, true },
        MatchCase {
            "range_takes_404", u"a=http://a.example/,status=200-404"_s, 404, "", true, true },
        MatchCase { "text_found", u"a=http://a.example/,match=Welcome"_s, 200,
            "<p>Welcome home</p>", true, true },
        MatchCase { "text_is_case_sensitive", u"a=http://a.example/,match=Welcome"_s, 200,
            "<p>welcome home</p>", true, false },
        MatchCase { "utf8_text", u"a=http://a.example/,match=欢迎"_s, 200,
            QString(u"<p>欢迎光临</p>"_s).toUtf8(), true, true },
        MatchCase { "regex_found", u"a=http://a.example/,regex=order #\\d+ is ready"_s, 200,
            "Your order #40213 is ready", true, true },
        MatchCase { "regex_missing", u"a=http://a.example/,regex=order #\\d+ is ready"_s, 200,
            "Your order is late", true, false },
        MatchCase { "text_and_regex_both_needed", u"a=http://a.example/,match=shop,regex=\\d"_s,
            200, "shop", true, false },
        // Only the page's start is looked at.
        MatchCase { "text_past_the_start", u"a=http://a.example/,match=tail"_s, 200,
            QByteArray(kMaxTargetBody, 'x') + "tail", true, false },
        // A pattern that backtracks without end stops at the library's step limit.
        MatchCase { "runaway_pattern", u"a=http://a.example/,regex=^(a+)+$"_s, 200,
            QByteArray(30000, 'a') + "b", true, false }),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace korvel
