#include "engine/location_source.h"

namespace korvel {

LocationSource databaseLocationSource(
    std::shared_ptr<const LocationDatabase> database, std::chrono::milliseconds resolveTimeout)
{
    return [database = std::move(database), resolveTimeout](
               const QString &address, RowResult &result, const AbortSignal &) {
        const std::optional<Location> found = database->lookup(address, resolveTimeout);
        if (!found)
            return;
        result.country = found->country;
        result.province = found->province;
        result.city = found->city;
        result.isp = found->isp;
    };
}

LocationChoice chooseLocationSource(const RunConfig &config)
{
    LocationChoice choice;
    if (!config.lookupHost.isEmpty()) {
        choice.source = httpLocationSource(config.lookupHost, config.timeout);
        return choice;
    }
    choice.database = LocationDatabase::open(config.locationDatabase, &choice.notice);
    if (choice.database)
        choice.source = databaseLocationSource(choice.database, config.timeout);
    else
        choice.source = [](const QString &, RowResult &, const AbortSignal &) {};
    return choice;
}

} // namespace korvel
