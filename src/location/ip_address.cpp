#include "location/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace korvel {

namespace {

constexpr std::array<quint8, 12> kV4MappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };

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
    const QByteArray latin = text.toLatin1();
    if (latin.contains('\0') || QString::fromLatin1(latin) != text)
        return std::nullopt;

    in_addr v4 {};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return IpAddress::fromV4(ntohl(v4.s_addr));
    IpAddress v6;
    if (inet_pton(AF_INET6, latin.constData(), v6.bytes.data()) == 1)
        return v6;
    return std::nullopt;
}

} // namespace korvel
