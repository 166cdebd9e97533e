#include "location/address_scope.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace korvel {

namespace {

struct V4Range {
    quint32 base;
    int bits;
};

// IANA's special-purpose IPv4 blocks, multicast, and the reserved class E with the limited
// broadcast.
constexpr V4Range kNonPublicV4[] = {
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

// Reserved blocks inside global unicast 2000::/3; anything outside it is not public anyway.
constexpr V6Range kNonPublicV6[] = {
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

bool isNonPublicV4(quint32 address)
{
    return std::any_of(
        std::begin(kNonPublicV4), std::end(kNonPublicV4), [address](const V4Range &r) {
            const quint32 mask = ~quint32(0) << (32 - r.bits);
            return (address & mask) == r.base;
        });
}

} // namespace

bool isNonPublicAddress(const IpAddress &address)
{
    const std::array<quint8, 16> &bytes = address.bytes;
    // ::ffff:0:0/96 is IPv4-mapped (the form IpAddress keeps IPv4 in). The rest of ::/8 (the
    // unspecified and loopback addresses, the old IPv4-compatible form) lies outside 2000::/3.
    constexpr std::array<quint8, 16> kMapped { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    constexpr std::array<quint8, 16> kNat64 { 0x00, 0x64, 0xff, 0x9b };
    constexpr std::array<quint8, 16> kSixToFour { 0x20, 0x02 };
    constexpr std::array<quint8, 16> kGlobalUnicast { 0x20 };
    if (inPrefix(bytes, kMapped, 96) || inPrefix(bytes, kNat64, 96))
        return isNonPublicV4(v4At(bytes, 12));
    if (inPrefix(bytes, kSixToFour, 16))
        return isNonPublicV4(v4At(bytes, 2));
    if (!inPrefix(bytes, kGlobalUnicast, 3))
        return true;
    return std::any_of(std::begin(kNonPublicV6), std::end(kNonPublicV6),
        [&bytes](const V6Range &r) { return inPrefix(bytes, r.base, r.bits); });
}

} // namespace korvel
