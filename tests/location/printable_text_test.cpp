/*
 * Compares what printableText returns with the visible escapes expected for control characters,
 * while plain text, Chinese included, has to come back unchanged.
 */
#include "location/utf8.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel {
namespace {

TEST(PrintableText, EscapesWhatATerminalWouldActOn)
{
    // A backslash is expected doubled, so text that already spells \x1b stays distinct from an
    // escaped ESC character.
    const struct {
        QString given;
        QString printed;
    } cases[] = {
        { u"127.0.0.1:80"_s, u"127.0.0.1:80"_s },
        { u"\x1b]0;owned\x07\nFORGED"_s, u"\\x1b]0;owned\\x07\\x0aFORGED"_s },
        { u"a\rb\tc"_s, u"a\\x0db\\x09c"_s },
        { u"del\x7f"_s, u"del\\x7f"_s },
        { QString(QChar(0x9b)) + u"31m"_s, u"\\u009b31m"_s },
        { QString(QChar(0x2028)), u"\\u2028"_s },
        { u"back\\x1b"_s, u"back\\\\x1b"_s },
        { u"北京"_s, u"北京"_s },
    };
    for (const auto &c : cases)
        EXPECT_EQ(printableText(c.given), c.printed) << c.given.toStdString();
}

} // namespace
} // namespace korvel
