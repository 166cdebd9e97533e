#pragma once

// A site that proxies are checked against, on loopback, beside the test page: pages that a
// target's match accepts or refuses, a page refused to one source address, a POST form, and a
// throttled download for the speed test.

#include "local_servers.h"
#include "proxy_daemons.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

namespace korvel::test {

// The paths the site serves.
namespace target_paths {
// 403 to the refused source address, the shop page to every other.
inline constexpr const char *kShop = "/shop";
// A page that holds an order number, for a regular expression.
inline constexpr const char *kOrder = "/order";
// Accepts a POST whose body is exactly TargetSite::kPostBody (200), refuses any other (400).
inline constexpr const char *kForm = "/form";
// A body of speedBytes, sent at bytesPerSecond.
inline constexpr const char *kSpeed = "/speed";
// Reads the request and never answers.
inline constexpr const char *kStall = "/stall";
} // namespace target_paths

struct TargetSiteOptions {
    // The source address the shop refuses (where a proxy's requests leave from).
    std::string refusedPeer = "127.0.0.2";
    size_t speedBytes = 256 * 1024;
    size_t bytesPerSecond = 1024 * 1024;
    // The site listens on this many loopback addresses from 127.0.0.1 on, all with one port.
    int addressCount = 1;
};

class TargetSite : public LocalServer {
public:
    static constexpr std::string_view kShopText = "Welcome to the Korvel test shop";
    static constexpr std::string_view kOrderText = "Your order #40213 is ready";
    static constexpr std::string_view kPostBody = "item=42&quantity=3";
    static constexpr std::string_view kPostAccepted = "order accepted";

    explicit TargetSite(TargetSiteOptions options = {});
    const RequestLog &requests() const { return *m_log; }
    // http://ADDRESS:PORT/path on the index-th of the site's addresses.
    QString url(const char *path, int addressIndex = 0) const;

private:
    TargetSite(TargetSiteOptions options, std::shared_ptr<RequestLog> log);
    std::shared_ptr<RequestLog> m_log;
};

// squid.conf lines for Squid's extraConfig: requests leave from the address.
QString squidExitingFrom(const QString &address);
// squid.conf lines for Squid's extraConfig: squid refuses (403) every request to the address,
// by its own access list.
QString squidRefusing(const QString &address);

} // namespace korvel::test
