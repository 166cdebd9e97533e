#include "pool/destination_guard.h"

#include "engine/check_steps.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

struct V4Range {
    quint32 base;
    int bits;
};

// Special-purpose IPv4 blocks (IANA's registry) whose traffic must stay off the proxy, and
// multicast and the reserved class E with the limited broadcast.
constexpr V4Range kGuardedV4[] = {
    { 0x00000000, 8 }, // "this network", 0.0.0.0
    { 0x0a000000, 8 }, // private
    { 0x64400000, 10 }, // shared address space (CGNAT)
    { 0x7f000000, 8 }, // loopback
    { 0xa9fe0000, 16 }, // link-local
    { 0xac100000, 12 }, // private
    { 0xc0000000, 24 }, // IETF protocol assignments
    { 0xc0000200, 24 }, // documentation (TEST-NET-1)
    { 0xc0586300, 24 }, // 6to4 relay anycast
    { 0xc0a80000, 16 }, // private
    { 0xc6120000, 15 }, // benchmarking
    { 0xc6336400, 24 }, // documentation (TEST-NET-2)
    { 0xcb007100, 24 }, // documentation (TEST-NET-3)
    { 0xe0000000, 4 }, // multicast
    { 0xf0000000, 4 }, // reserved, and 255.255.255.255
};

struct V6Range {
    std::array<quint8, 16> base;
    int bits;
};

// Reserved blocks inside global unicast 2000::/3; anything outside 2000::/3 is guarded anyway.
constexpr V6Range kGuardedV6[] = {
    { { 0x20, 0x01, 0x00, 0x00 }, 23 }, // IETF protocol assignments, Teredo among them
    { { 0x20, 0x01, 0x0d, 0xb8 }, 32 }, // documentation
    { { 0x3f, 0xff, 0x00, 0x00 }, 20 }, // documentation
};

bool inPrefix(const std::array<quint8, 16> &bytes, const std::array<quint8, 16> &base, int bits)
{
    const int whole = bits / 8;
    if (!std::equal(bytes.begin(), bytes.begin() + whole, base.begin()))
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const quint8 mask = quint8(0xff << (8 - rest));
    return (bytes[size_t(whole)] & mask) == (base[size_t(whole)] & mask);
}

quint32 v4At(const std::array<quint8, 16> &bytes, size_t at)
{
    return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8
        | quint32(bytes[at + 3]);
}

bool isGuardedV4(quint32 address)
{
    return std::any_of(std::begin(kGuardedV4), std::end(kGuardedV4), [address](const V4Range &r) {
        const quint32 mask = r.bits == 0 ? 0 : ~quint32(0) << (32 - r.bits);
        return (address & mask) == r.base;
    });
}

bool isGuardedV6(const std::array<quint8, 16> &bytes)
{
    // ::ffff:0:0/96 is IPv4-mapped (the form IpAddress keeps IPv4 in). The rest of ::/8 (the
    // unspecified and loopback addresses, the old IPv4-compatible form) lies outside 2000::/3.
    constexpr std::array<quint8, 16> kMapped { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    constexpr std::array<quint8, 16> kNat64 { 0x00, 0x64, 0xff, 0x9b };
    constexpr std::array<quint8, 16> kSixToFour { 0x20, 0x02 };
    constexpr std::array<quint8, 16> kGlobalUnicast { 0x20 };
    if (inPrefix(bytes, kMapped, 96) || inPrefix(bytes, kNat64, 96))
        return isGuardedV4(v4At(bytes, 12));
    if (inPrefix(bytes, kSixToFour, 16))
        return isGuardedV4(v4At(bytes, 2));
    if (!inPrefix(bytes, kGlobalUnicast, 3))
        return true;
    return std::any_of(std::begin(kGuardedV6), std::end(kGuardedV6),
        [&bytes](const V6Range &r) { return inPrefix(bytes, r.base, r.bits); });
}

std::optional<IpAddress> strictLiteral(const QString &host, bool *isV6)
{
    const QByteArray text = host.toLatin1();
    IpAddress address;
    in_addr v4 {};
    // inet_pton takes dotted decimal only: no octal, hex, leading zeros or fewer parts, which a
    // resolver or an upstream could read as some other address.
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        *isV6 = false;
        return IpAddress::fromV4(ntohl(v4.s_addr));
    }
    if (inet_pton(AF_INET6, text.constData(), address.bytes.data()) == 1) {
        *isV6 = true;
        return address;
    }
    return std::nullopt;
}

// Every address the name resolves to; nothing when it does not resolve.
std::optional<std::vector<IpAddress>> resolve(const QString &name)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::vector<IpAddress> addresses;
    for (const addrinfo *at = found; at; at = at->ai_next) {
        if (const std::optional<IpAddress> ip = fromSockaddr(at->ai_addr))
            addresses.push_back(*ip);
    }
    freeaddrinfo(found);
    if (addresses.empty())
        return std::nullopt;
    return addresses;
}

} // namespace

bool isGuardedAddress(const IpAddress &address)
{
    return isGuardedV6(address.bytes);
}

QString Destination::authority() const
{
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

QString Destination::connectAuthority() const
{
    return address ? urlHost(*address) + u':' + QString::number(port) : authority();
}

DestinationGuard::DestinationGuard(bool allowPrivate)
    : DestinationGuard(
        allowPrivate, allowPrivate ? std::vector<IpAddress> {} : interfaceAddresses())
{
}

DestinationGuard::DestinationGuard(
    bool allowPrivate, std::vector<IpAddress> ownAddresses, Resolver resolver)
    : m_allowPrivate(allowPrivate), m_ownAddresses(std::move(ownAddresses)),
      m_resolver(resolver ? std::move(resolver) : Resolver(resolve))
{
}

bool DestinationGuard::isRefused(const IpAddress &address) const
{
    if (m_allowPrivate)
        return false;
    return isGuardedAddress(address)
        || std::find(m_ownAddresses.begin(), m_ownAddresses.end(), address) != m_ownAddresses.end();
}

DestinationGuard::Verdict DestinationGuard::check(
    const QString &host, quint16 port, Destination *destination) const
{
    if (port == 0)
        return Verdict::Malformed;
    Destination target;
    target.port = port;
    bool isV6 = false;
    if (const std::optional<IpAddress> ip = strictLiteral(host, &isV6)) {
        if (isRefused(*ip))
            return Verdict::Guarded;
        target.host = isV6 && !ip->isV4() ? urlHost(*ip).sliced(1).chopped(1) : urlHost(*ip);
        target.isIpv6 = isV6 && !ip->isV4();
        target.address = *ip;
        *destination = target;
        return Verdict::Allowed;
    }
    if (!isHostName(host))
        return Verdict::Malformed;
    target.host = host.toLower();
    target.isName = true;
    if (!m_allowPrivate) {
        const std::optional<std::vector<IpAddress>> addresses = m_resolver(target.host);
        if (!addresses || addresses->empty())
            return Verdict::Unresolved;
        if (std::any_of(addresses->begin(), addresses->end(),
                [this](const IpAddress &a) { return isRefused(a); }))
            return Verdict::Guarded;
        // The resolver's first choice, as a connection of this machine's would take it.
        target.address = addresses->front();
        target.isIpv6 = !target.address->isV4();
    }
    *destination = target;
    return Verdict::Allowed;
}

std::vector<IpAddress> interfaceAddresses()
{
    std::vector<IpAddress> addresses;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr)
            continue;
        if (const std::optional<IpAddress> ip = fromSockaddr(at->ifa_addr))
            addresses.push_back(*ip);
    }
    freeifaddrs(list);
    return addresses;
}

} // namespace korvel
