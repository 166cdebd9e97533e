#pragma once

#include "location/ip_address.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace korvel {

// True for an address the rotating proxy must not forward to, so that it cannot become a way
// into the user's own network: loopback, private, link-local, CGNAT, unspecified, multicast,
// documentation and other reserved IPv4 ranges; in IPv6 everything outside global unicast
// (2000::/3) and the reserved blocks inside it. An IPv4 address embedded in an IPv6 one
// (IPv4-mapped, IPv4-compatible, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged as that IPv4
// address.
bool isGuardedAddress(const IpAddress &address);

// A destination as a client named it, once it passed the guard: an IP address in its standard
// form or a host name, and the address the guard checked, which the upstream is handed so that a
// name cannot resolve elsewhere for the upstream than it did for the guard.
struct Destination {
    QString host;
    quint16 port = 0;
    // Of the address to connect to (of the name, when the guard resolved none).
    bool isIpv6 = false;
    bool isName = false;
    // The checked address; none only for a name that the guard let through unresolved.
    std::optional<IpAddress> address;
    // "host:port", "[v6]:port": for the log and for a Host header.
    QString authority() const;
    // The address and port to connect to ("[v6]:port"), or the name's authority without one.
    QString connectAuthority() const;
};

// Judges where clients ask to go. An IP literal is judged without a lookup; a name is resolved
// and refused when any of its addresses is guarded (or when it does not resolve), so a name that
// points into the local network is refused as its address would be. The serving machine's own
// addresses (those of its interfaces, taken at construction) are refused as well.
class DestinationGuard {
public:
    enum class Verdict {
        Allowed,
        // Not an IP address in standard form nor a host name (letters, digits, hyphens, dots,
        // a last label that is no number), or port 0.
        Malformed,
        // A guarded address, one of this machine's, or a name with such an address.
        Guarded,
        // A name that does not resolve here.
        Unresolved,
    };

    // Every address a name has; nothing when it does not resolve.
    using Resolver = std::function<std::optional<std::vector<IpAddress>>(const QString &name)>;

    // allowPrivate: everything well-formed is allowed, and no name is looked up.
    explicit DestinationGuard(bool allowPrivate);
    // With the machine's addresses given instead of read from its interfaces, and names looked
    // up with resolver (the system's resolver when it is empty).
    DestinationGuard(
        bool allowPrivate, std::vector<IpAddress> ownAddresses, Resolver resolver = {});

    // host as the client wrote it (an IPv6 address without brackets); on Allowed, *destination
    // holds what to hand the upstream.
    Verdict check(const QString &host, quint16 port, Destination *destination) const;
    bool isRefused(const IpAddress &address) const;

private:
    bool m_allowPrivate;
    std::vector<IpAddress> m_ownAddresses;
    Resolver m_resolver;
};

// The addresses of the machine's network interfaces.
std::vector<IpAddress> interfaceAddresses();

} // namespace korvel
