#pragma once

#include "lists/proxy_record.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace korvel {

// A proxy the rotating proxy may send connections through: one that worked at its last check,
// over the protocols it worked with.
struct Upstream {
    // The pool's id, for marking a failure.
    qint64 id = 0;
    QString address;
    QString port;
    ProtocolSet protocols;
    std::optional<ProxyLogin> login;
    std::optional<int> medianDelayMs;
    std::optional<int> lastDelayMs;

    // "host:port" or "[v6]:port", without the login: what a log line may name.
    QString authority() const;
};

// What a client's connection needs from an upstream.
struct ConnectionNeed {
    // A raw tunnel (CONNECT, SOCKS); otherwise a plain http request, which an HTTP proxy can
    // also forward as it stands.
    bool tunnel = true;
    // SOCKS4 carries IPv4 addresses and names only.
    bool ipv6Destination = false;
};

// How the connection goes through the upstream: Http forwards the request to it, Https opens a
// CONNECT tunnel, Socks4 and Socks5 a SOCKS one. Nothing when none of its protocols will do.
std::optional<Protocol> routeThrough(const Upstream &upstream, const ConnectionNeed &need);

enum class PickOrder { Fastest, RoundRobin, Random };
// "fastest", "round-robin", "random".
std::optional<PickOrder> pickOrderFromName(QStringView name);

// Orders the working upstreams for each new connection. Safe to call from several threads.
class UpstreamPicker {
public:
    explicit UpstreamPicker(PickOrder order, std::uint64_t seed = std::random_device {}());

    // Up to count different upstreams able to carry the connection, in the order to try them:
    // the lowest median delay first (then the last delay; none known last), the next one in
    // turn, or a random order.
    std::vector<Upstream> pick(
        const std::vector<Upstream> &working, const ConnectionNeed &need, int count);

private:
    PickOrder m_order;
    std::mutex m_lock;
    std::uint64_t m_turn = 0;
    std::mt19937_64 m_random;
};

} // namespace korvel
