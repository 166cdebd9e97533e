#include "engine/location_source.h"

namespace korvel {

LocationSource serviceLocationSource(const QString &lookupHost)
{
    LocationSource source;
    source.serviceHost = [lookupHost](const QString &) { return lookupHost; };
    return source;
}

LocationSource databaseLocationSource(std::shared_ptr<const LocationDatabase> database)
{
    LocationSource source;
    // The lambda shares ownership, so the database lives as long as any copy of the source.
    source.lookup = [database = std::move(database)](
                        const IpAddress &address) { return database->lookup(address); };
    return source;
}

LocationChoice chooseLocationSource(const RunConfig &config)
{
    LocationChoice choice;
    if (!config.lookupHost.isEmpty()) {
        choice.source = serviceLocationSource(config.lookupHost);
        return choice;
    }
    choice.database = LocationDatabase::open(config.locationDatabase, &choice.error);
    if (choice.database)
        choice.source = databaseLocationSource(choice.database);
    return choice;
}

} // namespace korvel
