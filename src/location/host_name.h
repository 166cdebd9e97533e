#pragma once

#include <QString>

#include <optional>

namespace korvel {

// A port as a list gives it: digits only, a number from 1 to 65535.
bool isProxyPort(const QString &port);
// The host a URL must name to reach exactly the address of a list's row: an IP address in its
// standard form (a zero-padded IPv4 address is read as decimal), or a host name that cannot be
// taken for a number; nothing for any other text, such as the shorthand, octal and hex forms that
// libcurl would read as some other address.
std::optional<QString> proxyHost(const QString &address);
// True when proxyHost() knows the address and port is a number from 1 to 65535, so that the
// pair can name nothing but an HTTP proxy.
bool isValidProxyName(const QString &address, const QString &port);
// "host", "host:port", "[IPv6]" or "[IPv6]:port" with a port from 1 to 65535, where host is a
// host name or an IPv4 address exactly as URLs write them: a value that can name nothing but
// the server of an http:// URL.
bool isValidServerName(const QString &hostAndPort);
// Letters, digits and hyphens in dot-separated labels, as DNS names are written, whose last
// label is no number (a URL reads such a name as an IPv4 address).
bool isHostName(const QString &name);

} // namespace korvel
