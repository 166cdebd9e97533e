#include "serve/destination_guard.h"

#include "location/address_scope.h"
#include "location/host_name.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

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
    return isNonPublicAddress(address);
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
