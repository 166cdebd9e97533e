#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <chrono>
#include <optional>

struct sockaddr;

namespace korvel {

// An IPv4 or IPv6 address in network byte order. IPv4 addresses are held in their IPv4-mapped
// IPv6 form (::ffff:a.b.c.d), so both kinds walk one 128-bit space.
struct IpAddress {
    std::array<quint8, 16> bytes {};

    static IpAddress fromV4(quint32 address);
    bool isV4() const;

    friend bool operator==(const IpAddress &, const IpAddress &) = default;
};

// A numeric address only ("202.96.128.86", "2001:db8::1"); never looks up a name. Scraped lists
// pad IPv4 parts with zeros, so "061.135.001.010" is 61.135.1.10; no other IPv4 form (octal,
// hex, fewer parts, a bare number) is an address.
std::optional<IpAddress> parseIpLiteral(QStringView text);

// The address as a URL names it: dotted decimal for IPv4, bracketed for IPv6.
QString urlHost(const IpAddress &address);

// The address of an AF_INET or AF_INET6 socket address; nothing for any other family.
std::optional<IpAddress> fromSockaddr(const sockaddr *address);

} // namespace korvel
