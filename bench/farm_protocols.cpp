#include "farm_protocols.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

namespace korvel::bench {

namespace {

constexpr std::uint8_t kSocks5NotAllowed = 0x02;
constexpr std::uint8_t kSocks5HostUnreachable = 0x04;
constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
constexpr std::uint8_t kSocks5AddressNotSupported = 0x08;

std::uint8_t byteAt(std::string_view bytes, std::size_t i)
{
    return std::uint8_t(bytes[i]);
}

std::uint16_t portAt(std::string_view bytes, std::size_t i)
{
    return std::uint16_t(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

std::uint32_t addressAt(std::string_view bytes, std::size_t i)
{
    return std::uint32_t(byteAt(bytes, i)) << 24 | std::uint32_t(byteAt(bytes, i + 1)) << 16
        | std::uint32_t(byteAt(bytes, i + 2)) << 8 | std::uint32_t(byteAt(bytes, i + 3));
}

bool isLoopback(std::uint32_t address)
{
    return address >> 24 == 127;
}

// A name is taken only when it is an IPv4 address written out.
bool addressOfName(std::string_view name, std::uint32_t &address)
{
    const std::string text(name);
    in_addr parsed {};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

Parsed granted(std::size_t length, std::uint32_t address, std::uint16_t port)
{
    if (!isLoopback(address) || port == 0)
        return { Parse::Refused, length, {}, kSocks5NotAllowed };
    return { Parse::Granted, length, { address, port }, 0 };
}

} // namespace

Parsed parseSocks4(std::string_view bytes)
{
    constexpr std::size_t kFixed = 8;
    const std::size_t userEnd = bytes.find('\0', kFixed);
    if (bytes.size() < kFixed || userEnd == std::string_view::npos)
        return {};
    std::uint32_t address = addressAt(bytes, 4);
    std::size_t length = userEnd + 1;
    if (address > 0 && address < 256) {
        const std::size_t hostEnd = bytes.find('\0', length);
        if (hostEnd == std::string_view::npos)
            return {};
        const std::string_view host = bytes.substr(length, hostEnd - length);
        length = hostEnd + 1;
        if (!addressOfName(host, address))
            return { Parse::Refused, length, {}, 0 };
    }
    if (byteAt(bytes, 1) != 1)
        return { Parse::Refused, length, {}, 0 };
    return granted(length, address, portAt(bytes, 2));
}

Parsed parseSocks5Greeting(std::string_view bytes)
{
    if (bytes.size() < 2 || bytes.size() < 2 + std::size_t(byteAt(bytes, 1)))
        return {};
    const std::size_t length = 2 + std::size_t(byteAt(bytes, 1));
    const bool noLogin = bytes.substr(2, length - 2).find('\0') != std::string_view::npos;
    return { noLogin ? Parse::Granted : Parse::Refused, length, {}, 0 };
}

Parsed parseSocks5Request(std::string_view bytes)
{
    if (bytes.size() < 5)
        return {};
    const std::uint8_t type = byteAt(bytes, 3);
    std::size_t length = 0;
    if (type == 1)
        length = 10;
    else if (type == 3)
        length = 7 + std::size_t(byteAt(bytes, 4));
    else if (type == 4)
        length = 22;
    else
        return { Parse::Refused, bytes.size(), {}, kSocks5AddressNotSupported };
    if (bytes.size() < length)
        return {};
    if (byteAt(bytes, 0) != 5 || byteAt(bytes, 1) != 1)
        return { Parse::Refused, length, {}, kSocks5CommandNotSupported };
    if (type == 4)
        return { Parse::Refused, length, {}, kSocks5AddressNotSupported };
    const std::uint16_t port = portAt(bytes, length - 2);
    if (type == 1)
        return granted(length, addressAt(bytes, 4), port);
    std::uint32_t address = 0;
    if (!addressOfName(bytes.substr(5, byteAt(bytes, 4)), address))
        return { Parse::Refused, length, {}, kSocks5HostUnreachable };
    return granted(length, address, port);
}

Parsed parseConnect(std::string_view head)
{
    const std::size_t length = head.find("\r\n\r\n") + 4;
    const std::size_t hostStart = head.find(' ') + 1;
    const std::size_t hostEnd = head.find(' ', hostStart);
    const std::size_t colon = head.rfind(':', hostEnd);
    std::uint32_t address = 0;
    if (hostEnd == std::string_view::npos || colon == std::string_view::npos || colon < hostStart
        || !addressOfName(head.substr(hostStart, colon - hostStart), address))
        return { Parse::Refused, length, {}, 0 };
    const std::string port(head.substr(colon + 1, hostEnd - colon - 1));
    const int number = std::atoi(port.c_str());
    if (number <= 0 || number > 65535)
        return { Parse::Refused, length, {}, 0 };
    return granted(length, address, std::uint16_t(number));
}

std::string socks4Reply(bool granted)
{
    return std::string { '\0', char(granted ? 0x5A : 0x5B), '\0', '\0', '\0', '\0', '\0', '\0' };
}

std::string socks5Reply(std::uint8_t code)
{
    std::string reply { 5, char(code), 0, 1 };
    reply.append(6, '\0');
    return reply;
}

} // namespace korvel::bench
