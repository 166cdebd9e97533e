#pragma once

#include "engine/run_notice.h"
#include "location/location_database.h"

#include <QString>

namespace korvel::cli {

// A run's notice in English, as korvel-cli writes it to standard error.
QString runNoticeText(const RunNotice &notice);

// Why the location database cannot be used, in English, naming the file when one was given.
QString locationErrorText(const LocationError &error);

} // namespace korvel::cli
