// A list's address and port read once into the form every step of a check uses, and the URLs a
// run may ask for.

#include "location/endpoint.h"
#include "location/host_name.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace Qt::StringLiterals;

namespace {

TEST(Endpoint, ReadsAnAddressAndPortOnceAsTheProbesNameThem)
{
    struct Case {
        QString address;
        QString port;
        QByteArray authority;
        bool ip;
        bool hostName;
    };
    const Case cases[] = {
        { u"10.0.0.1"_s, u"80"_s, "10.0.0.1:80", true, false },
        // Zero-padded parts read as decimal; no other numeric form is an address.
        { u"061.135.001.010"_s, u"8080"_s, "61.135.1.10:8080", true, false },
        { u"127.8"_s, u"80"_s, {}, false, false },
        { u"2001:db8::1"_s, u"1"_s, "[2001:db8::1]:1", true, false },
        // Written as IPv6, an IPv4-mapped address stays IPv6.
        { u"::ffff:10.0.0.1"_s, u"3128"_s, "[::ffff:10.0.0.1]:3128", true, false },
        { u"proxy-1.example.com"_s, u"65535"_s, "proxy-1.example.com:65535", false, true },
        // A port that names no proxy still leaves the address to be located.
        { u"10.0.0.1"_s, u"0"_s, {}, true, false },
        { u"proxy.example.com"_s, u"+80"_s, {}, false, true },
        { u"[::1]"_s, u"80"_s, {}, false, false },
        { u"bad..host"_s, u"80"_s, {}, false, false },
        { u"host/path"_s, u"80"_s, {}, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString() + ' ' + c.port.toStdString());
        const ProxyEndpoint endpoint = proxyEndpointOf(c.address, c.port);
        EXPECT_EQ(endpoint.namesProxy() ? endpoint.authority() : QByteArray(), c.authority);
        EXPECT_EQ(endpoint.namesProxy(), isValidProxyName(c.address, c.port));
        EXPECT_EQ(endpoint.ip.has_value(), c.ip);
        EXPECT_EQ(endpoint.ip, parseIpLiteral(c.address));
        EXPECT_EQ(endpoint.isHostName(), c.hostName);
        EXPECT_EQ(endpoint.host, proxyHost(c.address).value_or(QString()));
    }
}

TEST(Endpoint, TakesOnlyUrlsThatNameAServerAndNothingElse)
{
    struct Case {
        QString url;
        bool testPage;
        bool judge;
    };
    const Case cases[] = {
        { u"http://www.example.com/"_s, true, true },
        { u"http://127.0.0.1:8080/page?x=1"_s, true, true },
        { u"http://[::1]:8080/"_s, true, true },
        { u"https://judge.example.com/echo"_s, false, true },
        { u"ftp://www.example.com/"_s, false, false },
        { u"http://user:secret@www.example.com/"_s, false, false },
        { u"http://www.example.com/#part"_s, false, false },
        { u"http://www.example.com:0/"_s, false, false },
        { u"http:///path"_s, false, false },
        { u"www.example.com"_s, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(testPageUrlOf(c.url).has_value(), c.testPage);
        EXPECT_EQ(judgeUrlOf(c.url).has_value(), c.judge);
    }
}

} // namespace
