#pragma once

#include "location/location.h"

#include <QString>

#include <string_view>

namespace korvel {

QString Utf8ToWide(const char *s);

// Sets the location's fields from the string values of country, province, city and isp,
// matched without regard to case, in a lookup reply's top-level JSON object.
void fillLocationFromReply(std::string_view reply, Location &location);

} // namespace korvel
