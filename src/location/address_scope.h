#pragma once

#include "location/ip_address.h"

namespace korvel {

// An address no location database can place: loopback, private, link-local, CGNAT,
// unspecified, multicast, documentation and the other special-purpose IPv4 blocks; in IPv6
// everything outside global unicast (2000::/3) and the reserved blocks inside it. An IPv4
// address inside an IPv6 one (IPv4-mapped, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged as that
// IPv4 address. Databases still give such ranges a name (a network's or "local network"), which
// says nothing of where the proxy is.
bool isNonPublicAddress(const IpAddress &address);

} // namespace korvel
