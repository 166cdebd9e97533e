#pragma once

#include "engine/run_config.h"
#include "location/ip_address.h"
#include "location/location.h"
#include "location/location_database.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvel {

// Where a run's locations come from: an HTTP lookup service, asked beside the probe, or a
// lookup that answers at once on the loop's own thread (the offline database), for which a
// host name is resolved first. A source with neither leaves every location empty.
struct LocationSource {
    // host or host:port of the service to ask about an address.
    std::function<QString(const QString &address)> serviceHost;
    std::function<std::optional<Location>(const IpAddress &address)> lookup;

    explicit operator bool() const { return serviceHost || lookup; }
};

// The source a run uses, and why the offline database could not be used when it could not.
struct LocationChoice {
    LocationSource source;
    std::shared_ptr<const LocationDatabase> database;
    LocationError error;
};

// The HTTP lookup service when the run names a lookup host, else the offline database.
LocationChoice chooseLocationSource(const RunConfig &config);

LocationSource serviceLocationSource(const QString &lookupHost);
LocationSource databaseLocationSource(std::shared_ptr<const LocationDatabase> database);

} // namespace korvel
