#include "engine/proxy_checks.h"

#include "engine/check_steps.h"
#include "engine/transfer.h"

namespace korvel {

int TestProxy(const QString &address, const QString &port, const ProbeOptions &options)
{
    ProbeTransfer probe;
    if (!probe.prepare(address, port, options.testServer, options.timeout))
        return -1;
    probe.started();
    performTransfer(probe.easy.get(), options.abort);
    const std::optional<std::chrono::milliseconds> response = probe.responseTime();
    // The transfer's result code is not used: a recorded response time decides, unless the abort
    // has triggered.
    if (!response || (options.abort && options.abort->triggered()))
        return -1;
    return delayFromResponse(*response);
}

int QueryLocation(const QString &address, Location &location, const LookupOptions &options)
{
    LookupTransfer lookup;
    if (!lookup.prepare(address, parseIpLiteral(address), options.lookupHost, options.timeout))
        return 0;
    return lookup.finish(performTransfer(lookup.easy.get(), options.abort), location) ? 1 : 0;
}

} // namespace korvel
