/*
 * Pins down which texts count as an IP address, how an address is written in a URL, and which byte
 * sequences count as UTF-8. IPv4 and IPv6 share one 16-byte form, in which IPv4 is held as a
 * mapped address, so both kinds can be compared directly. The tests are tables of input and
 * expected result, with the refused inputs chosen close to accepted ones.
 */
#include "location/ip_address.h"
#include "location/utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvel {
namespace {

// Fills the address from the front, in network order. The list must not hold more bytes than the
// address does.
IpAddress v6(std::initializer_list<quint8> bytes)
{
    IpAddress address;
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
}

TEST(IpLiteral, NumericAddressesOnly)
{
    const std::pair<QString, std::optional<IpAddress>> cases[] = {
        { u"202.96.128.86"_s, IpAddress::fromV4(0xca608056) },
        { u"0.0.0.0"_s, IpAddress::fromV4(0) },
        { u"255.255.255.255"_s, IpAddress::fromV4(0xffffffff) },
        { u"::ffff:1.2.3.4"_s, IpAddress::fromV4(0x01020304) },
        { u"::1"_s, v6({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }) },
        { u"2001:DB8::ff"_s,
            v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff }) },
        // Scraped lists pad with zeros: still decimal, never octal.
        { u"061.135.001.010"_s, IpAddress::fromV4(0x3d87010a) },
        { u"127.000.000.010"_s, IpAddress::fromV4(0x7f00000a) },
        { u"010.0.0.1"_s, IpAddress::fromV4(0x0a000001) },
        // Every other numeric form libcurl or inet_aton would read as some address.
        { u"0x7f.0.0.2"_s, std::nullopt },
        { u"0x7f000002"_s, std::nullopt },
        { u"2130706434"_s, std::nullopt },
        { u"127.1"_s, std::nullopt },
        { u"127.0.1"_s, std::nullopt },
        { u"0177.0.0.1"_s, std::nullopt },
        { u"1.2.3.4.5"_s, std::nullopt },
        { u"1.2.3."_s, std::nullopt },
        { u"+1.2.3.4"_s, std::nullopt },
        { u"256.1.1.1"_s, std::nullopt },
        { u"1.2.3.4 "_s, std::nullopt },
        { u"1.2.3.4:80"_s, std::nullopt },
        { u"[::1]"_s, std::nullopt },
        { u"１.２.３.４"_s, std::nullopt },
        { u"1.2.3.4\0"_s, std::nullopt },
        { u"localhost"_s, std::nullopt },
        { QString(), std::nullopt },
        { QString(100, u'1'), std::nullopt },
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseIpLiteral(text), expected) << text.toStdString();
}

TEST(IpLiteral, UrlHostIsTheStandardForm)
{
    // Parsing and writing together normalize the text: padding zeros go, and IPv6 comes out in
    // lower case, shortened and in the brackets a URL needs.
    EXPECT_EQ(urlHost(*parseIpLiteral(u"061.135.001.010"_s)), u"61.135.1.10"_s);
    EXPECT_EQ(urlHost(*parseIpLiteral(u"2001:DB8:0::ff"_s)), u"[2001:db8::ff]"_s);
}

TEST(IpLiteral, MappedFormIsIpv4)
{
    EXPECT_TRUE(IpAddress::fromV4(0x7f000001).isV4());
    // The last 32 bits, 7f00:0001, are 127.0.0.1. The next address ends in the same bits but has
    // no ffff before them, so it remains IPv6.
    EXPECT_TRUE(parseIpLiteral(u"::ffff:7f00:1"_s)->isV4());
    EXPECT_FALSE(parseIpLiteral(u"::7f00:1"_s)->isV4());
    EXPECT_FALSE(parseIpLiteral(u"::1"_s)->isV4());
}

TEST(Utf8, WellFormedOnly)
{
    // The cases lie on both sides of the limits in the UTF-8 standard. F4 8F BF BF is U+10FFFF,
    // the last code point, and F4 90 would go beyond it. ED A0 80 starts the surrogates, which are
    // refused, while their neighbours U+D7FF and U+E000 pass. C0 80 and E0 9F BF are longer than
    // their characters need, and the last rows break off within a character.
    const std::pair<QByteArray, bool> cases[] = {
        { "", true },
        { "ascii\ttext", true },
        { "中国电信", true },
        { "\xf0\x9f\x98\x80", true },
        { "\xf4\x8f\xbf\xbf", true },
        { "\xed\x9f\xbf", true },
        { "\xee\x80\x80", true },
        { "\x80", false },
        { "\xbf", false },
        { "\xc0\x80", false },
        { "\xc1\xbf", false },
        { "\xe0\x9f\xbf", false },
        { "\xed\xa0\x80", false },
        { "\xed\xbf\xbf", false },
        { "\xf0\x8f\xbf\xbf", false },
        { "\xf4\x90\x80\x80", false },
        { "\xf5\x80\x80\x80", false },
        { "\xff", false },
        { "\xe4\xb8", false },
        { "\xe4\xb8\x41", false },
        { "\xf0\x9f\x98", false },
    };
    // On a failure the bytes are shown in hexadecimal, since the invalid ones cannot be printed as
    // text.
    for (const auto &[bytes, valid] : cases)
        EXPECT_EQ(isValidUtf8(bytes.constData(), bytes.size()), valid) << bytes.toHex().constData();
}

} // namespace
} // namespace korvel
