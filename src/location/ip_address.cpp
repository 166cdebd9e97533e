#include "location/ip_address.h"

#include <QList>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace korvel {

namespace {

constexpr std::array<quint8, 12> kV4MappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };

// Four parts of one to three decimal digits, each at most 255, leading zeros allowed.
std::optional<IpAddress> paddedIpv4(QStringView text)
{
    quint32 value = 0;
    int parts = 0;
    int digits = 0;
    int octet = 0;
    // One pass without a copy: most lines of a list hold an IPv4 address.
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == u'.') {
            if (digits == 0 || octet > 255 || ++parts > 4)
                return std::nullopt;
            value = value << 8 | quint32(octet);
            digits = octet = 0;
            continue;
        }
        const QChar c = text[at];
        if (c < u'0' || c > u'9' || ++digits > 3)
            return std::nullopt;
        octet = octet * 10 + (c.unicode() - u'0');
    }
    if (parts != 4)
        return std::nullopt;
    return IpAddress::fromV4(value);
}

} // namespace

std::optional<IpAddress> fromSockaddr(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return IpAddress::fromV4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        IpAddress result;
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        std::memcpy(result.bytes.data(), &v6->sin6_addr, result.bytes.size());
        return result;
    }
    return std::nullopt;
}

IpAddress IpAddress::fromV4(quint32 address)
{
    IpAddress result;
    std::copy(kV4MappedPrefix.cbegin(), kV4MappedPrefix.cend(), result.bytes.begin());
    // The low byte goes last: i = 0 fills byte 15 and i = 3 fills byte 12.
    for (int i = 0; i < 4; ++i)
        result.bytes[15 - i] = quint8(address >> (8 * i));
    return result;
}

bool IpAddress::isV4() const
{
    return std::equal(kV4MappedPrefix.cbegin(), kV4MappedPrefix.cend(), bytes.cbegin());
}

std::optional<IpAddress> parseIpLiteral(QStringView text)
{
    // Longest IPv6 text: eight groups of four digits, or six and a dotted IPv4 tail.
    if (text.isEmpty() || text.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    // Digits and dots only, so the checks below hold of it.
    if (std::optional<IpAddress> v4 = paddedIpv4(text))
        return v4;
    const QByteArray latin = text.toLatin1();
    if (latin.contains('\0') || QString::fromLatin1(latin) != text)
        return std::nullopt;
    IpAddress v6;
    if (inet_pton(AF_INET6, latin.constData(), v6.bytes.data()) == 1)
        return v6;
    return std::nullopt;
}

QString urlHost(const IpAddress &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.isV4()) {
        const in_addr v4 { htonl(quint32(address.bytes[12]) << 24 | quint32(address.bytes[13]) << 16
            | quint32(address.bytes[14]) << 8 | quint32(address.bytes[15])) };
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return QString::fromLatin1(text);
    }
    inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    return u'[' + QString::fromLatin1(text) + u']';
}

} // namespace korvel
