#include "serve/upstream_picker.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvel {

namespace {

int orUnknown(const std::optional<int> &delay)
{
    return delay.value_or(std::numeric_limits<int>::max());
}

} // namespace

QString Upstream::authority() const
{
    const QString host
        = address.contains(u':') && !address.startsWith(u'[') ? u'[' + address + u']' : address;
    return host + u':' + port;
}

std::optional<Protocol> routeThrough(const Upstream &upstream, const ConnectionNeed &need)
{
    // A proxy's own way of forwarding a plain request first; among tunnels CONNECT, then the
    // SOCKS version that can name the destination in every form.
    static constexpr Protocol kForward[] { Protocol::Http, Protocol::Https, Protocol::Socks5,
        Protocol::Socks4 };
    for (const Protocol protocol : kForward) {
        if (!upstream.protocols.contains(protocol))
            continue;
        if (protocol == Protocol::Http && need.tunnel)
            continue;
        if (protocol == Protocol::Socks4 && need.ipv6Destination)
            continue;
        return protocol;
    }
    return std::nullopt;
}

std::optional<PickOrder> pickOrderFromName(QStringView name)
{
    if (name == u"fastest")
        return PickOrder::Fastest;
    if (name == u"round-robin")
        return PickOrder::RoundRobin;
    if (name == u"random")
        return PickOrder::Random;
    return std::nullopt;
}

UpstreamPicker::UpstreamPicker(PickOrder order, std::uint64_t seed) : m_order(order), m_random(seed)
{
}

std::vector<Upstream> UpstreamPicker::pick(
    const std::vector<Upstream> &working, const ConnectionNeed &need, int count)
{
    std::vector<Upstream> able;
    std::copy_if(working.begin(), working.end(), std::back_inserter(able),
        [&need](const Upstream &u) { return routeThrough(u, need).has_value(); });
    if (able.empty() || count <= 0)
        return {};
    switch (m_order) {
    case PickOrder::Fastest:
        std::stable_sort(able.begin(), able.end(), [](const Upstream &a, const Upstream &b) {
            return std::pair(orUnknown(a.medianDelayMs), orUnknown(a.lastDelayMs))
                < std::pair(orUnknown(b.medianDelayMs), orUnknown(b.lastDelayMs));
        });
        break;
    case PickOrder::RoundRobin: {
        // By id, so that the turn walks the same order whatever order the pool lists them in.
        std::sort(able.begin(), able.end(),
            [](const Upstream &a, const Upstream &b) { return a.id < b.id; });
        const std::lock_guard lock(m_lock);
        const auto first = std::ptrdiff_t(m_turn++ % able.size());
        std::rotate(able.begin(), able.begin() + first, able.end());
        break;
    }
    case PickOrder::Random: {
        const std::lock_guard lock(m_lock);
        std::shuffle(able.begin(), able.end(), m_random);
        break;
    }
    }
    if (able.size() > size_t(count))
        able.resize(size_t(count));
    return able;
}

} // namespace korvel
