#pragma once

// How the farm's proxies read what a client sends first: a SOCKS4 or SOCKS4a request, a SOCKS5
// greeting and request, an HTTP CONNECT head, a GET for the judge; and the replies they give,
// and the judge's. A tunnel is granted only to a target in 127.0.0.0/8 given as an address, and
// a GET relayed only to the judge on 127.0.0.1: the farm resolves no name and relays nowhere
// else.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::bench {

enum class Parse {
    // The request is not whole yet.
    NeedMore,
    Refused,
    Granted,
};

struct Target {
    // In host order.
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

struct Parsed {
    Parse parse = Parse::NeedMore;
    // The bytes the request took.
    std::size_t length = 0;
    Target target;
    // The SOCKS5 reply code of a refusal.
    std::uint8_t code = 0;
};

// 04 01 PORT ADDRESS USERID 00, and for SOCKS4a (address 0.0.0.x) HOST 00.
Parsed parseSocks4(std::string_view bytes);
// 05 N METHODS: granted when "no authentication" is among the methods.
Parsed parseSocks5Greeting(std::string_view bytes);
// 05 01 00 ATYP ADDRESS PORT, the address as IPv4 or as a name that is an IPv4 address.
Parsed parseSocks5Request(std::string_view bytes);
// A whole request head "CONNECT host:port HTTP/1.1".
Parsed parseConnect(std::string_view head);

// A whole request head "GET http://AUTHORITY/… HTTP/1.1" as a proxy relays it to that server:
// the target in origin form, without the hop-by-hop headers, with `added` (whole header lines)
// at the end. Nothing for a request for anything else.
std::optional<std::string> relayedRequest(
    std::string_view head, std::string_view authority, std::string_view added);
// The judge's whole reply to a request head from `peer`: {"remote", "headers", "token"}, the
// token being the value of the query's token parameter.
std::string judgeEcho(std::string_view head, std::string_view peer);

std::string socks4Reply(bool granted);
std::string socks5Reply(std::uint8_t code);

} // namespace korvel::bench
