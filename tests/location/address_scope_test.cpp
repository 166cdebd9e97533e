#include "location/address_scope.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvel {
namespace {

TEST(AddressScopeTest, SpecialPurposeAddressesAreNotPublic)
{
    const std::pair<const char16_t *, bool> cases[] = {
        { u"127.0.0.1", true },
        { u"10.1.2.3", true },
        { u"172.16.0.1", true },
        { u"172.32.0.1", false },
        { u"192.168.1.1", true },
        { u"100.64.0.1", true },
        { u"100.128.0.1", false },
        { u"169.254.1.1", true },
        { u"0.0.0.0", true },
        { u"224.0.0.1", true },
        { u"255.255.255.255", true },
        { u"192.0.2.7", true },
        { u"1.0.0.1", false },
        { u"202.96.128.86", false },
        { u"::1", true },
        { u"::", true },
        { u"fe80::1", true },
        { u"fc00::1", true },
        { u"ff02::1", true },
        { u"2001:db8::1", true },
        { u"2400:cb00::1", false },
        { u"::ffff:10.0.0.1", true },
        { u"::ffff:8.8.8.8", false },
        { u"64:ff9b::a00:1", true },
        { u"2002:a00:1::", true },
        { u"2002:808:808::", false },
    };
    for (const auto &[text, nonPublic] : cases) {
        const std::optional<IpAddress> address = parseIpLiteral(QStringView(text));
        ASSERT_TRUE(address) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(isNonPublicAddress(*address), nonPublic)
            << QString::fromUtf16(text).toStdString();
    }
}

} // namespace
} // namespace korvel
