#pragma once

#include "engine/run_notice.h"
#include "location/location_database.h"

#include <QString>

namespace korvel {

// A run's notice in the window's words, as the status bar shows it.
QString runNoticeText(const RunNotice &notice);

// The status bar's progress of a run: "测试进度:N%", or "测试完成" at 100.
QString progressText(int percent);

// Why the location database cannot be used, naming the file when one was given.
QString locationErrorText(const LocationError &error);

} // namespace korvel
