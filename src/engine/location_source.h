#pragma once

#include "engine/proxy_checks.h"
#include "engine/run_config.h"
#include "location/location_database.h"

#include <QString>

#include <chrono>
#include <memory>

namespace korvel {

// Where a run's locations come from, and why the offline database could not be used when it
// could not; the source is always callable, and leaves the fields empty when it has nothing.
struct LocationChoice {
    LocationSource source;
    std::shared_ptr<const LocationDatabase> database;
    QString notice;
};

// The HTTP lookup service when the run names a lookup host, else the offline database.
LocationChoice chooseLocationSource(const RunConfig &config);

// Looks addresses up in the database; a host name is resolved first, within resolveTimeout.
LocationSource databaseLocationSource(
    std::shared_ptr<const LocationDatabase> database, std::chrono::milliseconds resolveTimeout);

} // namespace korvel
