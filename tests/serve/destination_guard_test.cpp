/*
 * Pins down which destinations the serving proxy may be pointed at. The range rules are tried
 * first on bare IPv4 and IPv6 literals, then the guard as a whole turns host text and a port into
 * a verdict. On an allowed verdict the test also reads the Destination the guard filled in, which
 * carries the form to connect to and, for a name, the form to show. Names get their addresses from
 * a resolver passed to the constructor, so those cases need no network. The last test turns the
 * private-range rule off and shows what still gets refused.
 */
#include "serve/destination_guard.h"

#include <gtest/gtest.h>

#include <map>

namespace korvel {
namespace {

using namespace Qt::StringLiterals;

// A literal that does not parse is recorded as a failure, and a default IpAddress is returned in
// its place, so the table loop carries on instead of reading an empty optional. EXPECT is needed
// here because gtest's ASSERT macros only work in functions returning void.
IpAddress ip(const QString &text)
{
    const std::optional<IpAddress> address = parseIpLiteral(text);
    EXPECT_TRUE(address) << text.toStdString();
    return address.value_or(IpAddress {});
}

TEST(DestinationGuard, GuardsTheReservedRangesOfBothFamilies)
{
    const struct {
        const char *address;
        bool guarded;
    } cases[] = {
        { "0.0.0.0", true }, { "0.255.1.2", true }, { "10.0.0.1", true },
        { "10.255.255.255", true }, { "11.0.0.1", false }, { "100.63.255.255", false },
        { "100.64.0.1", true }, // CGNAT
        { "100.127.255.255", true }, { "100.128.0.0", false }, { "127.0.0.1", true },
        { "127.255.0.9", true }, { "169.254.169.254", true }, { "172.15.255.255", false },
        { "172.16.0.1", true }, { "172.31.255.255", true }, { "172.32.0.0", false },
        { "192.0.0.8", true }, { "192.0.2.1", true }, { "192.88.99.1", true },
        { "192.168.1.1", true }, { "192.169.0.1", false }, { "198.18.0.1", true },
        { "198.19.255.255", true }, { "198.20.0.0", false }, { "198.51.100.7", true },
        { "203.0.113.9", true }, { "224.0.0.251", true }, { "239.255.255.250", true },
        { "240.0.0.1", true }, { "255.255.255.255", true }, { "8.8.8.8", false },
        { "1.1.1.1", false }, { "223.255.255.255", false }, { "::", true }, { "::1", true },
        { "::ffff:127.0.0.1", true }, // IPv4-mapped
        { "::ffff:10.1.2.3", true }, { "::ffff:8.8.8.8", false },
        { "::10.1.2.3", true }, // IPv4-compatible, deprecated
        { "::8.8.8.8", true }, { "64:ff9b::a00:1", true }, // NAT64 of 10.0.0.1
        { "64:ff9b::808:808", false }, // NAT64 of 8.8.8.8
        { "2002:c0a8:101::1", true }, // 6to4 of 192.168.1.1
        { "2002:808:808::1", false }, { "fe80::1", true }, { "febf::1", true }, { "fec0::1", true },
        { "fc00::1", true }, { "fd12:3456::1", true }, { "ff02::1", true }, { "100::1", true },
        { "2001:db8::1", true }, { "2001::1", true }, // Teredo
        { "3fff::1", true }, { "2606:4700:4700::1111", false }, { "2a00:1450:4001::1", false },
        { "4000::1", true }, // outside global unicast
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isGuardedAddress(ip(QString::fromLatin1(c.address))), c.guarded);
    }
}

TEST(DestinationGuard, JudgesLiteralsNamesAndTheMachinesOwnAddresses)
{
    using Verdict = DestinationGuard::Verdict;
    const DestinationGuard guard(false, { ip(u"8.8.4.4"_s) });
    const struct {
        const char *host;
        Verdict verdict;
        const char *handedOn;
    } cases[] = {
        { "8.8.8.8", Verdict::Allowed, "8.8.8.8" },
        { "8.8.4.4", Verdict::Guarded, "" }, // one of the machine's own
        { "10.0.0.1", Verdict::Guarded, "" },
        { "2606:4700:4700::1111", Verdict::Allowed, "2606:4700:4700::1111" },
        { "2606:4700:4700:0:0:0:0:1111", Verdict::Allowed, "2606:4700:4700::1111" },
        { "::ffff:8.8.8.8", Verdict::Allowed, "8.8.8.8" },
        { "::ffff:192.168.0.1", Verdict::Guarded, "" },
        { "localhost", Verdict::Guarded, "" },
        { "LOCALHOST", Verdict::Guarded, "" },
        // Forms a resolver or an upstream would read as 127.0.0.1 are no names.
        { "2130706433", Verdict::Malformed, "" },
        { "0x7f.0.0.1", Verdict::Malformed, "" },
        { "0177.0.0.1", Verdict::Malformed, "" },
        { "127.1", Verdict::Malformed, "" },
        { "010.0.0.1", Verdict::Malformed, "" },
        { "", Verdict::Malformed, "" },
        { "a b", Verdict::Malformed, "" },
        { "host\r\nX: y", Verdict::Malformed, "" },
        { "name.invalid", Verdict::Unresolved, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // Fresh for each row, so a host left by an earlier row cannot satisfy the comparison.
        Destination destination;
        EXPECT_EQ(guard.check(QString::fromLatin1(c.host), 80, &destination), c.verdict);
        if (c.verdict == Verdict::Allowed) {
            EXPECT_EQ(destination.host, QString::fromLatin1(c.handedOn));
        }
    }
    Destination destination;
    // The same host is allowed at port 80 above, so port 0 alone makes this malformed.
    EXPECT_EQ(guard.check(u"8.8.8.8"_s, 0, &destination), Verdict::Malformed);
}

// A name is handed on as the address the guard checked, so that it cannot resolve to another
// one for the upstream; the name stays for the Host header and the log. Nothing is connected.
TEST(DestinationGuard, ANameGoesOnAsTheAddressItWasCheckedAt)
{
    // The zone's keys are lower case and the lookup is exact, so "Rebind.example" is found only if
    // the guard lowers the name before asking. A name outside the zone yields nullopt, which the
    // guard reports as Unresolved.
    const DestinationGuard guard(false, {}, [](const QString &name) {
        const std::map<QString, std::vector<IpAddress>> zone {
            { u"rebind.example"_s, { ip(u"93.184.216.34"_s), ip(u"93.184.216.35"_s) } },
            { u"mixed.example"_s, { ip(u"93.184.216.34"_s), ip(u"10.0.0.1"_s) } },
            { u"six.example"_s, { ip(u"2606:4700::1"_s) } },
        };
        const auto found = zone.find(name);
        return found == zone.end() ? std::nullopt : std::optional(found->second);
    });
    Destination destination;
    ASSERT_EQ(
        guard.check(u"Rebind.example"_s, 443, &destination), DestinationGuard::Verdict::Allowed);
    EXPECT_EQ(destination.authority(), u"rebind.example:443"_s);
    // Of the two addresses found, the first is the one handed on.
    EXPECT_EQ(destination.connectAuthority(), u"93.184.216.34:443"_s);
    EXPECT_FALSE(destination.isIpv6);
    ASSERT_EQ(guard.check(u"six.example"_s, 80, &destination), DestinationGuard::Verdict::Allowed);
    EXPECT_EQ(destination.authority(), u"six.example:80"_s);
    // IPv6 hosts are bracketed to keep their colons apart from the port's.
    EXPECT_EQ(destination.connectAuthority(), u"[2606:4700::1]:80"_s);
    EXPECT_TRUE(destination.isIpv6);
    // One guarded address among the results is enough to refuse the name, even though the first
    // one is public.
    EXPECT_EQ(
        guard.check(u"mixed.example"_s, 80, &destination), DestinationGuard::Verdict::Guarded);
    EXPECT_EQ(
        guard.check(u"none.example"_s, 80, &destination), DestinationGuard::Verdict::Unresolved);
}

TEST(DestinationGuard, AllowingPrivateLetsEveryWellFormedDestinationThrough)
{
    const DestinationGuard guard(true);
    Destination destination;
    EXPECT_EQ(guard.check(u"127.0.0.1"_s, 80, &destination), DestinationGuard::Verdict::Allowed);
    EXPECT_EQ(guard.check(u"localhost"_s, 80, &destination), DestinationGuard::Verdict::Allowed);
    EXPECT_TRUE(destination.isName);
    EXPECT_EQ(guard.check(u"::1"_s, 443, &destination), DestinationGuard::Verdict::Allowed);
    EXPECT_EQ(destination.authority(), u"[::1]:443"_s);
    // Allowing private ranges does not loosen the syntax check.
    EXPECT_EQ(guard.check(u"0x7f.1"_s, 80, &destination), DestinationGuard::Verdict::Malformed);
}

} // namespace
} // namespace korvel
